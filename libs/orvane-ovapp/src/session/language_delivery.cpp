// Display-language changes and confirmed UI updates reaching the mini-apps.
#include "orvane/ovapp/session/language_delivery.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "session/process_state.h"
#include "surface_internal.h"
#include "common/async_sleep.h"
#include "common/signal_wait.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

constexpr std::uint64_t kUiUpdateFailureCode = 1000;

// The newest repaint revision requested per app.
void note_repaint(const std::string& app_id, std::uint64_t revision) {
    const detail::SessionStateRef owned;
    auto& revisions = owned->repaint_revisions;
    std::lock_guard lock(revisions.mutex);
    auto& latest = revisions.latest[app_id];
    latest = std::max(latest, revision);
}

bool repaint_is_stale(const std::string& app_id, std::uint64_t revision) {
    const detail::SessionStateRef owned;
    auto& revisions = owned->repaint_revisions;
    std::lock_guard lock(revisions.mutex);
    auto found = revisions.latest.find(app_id);
    return found != revisions.latest.end() && found->second > revision;
}

// Every live web view through the window host's registry; without one, the
// page web views of the running apps are all there is.
void run_in_live_webviews(const std::string& script, const std::vector<std::shared_ptr<OvApp>>& apps) {
    if (auto runner = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::live_webview_script_runner)) {
        (*runner)(script);
        return;
    }
    for (const auto& app : apps) {
        std::vector<std::shared_ptr<PageInstance>> pages;
        {
            auto session = app->lock_page_session();
            for (const auto& [id, page] : session->page_table) pages.push_back(page);
        }
        for (const auto& page : pages) {
            if (auto webview = page_webview_handle(*page)) (void)webview->execute_script(script);
        }
    }
}

void deliver_state(const DisplayLanguageState& state, std::uint64_t revision) {
    nlohmann::ordered_json inner;
    inner["preference"] = state.preference.value_or("auto");
    inner["effective"] = state.effective;
    inner["effectiveSource"] = display_language_source_name(state.effective_source);
    nlohmann::ordered_json payload;
    payload["revision"] = revision;
    payload["state"] = std::move(inner);
    for (const auto& app : running_ovapps()) publish_app_event(app, "DisplayLanguageStateChange", payload);
}

// Gives every tab-bar item its text for `effective`; whether the tab bar was
// relocalised (only one of 2 to 10 items is).
bool relocalize_tab_bar(InstanceState& state, const std::string& effective) {
    if (!state.tab_bar || state.tab_bar->items.size() < 2 || state.tab_bar->items.size() > 10) return false;
    for (auto& item : state.tab_bar->items) {
        if (item.text_override) {
            item.display_text = *item.text_override;
        } else if (item.text) {
            item.display_text = localized_text_for_language(*item.text, effective);
        }
    }
    return true;
}

void deliver_effective(const std::string& effective, std::uint64_t revision) {
    if (!ovapps_manager()) return;
    const auto apps = running_ovapps();
    run_in_live_webviews(display_language_script(revision, effective), apps);
    nlohmann::ordered_json payload;
    payload["revision"] = revision;
    payload["effective"] = effective;
    for (const auto& app : apps) {
        publish_app_event(app, "DisplayLanguageChange", payload);
        bool tab_bar_changed = false;
        {
            auto state = app->lock_instance_state();
            tab_bar_changed = relocalize_tab_bar(*state, effective);
        }
        const auto current = current_page_instance(*app);
        const bool has_page = current && *current;
        if (!tab_bar_changed && !has_page) continue;
        note_repaint(app->app_id(), revision);
        detail::spawn_detached(shared_runtime(),
                               refresh_app_chrome_for_language(app, revision, has_page, tab_bar_changed));
    }
}

// A cancelled pause ends the race just the same.
asio::awaitable<void> default_sleep(std::chrono::milliseconds duration) { return async_pause(duration); }

}  // namespace

void install_display_language_delivery() {
    install_display_language_app_delivery(DisplayLanguageAppDelivery{deliver_state, deliver_effective});
}

asio::awaitable<void> refresh_app_chrome_for_language(std::shared_ptr<OvApp> app, std::uint64_t revision,
                                                      bool has_current_page, bool tab_bar_changed) {
    if (repaint_is_stale(app->app_id(), revision)) co_return;
    if (has_current_page) post_ui_update(app->app_id());
    if (tab_bar_changed) (void)co_await confirm_ui_update(app->app_id());
}

void install_live_webview_script_runner(LiveWebViewScriptRunner runner) {
    detail::SessionStateRef()->installed.replace(
        &detail::SessionInstalled::live_webview_script_runner,
        runner ? std::make_shared<const LiveWebViewScriptRunner>(std::move(runner)) : nullptr);
}

void install_ui_update_presenter(UiUpdatePresenter presenter) {
    install_handler(&detail::SessionInstalled::ui_update_presenter, std::move(presenter));
}

void install_ui_update_sleep(UiUpdateSleep sleep) { install_handler(&detail::SessionInstalled::ui_update_sleep, std::move(sleep)); }

asio::awaitable<std::expected<void, platform::PlatformError>> confirm_ui_update(std::string payload) {
    auto presenter = installed_handler(&detail::SessionInstalled::ui_update_presenter);
    if (!presenter) {
        post_ui_update(payload);
        co_return std::expected<void, platform::PlatformError>{};
    }
    auto [sender, receiver] = messaging::oneshot<bool>();
    auto shared_sender = std::make_shared<messaging::OneshotSender<bool>>(std::move(sender));
    auto once = std::make_shared<std::once_flag>();
    (*presenter)(payload, [shared_sender, once](bool repainted) {
        std::call_once(*once, [&] { (void)shared_sender->send(repainted); });
    });
    shared_sender.reset();  // the presenter's callback holds the only sender now
    presenter.reset();

    std::optional<messaging::RecvResult<bool>> answer;
    auto sleep = installed_handler(&detail::SessionInstalled::ui_update_sleep);
    auto timeout = sleep ? (*sleep)(kUiUpdateConfirmTimeout) : default_sleep(kUiUpdateConfirmTimeout);
    const auto winner =
        co_await first_of(result_into(detail::receive_signal(receiver), answer),
                          std::move(timeout));
    if (winner == 1 || !answer) {
        log::warn("orvane_platform::rt", "UI update confirmation timed out after {}; resolving", "5s");
        co_return std::expected<void, platform::PlatformError>{};
    }
    if (!answer->has_value()) co_return std::unexpected(platform::PlatformError::callback_dropped());
    if (!**answer)
        co_return std::unexpected(
            platform::PlatformError::business_error(static_cast<std::uint32_t>(kUiUpdateFailureCode)));
    co_return std::expected<void, platform::PlatformError>{};
}

}  // namespace orvane::ovapp
