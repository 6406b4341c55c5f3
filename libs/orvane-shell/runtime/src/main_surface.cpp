#include "orvane/shell/runtime/main_surface.h"

#include <type_traits>
#include <variant>

#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;

// The layout batch of one presentation.
class LayoutBatch {
public:
    LayoutBatch() { chrome::begin_shell_update_batch(); }
    ~LayoutBatch() { chrome::end_shell_update_batch(); }
    LayoutBatch(const LayoutBatch&) = delete;
    LayoutBatch& operator=(const LayoutBatch&) = delete;
};

using detail::CompletionHolder;

void complete(PlatformCompletion& completion, const std::optional<std::string>& error) {
    if (!completion) return;
    auto callback = std::exchange(completion, nullptr);
    if (error) {
        callback(std::unexpected(platform::PlatformError::platform(*error)));
    } else {
        callback({});
    }
}

// `with_completion`: a caller waits for the outcome, so an open in the
// background reports it when it is known.
std::optional<std::string> present(std::string_view owner, std::string_view surface_id, PlatformCompletion completion,
                                   bool with_completion) {
    auto services = shell_services();
    const auto content = services->ovapps->find_app_surface(owner, surface_id);
    if (!content) return "unknown main surface: " + std::string(surface_id);

    std::optional<std::string> result;
    bool handed_on = false;
    {
        LayoutBatch batch;
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, chrome::BrowserContent>) {
                    handed_on = true;
                    result = present_browser_main(owner, surface_id, c.initial_url, std::move(completion));
                } else if constexpr (std::is_same_v<T, chrome::NativeContent>) {
                    if (c.capability == "terminal") {
                        (void)dismiss_browser_presentation();
                        result = "native main is unavailable: " + c.capability;
                    } else if (c.capability == "browser") {
                        handed_on = true;
                        result = present_browser_main(owner, surface_id, "about:blank", std::move(completion));
                    } else {
                        result = "unsupported Windows main surface: " + chrome::debug_string(*content);
                    }
                } else if constexpr (std::is_same_v<T, chrome::PageContent>) {
                    result = "unsupported Windows main surface: " + chrome::debug_string(*content);
                } else {
                    (void)dismiss_browser_presentation();
                    if (services->ovapps->find_running_ovapp(c.app_id)) {
                        if (present_current_ovapp_main(c.app_id)) {
                            hide_inactive_native_mains(owner, surface_id);
                        } else {
                            result = "ovapp main is not ready: " + c.app_id;
                        }
                    } else if (with_completion) {
                        // The caller hears how the open ended, not success before it starts.
                        handed_on = true;
                        auto shared = std::make_shared<CompletionHolder>(std::move(completion));
                        services->ovapps->open_main_ovapp(
                            c.app_id, c.path.value_or(""), owner, surface_id, [shared](OpenOutcome outcome) {
                                complete(shared->callback,
                                         outcome.opened ? std::nullopt : std::optional(outcome.error));
                            });
                    } else {
                        services->ovapps->open_main_ovapp(c.app_id, c.path.value_or(""), owner, surface_id, [](OpenOutcome) {});
                    }
                }
            },
            *content);
    }
    if (!handed_on) complete(completion, result);
    return result;
}

}  // namespace

std::optional<std::string> present_main_surface(std::string_view owner_app_id, std::string_view surface_id,
                                                PlatformCompletion completion) {
    return present(owner_app_id, surface_id, std::move(completion), true);
}

std::optional<std::string> present_main_surface(std::string_view owner_app_id, std::string_view surface_id) {
    return present(owner_app_id, surface_id, nullptr, false);
}

std::optional<std::string> present_browser_main(std::string_view owner_app_id, std::string_view surface_id,
                                                std::string_view initial_url, PlatformCompletion completion) {
    set_browser_only_mode(false);
    chrome::set_home_control_app_id(std::string(owner_app_id));
    auto services = shell_services();
    const auto owner = services->ovapps->find_running_ovapp(owner_app_id);
    if (!owner) return "home control ovapp is not active: " + std::string(owner_app_id);
    if (const auto tab = browser_main_tab(surface_id); tab && services->browser->browser_has_tab(*tab)) {
        services->browser->activate_tab_silently(*tab);
        reactivate_browser_tab(owner_app_id, *tab, false, std::string(surface_id), std::move(completion));
        return std::nullopt;
    }
    auto opened = services->browser->open_owned_browser_tab(initial_url, owner_app_id, owner->session_id);
    if (!opened) return to_string(opened.error());
    remember_browser_main_tab(std::string(surface_id), *opened);
    // A main the host's launch declares but the app never opened is no surface
    // of the app to activate: the tab is then the window's main like any tab.
    std::optional<std::string> target;
    if (services->ovapps->find_app_surface(owner_app_id, surface_id)) target = std::string(surface_id);
    reactivate_browser_tab(owner_app_id, *opened, initial_url == "about:blank", std::move(target), std::move(completion));
    return std::nullopt;
}

}  // namespace orvane::shell::runtime
