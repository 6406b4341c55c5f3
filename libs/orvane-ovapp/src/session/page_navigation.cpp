// In-app navigation: admission, target instances, the navigation kinds, page
// removal, delayed teardown and the lifecycle callbacks of visibility changes.
#include "orvane/ovapp/session/page_navigation.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_route.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/page_launch.h"
#include "common/log_line.h"
#include "common/spawn.h"
#include "common/signal_wait.h"

namespace orvane::ovapp {
namespace {

using log::Level;

constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kPending = 1;

std::uint8_t callback_byte(PageCallback callback) { return static_cast<std::uint8_t>(callback); }

bool is_tab_page(const std::optional<TabBar>& tab_bar, std::string_view path) {
    return tab_bar && tabbar_page_index(tab_bar->items, path).has_value();
}

// Writes the tab-bar state for a navigation target; only for 2 to 10 items.
void write_tab_state(OvApp& app, std::string_view path, bool select_tab, bool tab_flag, bool target_is_tab) {
    auto state = app.lock_instance_state();
    auto& tab_bar = state->tab_bar;
    if (!tab_bar) return;
    const auto count = tab_bar->items.size();
    if (count < kMinTabBarItems || count > kMaxTabBarItems) return;
    tab_bar->shown = tab_flag;
    if (select_tab) {
        if (auto index = tabbar_page_index(tab_bar->items, path)) {
            tab_bar->selected_index = static_cast<std::int32_t>(*index);
            return;
        }
    }
    if (!target_is_tab) tab_bar->selected_index = -1;
}

std::uint8_t load_state_of(const PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    return page.state.load_state;
}

using CollectedViews = std::vector<std::pair<std::string, std::shared_ptr<PageWebView>>>;

// The relaunch sweep: disposes and removes every page of the session but the
// surface-owned ones and the cached pages the page-key index names (tab-bar
// pages excepted); gives the web views to destroy after the push.
CollectedViews relaunch_sweep(OvApp& app) {
    const auto tab_bar = current_tab_bar(app);
    std::vector<std::shared_ptr<PageInstance>> victims;
    {
        auto pages = app.lock_page_session();
        const std::vector<std::string> stack(pages->page_stack.begin(), pages->page_stack.end());
        std::set<std::string> indexed;
        for (const auto& [key, id] : pages->path_index) indexed.insert(id);
        for (const auto& id : stack) {
            if (auto found = pages->page_table.find(id); found != pages->page_table.end())
                victims.push_back(found->second);
        }
        // The table is ordered by instance id, so the cached victims come sorted.
        for (const auto& [id, page] : pages->page_table) {
            if (std::find(stack.begin(), stack.end(), id) != stack.end() || page_surface_owned(*page)) continue;
            if (!indexed.contains(id) || is_tab_page(tab_bar, page->path)) victims.push_back(page);
        }
    }
    CollectedViews views;
    std::vector<std::string> ids;
    for (const auto& victim : victims) {
        bool dispose = false;
        {
            std::lock_guard lock(victim->state_mutex);
            dispose = victim->state.load_state != kNone && victim->state.teardown_state == kNone &&
                      victim->state.last_callback != callback_byte(PageCallback::OnUnload);
        }
        if (dispose) apply_page_view_change(*victim, PageViewChange::Disposed);
        auto webview = page_webview_handle(*victim);
        page_unbind_webview(*victim);
        if (webview) views.emplace_back(victim->webtag, std::move(webview));
        ids.push_back(victim->instance_id);
    }
    remove_page_instances(app, ids);
    return views;
}

asio::awaitable<void> until_cancelled(messaging::OneshotReceiver<bool> cancel) {
    (void)co_await detail::receive_signal(cancel);
}

asio::awaitable<void> teardown_task(std::weak_ptr<OvApp> weak_app, std::string instance_id,
                                    messaging::OneshotReceiver<bool> cancel, std::chrono::steady_clock::duration delay) {
    // A fired or dropped cancellation ends the wait without teardown.
    if (co_await finishes_within(until_cancelled(std::move(cancel)), delay)) co_return;
    auto app = weak_app.lock();
    if (!app || app->terminated()) co_return;
    std::shared_ptr<PageInstance> page;
    {
        auto pages = app->lock_page_session();
        pages->delayed_teardowns.erase(instance_id);
        if (std::find(pages->page_stack.begin(), pages->page_stack.end(), instance_id) != pages->page_stack.end())
            co_return;
        auto found = pages->page_table.find(instance_id);
        if (found == pages->page_table.end()) co_return;
        page = found->second;
    }
    // A page that owns the app's surface stays in the app, parked; coming
    // back to it rebuilds it. A rebuild for a return at this moment waits
    // until the page's service is dropped, or it would ask for the new one
    // before the old one's end.
    {
        std::lock_guard reentry(page->reentry_mutex);
        if (!take_left_page_for_teardown(*page)) co_return;
        if (page_surface_owned(*page)) {
            teardown_left_page(*app, *page);
            co_return;
        }
        // A return from here on opens a new instance: this one is not rebuilt.
        page->disposed.store(true);
    }
    // Any other left page goes whole: its web view with its browser target,
    // its host window and its records; coming back opens a new instance.
    if (auto disposed = dispose_page_instance(app, instance_id, LifecycleReason::Programmatic, false); !disposed)
        detail::log_event(Level::Warn, {app->app_id(), page->path}, "Failed to dispose of left page instance {}: {}",
                          instance_id, to_string(disposed.error()));
}

}  // namespace

bool page_surface_owned(const PageInstance& page) { return page.isolated || page.launch_page; }

std::expected<std::string, OvAppError> page_route_with_query(const PageInstance& page) {
    nlohmann::json query;
    {
        std::lock_guard lock(page.state_mutex);
        query = page.state.query;
    }
    if (query.is_null()) query = nlohmann::json::object();
    auto route = query_pairs_from_json(page.path, query);
    if (!route) return std::unexpected(std::move(route.error()));
    return std::move(*route);
}

void apply_page_view_change(PageInstance& page, PageViewChange change) {
    switch (change) {
        case PageViewChange::Shown: {
            bool load = false;
            {
                // Not yet asked for, or left: the page (re)starts with onLoad.
                std::lock_guard lock(page.state_mutex);
                load = page.state.load_state == kNone || page.state.teardown_state != kNone;
            }
            if (load) apply_page_view_state(page, PageLifecycleEvent::OnLoad);
            apply_page_view_state(page, PageLifecycleEvent::OnShow);
            mark_page_active_now(page);
            return;
        }
        case PageViewChange::Hidden: apply_page_view_state(page, PageLifecycleEvent::OnHide); return;
        case PageViewChange::Disposed: apply_page_view_state(page, PageLifecycleEvent::OnUnload); return;
        case PageViewChange::PullDownRefresh: apply_page_view_state(page, PageLifecycleEvent::OnPullDownRefresh); return;
    }
}

OvAppError page_stack_admission_error(std::string_view reason, const std::string& message, std::string_view target) {
    nlohmann::ordered_json data;
    data["bizCode"] = 1002;
    data["detail"] = message;
    data["reason"] = reason;
    data["operation"] = "navigateTo";
    data["target"] = target;
    return OvAppError::vesk_js_host("E_INVALID_ARG", message, std::move(data));
}

std::expected<void, OvAppError> check_page_stack_admission(const OvApp& app, std::string_view url,
                                                           NavigationKind kind) {
    auto parsed = parse_ov_page_url(app, url);
    if (!parsed) return {};
    const auto key = format_route_key(*parsed);
    if (kind != NavigationKind::NavigateTo) return {};
    const auto existing = find_page_instance_by_key(app, key);
    const auto entries = page_instance_stack_snapshot(app);
    if (existing && std::find(entries.begin(), entries.end(), existing->instance_id) != entries.end()) {
        return std::unexpected(page_stack_admission_error(
            "duplicate_route",
            fmt::format("navigateTo target '{}' is already on the page stack; use ov.switchTab or ov.navigateBack "
                        "to return to it.",
                        key),
            key));
    }
    if (entries.size() >= kPageStackCapacity) {
        return std::unexpected(page_stack_admission_error(
            "stack_full",
            fmt::format("navigateTo cannot open '{}': the page stack is full (capacity: {}).", key, kPageStackCapacity),
            key));
    }
    return {};
}

std::shared_ptr<PageInstance> find_page_instance_by_key(const OvApp& app, std::string_view key) {
    auto pages = app.lock_page_session();
    auto indexed = pages->path_index.find(std::string(key));
    if (indexed == pages->path_index.end()) return nullptr;
    auto found = pages->page_table.find(indexed->second);
    return found == pages->page_table.end() ? nullptr : found->second;
}

std::string target_page_key(const OvApp& app, std::string_view target) { return parse_page_request(app, target).path; }

std::vector<std::string> page_instance_stack_snapshot(const OvApp& app) {
    auto pages = app.lock_page_session();
    return {pages->page_stack.begin(), pages->page_stack.end()};
}

std::shared_ptr<PageInstance> find_or_create_page_instance(const std::shared_ptr<OvApp>& app, std::string_view target) {
    const auto request = parse_page_request(*app, target);
    const auto query = request.query.value_or(std::string());
    const auto& key = request.path;
    if (auto indexed = find_page_instance_by_key(*app, key)) {
        apply_query_to_page(*indexed, query);
        return indexed;
    }
    std::shared_ptr<PageInstance> cached;
    {
        auto pages = app->lock_page_session();
        std::optional<std::chrono::steady_clock::time_point> best_time;
        for (const auto& [id, page] : pages->page_table) {
            if (page_surface_owned(*page) || page->path != key) continue;
            if (std::find(pages->page_stack.begin(), pages->page_stack.end(), id) != pages->page_stack.end()) continue;
            std::optional<std::chrono::steady_clock::time_point> time;
            {
                std::lock_guard lock(page->binding_mutex);
                time = page->last_activity;
            }
            // The later instant wins; with equal or absent instants the later candidate does.
            if (!cached || (time && (!best_time || *time >= *best_time)) || (!time && !best_time)) {
                cached = page;
                best_time = time;
            }
        }
    }
    if (cached) {
        apply_query_to_page(*cached, query);
        return cached;
    }
    auto page = create_page_instance(app, key);
    app->lock_page_session()->page_table.insert_or_assign(page->instance_id, page);
    sync_tab_selection(*app, *page, key);
    evict_inactive_page(*app);
    apply_query_to_page(*page, query);
    create_page_webview(app, page);
    return page;
}

std::shared_ptr<PageInstance> pop_top_page_instance(OvApp& app) {
    auto pages = app.lock_page_session();
    if (pages->page_stack.empty()) return nullptr;
    const auto id = pages->page_stack.back();
    pages->page_stack.pop_back();
    auto found = pages->page_table.find(id);
    return found == pages->page_table.end() ? nullptr : found->second;
}

void remove_page_instances(OvApp& app, const std::vector<std::string>& ids) {
    cancel_view_calls_with_reason(ids, "PageInstance removed while waiting for view response");
    std::vector<std::shared_ptr<PageInstance>> removed;
    std::vector<DelayedPageTaskHandle> teardowns;
    {
        auto pages = app.lock_page_session();
        auto& stack = pages->page_stack;
        stack.erase(std::remove_if(stack.begin(), stack.end(),
                                   [&](const std::string& id) {
                                       return std::find(ids.begin(), ids.end(), id) != ids.end();
                                   }),
                    stack.end());
        for (const auto& id : ids) {
            auto found = pages->page_table.find(id);
            if (found == pages->page_table.end()) continue;
            removed.push_back(found->second);
            pages->page_table.erase(found);
            if (auto pending = pages->delayed_teardowns.find(id); pending != pages->delayed_teardowns.end()) {
                teardowns.push_back(std::move(pending->second));
                pages->delayed_teardowns.erase(pending);
            }
            pages->queued_events.erase(id);
            std::erase_if(pages->path_index, [&](const auto& entry) { return entry.second == id; });
        }
    }
    {
        auto state = app.lock_instance_state();
        for (const auto& page : removed) state->page_open_requests.erase(page->instance_id);
    }
    for (const auto& page : removed) {
        page->disposed.store(true);
        if (auto asked = call_page_service(app, page->path, page->instance_id); !asked) {
            detail::log_event(Level::Warn, {app.app_id(), page->path}, "Failed to request page termination: {}",
                              to_string(asked.error()));
        }
    }
}

void schedule_page_teardown(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                            std::chrono::steady_clock::duration delay, asio::any_io_executor executor) {
    std::optional<DelayedPageTaskHandle> earlier;
    {
        auto pages = app->lock_page_session();
        if (auto found = pages->delayed_teardowns.find(page->instance_id); found != pages->delayed_teardowns.end()) {
            earlier.emplace(std::move(found->second));
            pages->delayed_teardowns.erase(found);
        }
    }
    earlier.reset();  // wakes the earlier task, which ends without teardown
    {
        std::lock_guard lock(page->state_mutex);
        page->state.teardown_state = kPending;
    }
    auto [cancel, cancelled] = messaging::oneshot<bool>();
    app->lock_page_session()->delayed_teardowns.insert_or_assign(page->instance_id, std::move(cancel));
    detail::spawn_detached(std::move(executor), teardown_task(app, page->instance_id, std::move(cancelled), delay));
}

std::expected<void, OvAppError> present_page_in_surface(const OvApp& app, const PageInstance& page,
                                                        std::uint8_t transition) {
    SurfacePresentation request;
    request.platform_text = app.app_context() ? app.app_context()->product_name : std::string();
    request.app_id = app.app_id();
    request.display_name = ovapp_info(app).name;
    request.page_webtag = page.webtag;
    {
        auto state = app.lock_instance_state();
        request.surface_id = state->options.surface_id;
        request.aside = state->options.aside;
    }
    request.session_id = app.session_id();
    request.transition = transition;
    auto presented = present_app_surface(request);
    if (presented) return {};
    const auto& error = presented.error();
    using Kind = platform::PlatformError::Kind;
    switch (error.kind) {
        case Kind::NotSupported: return std::unexpected(OvAppError::unsupported_operation(error.text));
        case Kind::AssetNotFound: return std::unexpected(OvAppError::resource_not_found(error.text));
        case Kind::InvalidParameter: return std::unexpected(OvAppError::invalid_parameter(error.text));
        default: return std::unexpected(OvAppError::runtime(platform::to_string(error)));
    }
}

std::expected<std::shared_ptr<PageInstance>, OvAppError> navigate_page_host(const std::shared_ptr<OvApp>& app,
                                                                            const std::shared_ptr<PageInstance>& from,
                                                                            std::string_view target,
                                                                            NavigationKind kind) {
    if (auto admitted = check_page_stack_admission(*app, target, kind); !admitted)
        return std::unexpected(admitted.error());

    std::shared_ptr<PageInstance> page;
    if (kind == NavigationKind::RedirectTo && from && target_page_key(*app, target) == from->path) {
        page = open_page_instance(app, target);
    } else {
        page = find_or_create_page_instance(app, target);
    }
    auto route = page_route_with_query(*page);
    if (!route) return std::unexpected(route.error());
    if (auto admitted = check_page_stack_admission(*app, *route, kind); !admitted)
        return std::unexpected(admitted.error());

    if (kind != NavigationKind::ReLaunch) start_page_webview_creation(page);
    const bool target_is_tab = is_tab_page(current_tab_bar(*app), page->path);

    bool select_tab = false;
    bool tab_flag = false;
    CollectedViews swept;
    switch (kind) {
        case NavigationKind::SwitchTab:
            select_tab = tab_flag = true;
            break;
        case NavigationKind::ReLaunch:
            select_tab = tab_flag = target_is_tab;
            swept = relaunch_sweep(*app);
            page = open_page_instance(app, *route);
            break;
        case NavigationKind::NavigateTo: {
            const auto stack = page_instance_stack_snapshot(*app);
            if (std::find(stack.begin(), stack.end(), page->instance_id) != stack.end()) {
                return std::unexpected(OvAppError::invalid_parameter(fmt::format(
                    "navigateTo target '{}' is already on the page stack; use ov.switchTab or ov.navigateBack to "
                    "return to it.",
                    page->path)));
            }
            break;
        }
        case NavigationKind::NavigateBack:
            return std::unexpected(OvAppError::unsupported_operation("should use navigate_back"));
        case NavigationKind::RedirectTo:
            (void)pop_top_page_instance(*app);
            break;
    }

    if (kind == NavigationKind::SwitchTab) {
        const auto tab_bar = current_tab_bar(*app);
        std::vector<std::shared_ptr<PageInstance>> stacked;
        {
            auto pages = app->lock_page_session();
            for (const auto& id : pages->page_stack) {
                if (auto found = pages->page_table.find(id); found != pages->page_table.end())
                    stacked.push_back(found->second);
            }
        }
        for (const auto& other : stacked) {
            if (is_tab_page(tab_bar, other->path)) continue;
            apply_page_view_change(*other, PageViewChange::Disposed);
            schedule_page_teardown(app, other);
        }
    }
    if (kind == NavigationKind::ReLaunch || kind == NavigationKind::SwitchTab) app->lock_page_session()->page_stack.clear();

    write_tab_state(*app, page->path, select_tab, tab_flag, target_is_tab);
    auto pushed = push_page_instance(*app, page);
    for (const auto& [webtag, webview] : swept) destroy_webview(webtag, webview);
    // Navigation reports a full stack as a runtime error.
    if (!pushed) return std::unexpected(OvAppError::runtime(pushed.error().message));

    update_nav_bar_buttons(*page, *app);
    spawn_page_revision_task(app);

    if (from) {
        switch (kind) {
            case NavigationKind::RedirectTo:
                if (from->instance_id != page->instance_id) {
                    apply_page_view_change(*from, PageViewChange::Disposed);
                    schedule_page_teardown(app, from);
                }
                break;
            case NavigationKind::NavigateTo:
                apply_page_view_change(*from, PageViewChange::Hidden);
                break;
            case NavigationKind::SwitchTab:
                if (is_tab_page(current_tab_bar(*app), from->path) && from->instance_id != page->instance_id)
                    apply_page_view_change(*from, PageViewChange::Hidden);
                break;
            default:
                break;
        }
    }
    if (kind != NavigationKind::SwitchTab || load_state_of(*page) == kNone)
        apply_page_view_change(*page, PageViewChange::Shown);

    if (auto presented = present_page_in_surface(*app, *page, kind == NavigationKind::NavigateTo ? 1 : 0); !presented)
        return std::unexpected(presented.error());
    spawn_page_revision_task(app);
    return page;
}

}  // namespace orvane::ovapp
