// Page targets, page instances and the launch of a session's pages.
#include "orvane/ovapp/session/page_launch.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/update/update_check.h"
#include "common/log_line.h"
#include "session_internal.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// In key order, as a query map gives them.
std::string join_query_pairs(std::vector<std::pair<std::string, std::string>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += base::percent_encode(key);
        out.push_back('=');
        out += base::percent_encode(value);
    }
    return out;
}

bool shown_on_desktop(const TabBarItem& item) {
    return !item.show_on || std::find(item.show_on->begin(), item.show_on->end(), TabBarHost::Desktop) !=
                                item.show_on->end();
}

std::int64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

// The first page of a session: tab selection, push, onLaunch, last-open time.
void launch_first_page(const std::shared_ptr<OvApp>& app, const std::string& key, const std::optional<std::string>& query) {
    const auto& app_id = app->app_id();
    auto page = open_page_instance(app, key);
    apply_query_to_page(*page, query.value_or(std::string()));
    {
        auto state = app->lock_instance_state();
        if (auto& tab_bar = state->tab_bar) {
            const auto count = tab_bar->items.size();
            if (count >= kMinTabBarItems && count <= kMaxTabBarItems) {
                if (auto index = tabbar_page_index(tab_bar->items, key)) {
                    tab_bar->shown = true;
                    tab_bar->selected_index = static_cast<std::int32_t>(*index);
                }
            }
        }
    }
    if (auto pushed = push_page_instance(*app, page); !pushed) {
        detail::log_event(Level::Warn, {app_id, key}, "{}", to_string(pushed.error()));
    }
    update_nav_bar_buttons(*page, *app);
    apply_page_view_change(*page, PageViewChange::Shown);

    // The selected tab's page gets its instance too.
    if (auto tab_bar = current_tab_bar(*app)) {
        std::vector<const TabBarItem*> desktop;
        for (const auto& item : tab_bar->items)
            if (shown_on_desktop(item)) desktop.push_back(&item);
        if (!desktop.empty()) {
            const auto selected = tab_bar->selected_index;
            const auto* item = selected >= 0 && static_cast<std::size_t>(selected) < desktop.size()
                                   ? desktop[static_cast<std::size_t>(selected)]
                                   : desktop.front();
            if (item->page_path != key) (void)open_page_instance(app, item->page_path);
        }
    }

    app->set_session_state(SessionState::Opening);
    if (auto launched = trigger_on_launch(app); !launched) {
        detail::log_event(Level::Error, {app_id}, "Failed to trigger onLaunch service: {}", to_string(launched.error()));
    }
    app->set_session_state(SessionState::Opened);
    home_app_launched(app);

    const auto channel = app->is_draft() ? ReleaseType::Draft : ReleaseType::Release;
    if (auto record = read_installed_record(app_id, channel); record && *record) {
        auto updated = **record;
        updated.last_open_at = unix_seconds_now();
        (void)write_installed_record(updated);
    }
}

asio::awaitable<void> page_revision_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                         std::uint64_t revision, bool dark) {
    auto published = co_await update_page_chrome(app, page, revision, dark);
    if (!published) {
        detail::log_event(Level::Warn, {app->app_id()}, "Failed to publish Page Chrome View snapshot: {}",
                          to_string(published.error()));
    }
}

}  // namespace

std::expected<void, OvAppError> check_page_route(const OvApp& app, const Route& route) {
    return ensure_page_target(app, route);
}

std::shared_ptr<PageInstance> open_page_instance(const std::shared_ptr<OvApp>& app, std::string_view page_key) {
    const auto request = parse_page_request(*app, page_key);
    const auto query = request.query.value_or(std::string());
    std::shared_ptr<PageInstance> stacked;
    {
        auto pages = app->lock_page_session();
        for (auto id = pages->page_stack.rbegin(); id != pages->page_stack.rend() && !stacked; ++id) {
            auto found = pages->page_table.find(*id);
            if (found != pages->page_table.end() && found->second->path == request.path) stacked = found->second;
        }
    }
    if (stacked) {
        apply_query_to_page(*stacked, query);
        return stacked;
    }
    auto [page, created] = insert_page_unless_live(*app, create_page_instance(app, request.path));
    sync_tab_selection(*app, *page, request.path);
    evict_inactive_page(*app);
    apply_query_to_page(*page, query);
    if (created) {
        register_session_page(*app, *page, query);
        create_page_webview(app, page);
    }
    return page;
}

std::pair<std::shared_ptr<PageInstance>, bool> insert_page_unless_live(OvApp& app, std::shared_ptr<PageInstance> fresh) {
    auto pages = app.lock_page_session();
    for (const auto& [id, existing] : pages->page_table) {
        if (!existing->launch_page && !page_is_departed(*existing) && existing->path == fresh->path)
            return {existing, false};
    }
    pages->page_table.emplace(fresh->instance_id, fresh);
    return {std::move(fresh), true};
}

void apply_launch_payload(PageInstance& page, const std::string& payload) {
    auto value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) value = payload;
    std::lock_guard lock(page.state_mutex);
    page.state.load_options = std::move(value);
}

void apply_query_to_page(PageInstance& page, std::string_view query) {
    auto object = nlohmann::json::parse(parse_query_object(query).dump());
    std::lock_guard lock(page.state_mutex);
    page.state.query = std::move(object);
}

std::optional<std::string> resolve_page_path(const OvApp& app, std::string_view name) {
    auto manifest = app.lock_manifest();
    for (const auto& entry : manifest->manifest.pages) {
        if (entry.name == name) return entry.path;
    }
    return std::nullopt;
}

std::expected<std::string, OvAppError> resolve_page_target(const OvApp& app, const PageRequest& request,
                                                           const LaunchQuery& query) {
    std::string path;
    const auto trimmed = base::trim_white_space(request.value);
    if (request.kind == 0) {
        auto named = resolve_page_path(app, trimmed);
        if (!named) return std::unexpected(OvAppError::resource_not_found(fmt::format("page name: {}", request.value)));
        path = std::move(*named);
    } else {
        path = trimmed.empty() ? entry_page_path(app) : std::string(trimmed);
    }
    if (path.empty()) return std::unexpected(OvAppError::invalid_parameter("page target path must not be empty"));
    std::string text;
    if (const auto* plain = std::get_if<std::string>(&query)) {
        text = *plain;
        text.erase(0, text.find_first_not_of('?'));
    } else if (const auto* pairs = std::get_if<std::vector<std::pair<std::string, std::string>>>(&query)) {
        text = join_query_pairs(*pairs);
    }
    if (!text.empty()) {
        path.push_back(path.find('?') == std::string::npos ? '?' : '&');
        path += text;
    }
    return path;
}

std::expected<PageReference, OvAppError> open_page_for_session(const std::shared_ptr<OvApp>& app,
                                                               const OpenOrigin& origin, const PageRequest& request,
                                                               const LaunchQuery& query, bool aside,
                                                               std::optional<std::chrono::milliseconds> timeout,
                                                               std::optional<std::string> launch_payload) {
    const auto& app_id = app->app_id();
    auto target = resolve_page_target(*app, request, query);
    if (!target) return std::unexpected(target.error());
    auto route = parse_ov_page_url(*app, *target);
    if (!route) return std::unexpected(route.error());
    if (auto checked = check_page_route(*app, *route); !checked) return std::unexpected(checked.error());
    const auto key = format_route_key(*route);
    if (auto config = parse_page_config(*app, key); !config) return std::unexpected(config.error());

    if (app->logic_enabled()) {
        if (auto bound = ensure_instance_worker(app); !bound) {
            detail::log_event(Level::Warn, {app_id}, "Failed to ensure app service while creating page instance: {}",
                              to_string(bound.error()));
        }
    }

    std::shared_ptr<PageInstance> page;
    if (origin.kind == 1) {
        // A surface's own page: its service comes from the surface's opener.
        page = build_page(app, key, PageBuildOptions{.isolated = true});
        app->lock_page_session()->page_table.emplace(page->instance_id, page);
        // Before the view exists, so that no onLoad goes out without it.
        if (launch_payload) apply_launch_payload(*page, *launch_payload);
        create_page_webview(app, page);
        apply_query_to_page(*page, route->query.value_or(std::string()));
    } else {
        bool replaced = false;
        if (auto manager = ovapps_manager()) {
            auto running = lookup_instance(manager->instances, app_id);
            replaced = running && running->session_id() != app->session_id();
        }
        if (ovapp_session_terminated(*app) || replaced)
            return std::unexpected(OvAppError::unsupported_operation("failed to open page instance for current session"));

        std::string page_key = key;
        if (page_key.empty()) {
            const auto entry = entry_page_path(*app);
            if (auto parsed = parse_ov_page_url(*app, entry)) {
                page_key = format_route_key(*parsed);
            } else {
                detail::log_event(Level::Error, {app_id}, "Failed to resolve page url '{}': {}", entry,
                                  to_string(parsed.error()));
                page_key = entry;
            }
        }

        const auto state_before = app->session_state();
        StartupOptions stored = app->lock_instance_state()->options;
        if (!stored.aside) {
            const auto location = active_page_location();
            if (!location.app_id.empty() && location.app_id != app_id) {
                if (auto other = lookup_ovapp(location.app_id)) {
                    (void)dispatch_app_service_event(other, AppServiceEventKind::Hide,
                                                     app_service_event_json(true, AppServiceReason::SwitchAway));
                }
            }
            if (auto manager = ovapps_manager()) {
                ovapp_stack_remove(*manager, app_id);
                (void)ovapp_stack_push(*manager, app_id);  // a full stack is logged there
            }
        }

        const bool already_open = state_before == SessionState::Opened;
        if (already_open) {
            if (current_page_path(*app) != page_key) {
                auto next = open_page_instance(app, page_key);
                apply_query_to_page(*next, route->query.value_or(stored.query));
                if (auto pushed = push_page_instance(*app, next); !pushed) return std::unexpected(pushed.error());
                update_nav_bar_buttons(*next, *app);
                apply_page_view_change(*next, PageViewChange::Shown);
            }
        } else {
            launch_first_page(app, page_key, route->query);
        }

        app->set_session_state(SessionState::Opened);
        if (auto manager = ovapps_manager()) remove_app_map_entry(*manager, app_id);

        nlohmann::json args = already_open ? page_open_args(app->lock_instance_state()->options)
                                           : nlohmann::json::object();
        args["source"] = "ovapp";
        args["reason"] = already_open ? "switch_back" : "open";
        (void)dispatch_app_service_event(app, AppServiceEventKind::Show, std::move(args));
        restore_default_scene(*app);

        if (app->deferred_restart().load()) {
            if (auto restarted = begin_restart_transition(app); !restarted) {
                detail::log_event(Level::Error, {app_id}, "Deferred restart after open failed: {}",
                                  to_string(restarted.error()));
            }
        }
        spawn_page_revision_task(app);

        page = find_page_instance_by_path(*app, page_key);
        if (!page) {
            page = open_page_instance(app, page_key);
            apply_query_to_page(*page, route->query.value_or(std::string()));
        }
    }

    {
        auto state = app->lock_instance_state();
        state->pending_pages.erase(page->instance_id);
        state->page_open_requests.insert_or_assign(page->instance_id, PageOpenRequest{*route, aside, timeout});
    }
    return PageReference{page->instance_id, app_id, std::move(*route)};
}

void spawn_page_revision_task(const std::shared_ptr<OvApp>& app) {
    const auto revision = next_page_revision(*app);
    post_ui_update(app->app_id());
    post_ui_update(app->app_id());
    auto page = current_page_instance(*app);
    if (!page) return;
    const bool dark = current_appearance_state(*app).dark;
    detail::spawn_detached(shared_runtime(), page_revision_task(app, std::move(*page), revision, dark));
}

std::expected<void, OvAppError> push_page_instance(OvApp& app, const std::shared_ptr<PageInstance>& page) {
    auto state = app.lock_instance_state();
    auto pages = app.lock_page_session();
    if (pages->page_stack.size() >= kPageStackCapacity)
        return std::unexpected(
            OvAppError::resource_exhausted(fmt::format("Page stack is full (capacity: {})", kPageStackCapacity)));
    pages->page_table.insert_or_assign(page->instance_id, page);
    pages->page_stack.push_back(page->instance_id);
    pages->path_index.insert_or_assign(page->path, page->instance_id);
    return {};
}

void update_nav_bar_buttons(PageInstance& page, const OvApp& app) {
    std::size_t depth = 0;
    bool tab_page = false;
    {
        auto state = app.lock_instance_state();
        if (state->tab_bar) tab_page = tabbar_page_index(state->tab_bar->items, page.path).has_value();
        depth = app.lock_page_session()->page_stack.size();
    }
    const bool entry_page = page.path == entry_page_path(app);
    std::lock_guard lock(page.state_mutex);
    // Back from the second page on; home only for a page alone on the stack.
    page.state.back_button = depth >= 2;
    page.state.home_button = depth <= 1 && !tab_page && !entry_page;
}

void apply_page_view_state(PageInstance& page, PageVisibility visibility) {
    {
        std::lock_guard lock(page.state_mutex);
        page.state.visibility = visibility;
    }
    if (visibility == PageVisibility::Visible) {
        std::lock_guard lock(page.binding_mutex);
        page.last_activity = std::chrono::steady_clock::now();
    }
}

}  // namespace orvane::ovapp
