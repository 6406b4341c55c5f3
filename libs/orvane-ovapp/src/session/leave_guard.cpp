// Back navigation, leaving a page and the leave request of a guarded page.
#include "orvane/ovapp/session/leave_guard.h"

#include <fmt/format.h>

#include "orvane/ovapp/core/document_start.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"

namespace orvane::ovapp {
namespace {

constexpr std::uint8_t kBackTransition = 2;

std::size_t page_stack_depth(const OvApp& app) { return app.lock_page_session()->page_stack.size(); }

bool page_guarded(const PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    return page.state.leave_guard;
}

}  // namespace

std::string_view leave_target_name(LeaveTarget target) { return target == LeaveTarget::Home ? "home" : "back"; }

std::expected<void, OvAppError> page_stack_pop(const std::shared_ptr<PageInstance>& page, std::uint32_t count) {
    auto app = page->app.lock();
    if (!app) return std::unexpected(OvAppError::unsupported_operation("PageInstance stack is empty after pop"));
    const auto depth = page_stack_depth(*app);
    if (depth < 2) return {};
    const auto n = std::min<std::size_t>(count, depth - 1);
    for (std::size_t i = 0; i < n; ++i) {
        auto popped = pop_top_page_instance(*app);
        if (!popped) continue;
        set_page_leave_guard(*popped, false);
        apply_page_view_change(*popped, PageViewChange::Disposed);
        schedule_page_teardown(app, popped);
    }
    if (n == 0) return {};
    auto revealed = current_page_instance(*app);
    if (!revealed) return std::unexpected(OvAppError::unsupported_operation("PageInstance stack is empty after pop"));
    auto& shown = *revealed;
    start_page_webview_creation(shown);
    {
        auto state = app->lock_instance_state();
        if (auto& tab_bar = state->tab_bar;
            tab_bar && tab_bar->items.size() >= kMinTabBarItems && tab_bar->items.size() <= kMaxTabBarItems) {
            const auto index = tabbar_page_index(tab_bar->items, shown->path);
            tab_bar->shown = index.has_value();
            if (index) tab_bar->selected_index = static_cast<std::int32_t>(*index);
        }
    }
    update_nav_bar_buttons(*shown, *app);
    if (auto presented = present_page_in_surface(*app, *shown, kBackTransition); !presented)
        return std::unexpected(presented.error());
    apply_page_view_change(*shown, PageViewChange::Shown);
    spawn_page_revision_task(app);
    return {};
}

std::expected<void, OvAppError> leave_page(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                                           LeaveTarget target) {
    if (target == LeaveTarget::Home) return leave_to_entry_page(app);
    return page_stack_pop(page, 1);
}

std::expected<void, OvAppError> leave_to_entry_page(const std::shared_ptr<OvApp>& app) {
    const auto entry = entry_page_path(*app);
    const auto current = current_page_path(*app);
    if (!current || *current == entry) return {};
    const auto tab_bar = current_tab_bar(*app);
    const auto kind = tab_bar && tabbar_page_index(tab_bar->items, entry) ? NavigationKind::SwitchTab
                                                                          : NavigationKind::ReLaunch;
    auto from = find_page_instance_by_path(*app, *current);
    if (!from) from = open_page_instance(app, *current);
    auto target = open_page_instance(app, entry);
    return navigate_to_page_instance(app, from, target, kind);
}

std::expected<void, OvAppError> navigate_to_page_instance(const std::shared_ptr<OvApp>& app,
                                                          const std::shared_ptr<PageInstance>& from,
                                                          const std::shared_ptr<PageInstance>& target,
                                                          NavigationKind kind) {
    auto route = page_route_with_query(*target);
    if (!route) return std::unexpected(route.error());
    auto navigated = navigate_page_host(app, from, *route, kind);
    if (!navigated) return std::unexpected(navigated.error());
    return {};
}

std::expected<void, OvAppError> request_page_leave(const std::shared_ptr<OvApp>& app, LeaveTarget target) {
    auto current = current_page_instance(*app);
    if (!current) return std::unexpected(current.error());
    if (page_stack_depth(*app) >= 2 && page_guarded(**current)) {
        auto webview = page_webview_handle(**current);
        if (!webview) return std::unexpected(OvAppError::web_view("WebView not ready"));
        return webview->execute_script(fmt::format(
            "var f = window.__orvaneDispatchLeaveRequest; if (typeof f === 'function') f('{}');",
            leave_target_name(target)));
    }
    return leave_page(app, *current, target);
}

}  // namespace orvane::ovapp
