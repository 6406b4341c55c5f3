#include "orvane/browser/tab_commands.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "../process_state.h"
#include "../tab_state.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"

namespace orvane::browser {
namespace {


BrowserError web_view_error(const webview::WebViewError& error) {
    return BrowserError::web_view(windows::to_string(error));
}

template <class Command>
std::expected<void, BrowserError> history_command(std::string_view text, Command command) {
    auto view = find_tab_webview(text);
    if (!view) return std::unexpected(view.error());
    if (auto done = command((*view)->address()); !done) return std::unexpected(web_view_error(done.error()));
    return {};
}

}  // namespace

std::expected<void, BrowserError> reload_tab(std::string_view text) {
    const auto id = parse_tab_id(text);
    auto tab = id ? detail::tab_snapshot(*id) : std::nullopt;
    if (!tab) return std::unexpected(BrowserError::tab_not_found(text));
    const auto& pair = tab->pair;
    const auto address = tab->pending_url ? tab->pending_url : tab->current_url;
    const auto native = [](const ovapp::OvAppError& error) {
        return std::unexpected(BrowserError::native_input(ovapp::to_string(error)));
    };
    if (!tab_generation_matches(*id, pair.session_id, pair.generation))
        return native(ovapp::OvAppError::resource_not_found(fmt::format("browser tab generation is stale: {}", *id)));
    const auto path = tab_page_path(*id);
    if (address && url_scheme(*address) == "orvane") {
        if (auto rendered = navigate_tab_webview(path, pair.session_id, pair.generation, *address); !rendered)
            return native(rendered.error());
        return {};
    }
    auto view = find_tab_page_webview(path, pair.session_id);
    if (!view) return native(view.error());
    if (auto reloaded = webview::webview_reload((*view)->address()); !reloaded)
        return native(ovapp::OvAppError::web_view(reloaded.error().text));
    return {};
}

std::expected<void, BrowserError> tab_go_back(std::string_view text) {
    return history_command(text, [](const webview::WebViewAddress& a) { return webview::webview_go_back(a); });
}

std::expected<void, BrowserError> tab_go_forward(std::string_view text) {
    return history_command(text, [](const webview::WebViewAddress& a) { return webview::webview_go_forward(a); });
}

std::expected<void, BrowserError> set_tab_user_agent(std::optional<std::string> user_agent) {
    if (auto valid = webview::validate_user_agent_override(user_agent); !valid)
        return std::unexpected(web_view_error(valid.error()));
    // The commands wait for the UI thread; from there they could never be answered.
    if (webview::on_webview_ui_thread())
        return std::unexpected(BrowserError::web_view("the browser user agent cannot be set from the web-view UI thread"));
    const detail::StateRef held;
    auto& ua = held->user_agent;
    std::lock_guard lock(ua.mutex);
    const auto old = ua.value;

    struct Target {
        std::string tab_id;
        std::shared_ptr<webview::WebViewSession> view;
    };
    std::vector<Target> targets;
    for (auto& tab : detail::all_tab_snapshots())
        if (auto view = webview::find_webview(tab_webtag(tab_page_path(tab.tab_id), tab.pair.session_id)))
            targets.push_back({std::move(tab.tab_id), std::move(view)});

    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto set = webview::webview_set_user_agent(targets[i].view->address(), user_agent);
        if (set) continue;
        // Set back the refusing web view, then every one changed before it, in order.
        std::vector<std::string> rollback_failures;
        const auto set_back = [&](const Target& target) {
            if (auto restored = webview::webview_set_user_agent(target.view->address(), old); !restored)
                rollback_failures.push_back(fmt::format("{}: {}", target.tab_id, windows::to_string(restored.error())));
        };
        set_back(targets[i]);
        for (std::size_t back = 0; back < i; ++back) set_back(targets[back]);
        if (rollback_failures.empty()) return std::unexpected(web_view_error(set.error()));
        std::string joined;
        for (const auto& failure : rollback_failures) joined += (joined.empty() ? "" : ", ") + failure;
        return std::unexpected(BrowserError::native_input(
            fmt::format("failed to set browser user agent for {}: {}; rollback failed for {}", targets[i].tab_id,
                        windows::to_string(set.error()), joined)));
    }
    ua.value = std::move(user_agent);
    return {};
}

std::optional<std::string> browser_user_agent() {
    const detail::StateRef held;
    auto& ua = held->user_agent;
    std::lock_guard lock(ua.mutex);
    return ua.value;
}

namespace detail {
std::expected<void, std::string> apply_browser_user_agent(const std::shared_ptr<webview::WebViewSession>& view) {
    const detail::StateRef held;
    auto& ua = held->user_agent;
    std::lock_guard lock(ua.mutex);
    if (!ua.value) return {};
    if (auto set = webview::webview_set_user_agent(view->address(), ua.value); !set)
        return std::unexpected(windows::to_string(set.error()));
    return {};
}

}  // namespace detail

}  // namespace orvane::browser
