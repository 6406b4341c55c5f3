#include "chrome_ui/pull_refresh.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/visibility_events.h"
#include "orvane/platform/pull_down_refresh.h"
#include "orvane/webview/context_menu.h"
#include "orvane/windows/chrome/support.h"
#include "host/refresh_bar.h"
#include "host/shortcuts.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

struct ActionSlot {
    std::mutex lock;
    std::shared_ptr<const PullDownRefreshAction> action;
};
std::shared_ptr<ActionSlot> action_slot() { return window_host()->own<ActionSlot>(); }

std::shared_ptr<const PullDownRefreshAction> refresh_action() {
    const auto s = action_slot();
    std::lock_guard guard(s->lock);
    return s->action;
}

std::shared_ptr<ovapp::PageInstance> page_of_webview(std::string_view key) {
    auto found = ovapp::ovapp_for_webtag(key);
    return found ? std::move(found->page) : nullptr;
}

}  // namespace

void install_pull_down_refresh_action(PullDownRefreshAction action) {
    auto shared = action ? std::make_shared<const PullDownRefreshAction>(std::move(action)) : nullptr;
    const auto s = action_slot();
    std::lock_guard guard(s->lock);
    s->action = std::move(shared);
}

bool set_pull_down_refresh(std::string_view key, bool start) {
    if (!start) {
        (void)set_refresh_bar(key, false);
        return false;
    }
    const std::string_view app_id = key.substr(0, key.find(':'));
    if (!ovapp::lookup_ovapp(app_id)) {
        log::warn(kPullToRefreshTarget, "pull-to-refresh ignored: ovapp is not active: {}", key);
        return false;
    }
    const auto page = page_of_webview(key);
    if (!page || !ovapp::page_webview_handle(*page)) {
        log::warn(kPullToRefreshTarget, "pull-to-refresh ignored: page is not ready: {}", key);
        return false;
    }
    if (!set_refresh_bar(key, true)) return false;
    const auto action = refresh_action();
    if (action && (*action)(app_id, key)) return true;
    // No page took the refresh: the indicator stops again.
    (void)set_refresh_bar(key, false);
    return false;
}

bool page_refresh_enabled(std::string_view key) {
    const auto page = page_of_webview(key);
    return page && ovapp::page_pull_down_refresh_enabled(*page);
}

bool run_page_pull_down_refresh(std::string_view app_id, std::string_view webtag) {
    const auto found = page_of_webview(webtag);
    if (!found || found->app_id != app_id) return false;
    auto& page = *found;
    if (!ovapp::page_pull_down_refresh_enabled(page)) return false;
    ovapp::apply_page_view_change(page, ovapp::PageViewChange::PullDownRefresh);
    return true;
}

void install_pull_down_refresh_hooks() {
    platform::install_pull_down_refresh_presenter(&set_pull_down_refresh);
    install_pull_down_refresh_action(&run_page_pull_down_refresh);
    webview::install_context_menu_hook(
        [](std::string_view webtag) -> std::optional<std::string> {
            if (!page_refresh_enabled(webtag)) return std::nullopt;
            return chrome::chrome_builtin_text(std::to_underlying(logic::BuiltinTextKey::Refresh));
        },
        [](std::string_view webtag) { (void)set_pull_down_refresh(webtag, true); });
}

void add_refresh_shortcuts(ShortcutActions& actions) {
    actions.refresh_enabled = &page_refresh_enabled;
    actions.refresh_running = &refresh_bar_running;
    actions.start_refresh = [](std::string_view key) { (void)set_pull_down_refresh(key, true); };
}

}  // namespace orvane::windows
