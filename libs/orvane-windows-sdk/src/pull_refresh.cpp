/*
 * Runs a host-driven pull-down refresh through one process-wide action slot. A start checks the
 * app and the page, shows the bar and then calls the installed action; when the action is missing
 * or declines, the bar is stopped again. The action is copied out as a shared pointer, so it runs
 * without the slot's lock and survives being replaced during the call.
 */
#include "pull_refresh.h"

#include <memory>
#include <mutex>
#include <string>

#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/visibility_events.h"
#include "refresh_bar.h"

namespace orvane::windows {
namespace {

struct ActionSlot {
    std::mutex lock;
    std::shared_ptr<const PullDownRefreshAction> action;
};
ActionSlot& action_slot() {
    // Never freed, so a call during process exit still finds a live mutex.
    static auto* s = new ActionSlot();
    return *s;
}

std::shared_ptr<const PullDownRefreshAction> refresh_action() {
    auto& s = action_slot();
    std::lock_guard guard(s.lock);
    return s.action;
}

}  // namespace

void install_pull_down_refresh_action(PullDownRefreshAction action) {
    // An empty action is stored as null, which a start treats as no action.
    auto shared = action ? std::make_shared<const PullDownRefreshAction>(std::move(action)) : nullptr;
    auto& s = action_slot();
    std::lock_guard guard(s.lock);
    s.action = std::move(shared);
}

bool set_pull_down_refresh(std::string_view key, bool start) {
    if (!start) {
        (void)set_refresh_bar(key, false);
        return false;
    }
    // The app id is the part before the first colon: "shop:home" gives "shop", and a key without a
    // colon is taken whole.
    const std::string_view app_id = key.substr(0, key.find(':'));
    if (!ovapp::lookup_ovapp(app_id)) {
        log::warn(kPullToRefreshTarget, "pull-to-refresh ignored: ovapp is not active: {}", key);
        return false;
    }
    const auto page = ovapp::ovapp_for_webtag(key);
    if (!page || !page->page || !ovapp::page_webview_handle(*page->page)) {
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

}  // namespace orvane::windows
