// The chrome's actions on an app.
#include "orvane/ovapp/instance/ui_events.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "common/blocking_pool.h"
#include "common/log_line.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/restart.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/update/uninstall.h"
#include "common/spawn.h"
#include "session/process_state.h"

namespace orvane::ovapp {
namespace {

using log::Level;

std::expected<void, platform::PlatformError> pull_down_indicator(const std::string& webtag, bool start) {
    if (auto indicator = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::pull_down_indicator))
        return (*indicator)(webtag, start);
    return std::unexpected(platform::PlatformError::platform(start ? "Failed to start pull down refresh"
                                                                   : "Failed to stop pull down refresh"));
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Off the app navigation stack and its surface windows closed.
void dismiss_app(const OvApp& app) {
    if (auto manager = ovapps_manager()) ovapp_stack_remove(*manager, app.app_id());
    (void)close_surface_windows_for(app.app_id(), app.session_id());
}

bool tab_bar_click(const std::shared_ptr<OvApp>& app, std::string_view data) {
    const auto& app_id = app->app_id();
    const auto index = parse_decimal(data);
    if (!index) {
        detail::log_event(Level::Error, {app_id}, "Invalid tab index format: {}", data);
        return false;
    }
    detail::log_event(Level::Info, {app_id}, "TabBar item {} clicked", *index);
    const auto tab_bar = current_tab_bar(*app);
    if (tab_bar && tab_bar->selected_index >= 0 && static_cast<std::uint64_t>(tab_bar->selected_index) == *index)
        return true;
    std::vector<std::string> paths;
    if (tab_bar)
        for (const auto& item : tab_bar->items) paths.push_back(item.page_path);
    if (*index >= paths.size()) {
        detail::log_event(Level::Error, {app_id}, "Invalid tab index: {}", *index);
        return false;
    }
    auto from_path = current_page_path(*app).value_or(entry_page_path(*app));
    if (from_path.empty()) {
        detail::log_event(Level::Error, {app_id}, "Could not get current page to perform navigation");
        return false;
    }
    auto from = find_page_instance_by_path(*app, from_path);
    if (!from) from = open_page_instance(app, from_path);
    if (!navigate_page_host(app, from, paths[*index], NavigationKind::SwitchTab)) {
        detail::log_event(Level::Error, {app_id}, "Could not switch to tab index {}", *index);
        return false;
    }
    return true;
}

// "more:{id}:{index}" with exactly two decimal numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> more_action(std::string_view data) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto colon = data.find(':', start);
        parts.push_back(data.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 3 || parts[0] != "more") return std::nullopt;
    auto id = parse_decimal(parts[1]);
    auto index = parse_decimal(parts[2]);
    if (!id || !index) return std::nullopt;
    return std::pair{*id, *index};
}

bool restart(const std::shared_ptr<OvApp>& app, bool cold, std::string_view failure) {
    auto restarted = cold ? cold_restart_ovapp(app) : begin_restart_transition(app);
    if (!restarted) {
        detail::log_event(Level::Error, {app->app_id()}, "{}: {}", failure, to_string(restarted.error()));
        return false;
    }
    return true;
}

bool capsule_click(const std::shared_ptr<OvApp>& app, std::string_view data) {
    const auto& app_id = app->app_id();
    detail::log_event(Level::Info, {app_id}, "Capsule button '{}' clicked", data);
    if (auto selection = more_action(data))
        return dispatch_more_action(app, selection->first, static_cast<std::size_t>(selection->second)) != 0;
    if (data == "close") {
        if (app->is_home()) return request_leave_home(app);
        if (auto cleared = clear_page_stack(*app); !cleared)
            detail::log_event(Level::Error, {app_id}, "Failed to clear page stack: {}", to_string(cleared.error()));
        dismiss_app(*app);
        return true;
    }
    if (data == "minimize") {
        detail::log_event(Level::Info, {app_id}, "OvApp minimize requested");
        return true;
    }
    if (data == "clean_cache_restart" || data == "clean_cache_cold_restart") {
        const bool cold = data == "clean_cache_cold_restart";
        detail::log_event(Level::Info, {app_id}, "{}",
                          cold ? "Clean cache & cold restart requested" : "Clean cache & restart requested");
        if (auto cleared = clear_ovapp_user_cache(*app); !cleared)
            detail::log_event(Level::Error, {app_id}, "Failed to clear user cache: {}", to_string(cleared.error()));
        return restart(app, cold, cold ? "Failed to cold restart app after cache cleanup"
                                       : "Failed to restart app after cache cleanup");
    }
    if (data == "restart" || data == "cold_restart") {
        const bool cold = data == "cold_restart";
        detail::log_event(Level::Info, {app_id}, "{}", cold ? "Cold restart requested" : "Restart requested");
        return restart(app, cold, cold ? "Failed to cold restart app" : "Failed to restart app");
    }
    if (data == "uninstall") {
        detail::log_event(Level::Info, {app_id}, "Uninstall requested");
        if (auto shut = close_ovapp_session_detached(*app, false); !shut) {
            detail::log_event(Level::Error, {app_id}, "Failed to shutdown app before uninstall: {}",
                              to_string(shut.error()));
            return false;
        }
        detail::spawn_detached(shared_runtime(), uninstall_in_background(app, app_id));
        return true;
    }
    detail::log_event(Level::Error, {app_id}, "Unknown capsule action: {}", data);
    return false;
}

bool navigation_click(const std::shared_ptr<OvApp>& app, std::string_view data) {
    const auto& app_id = app->app_id();
    detail::log_event(Level::Info, {app_id}, "Navigation button '{}' clicked", data);
    if (data == "back") return request_leave(app, false).has_value();
    if (data == "home") return request_leave_home(app);
    if (data == "refresh") {
        auto page = current_page_instance(*app);
        if (!page || !*page || !page_pull_down_refresh_enabled(**page)) return false;
        if (auto started = pull_down_indicator((*page)->webtag, true); !started) {
            detail::log_event(Level::Error, {app_id}, "start_pull_down_refresh failed: {}",
                              platform::to_string(started.error()));
            return false;
        }
        return true;
    }
    detail::log_event(Level::Error, {app_id}, "Unknown navigation action: {}", data);
    return false;
}

bool back_press(const std::shared_ptr<OvApp>& app) {
    const auto depth = page_instance_stack_snapshot(*app).size();
    detail::log_event(Level::Info, {app->app_id()}, "BackPress triggered, page stack size: {}", depth);
    if (depth >= 2) return request_leave(app, false).has_value();
    if (app->is_home()) {
        const auto path = current_page_path(*app);
        if (!path) return false;
        if (*path == entry_page_path(*app)) return true;
        return leave_to_entry_page(app).has_value();
    }
    dismiss_app(*app);
    return true;
}

bool pull_down_refresh(const std::shared_ptr<OvApp>& app, std::string_view webtag) {
    auto page = page_instance_for_webtag(*app, webtag);
    if (page && page_pull_down_refresh_enabled(*page)) {
        apply_page_view_change(*page, PageViewChange::PullDownRefresh);
        return true;
    }
    detail::log_event(Level::Warn, {app->app_id()}, "No page to refresh for pull on {}", webtag);
    if (auto stopped = pull_down_indicator(std::string(webtag), false); !stopped) {
        detail::log_event(Level::Error, {app->app_id()}, "Failed to stop pull-to-refresh: {}",
                          platform::to_string(stopped.error()));
    }
    return false;
}

}  // namespace

std::string_view ui_event_kind_name(UiEventKind kind) {
    switch (kind) {
        case UiEventKind::TabBarClick: return "TabBarClick";
        case UiEventKind::CapsuleClick: return "CapsuleClick";
        case UiEventKind::NavigationClick: return "NavigationClick";
        case UiEventKind::BackPress: return "BackPress";
        case UiEventKind::PullDownRefresh: return "PullDownRefresh";
    }
    return "Unknown";
}

bool dispatch_ui_event(const std::shared_ptr<OvApp>& app, UiEventKind kind, std::string_view data) {
    detail::log_event(Level::Info, {app->app_id()}, "UI event received: {}, data: {}", ui_event_kind_name(kind), data);
    bool handled = false;
    switch (kind) {
        case UiEventKind::TabBarClick: handled = tab_bar_click(app, data); break;
        case UiEventKind::CapsuleClick: handled = capsule_click(app, data); break;
        case UiEventKind::NavigationClick: handled = navigation_click(app, data); break;
        case UiEventKind::BackPress: handled = back_press(app); break;
        case UiEventKind::PullDownRefresh: handled = pull_down_refresh(app, data); break;
    }
    spawn_page_revision_task(app);
    return handled;
}

std::expected<void, OvAppError> request_leave(const std::shared_ptr<OvApp>& app, bool to_home) {
    return request_page_leave(app, to_home ? LeaveTarget::Home : LeaveTarget::Back);
}

bool request_leave_home(const std::shared_ptr<OvApp>& app) { return request_leave(app, true).has_value(); }

// Both jobs run on the blocking pool, which the host drains before it exits;
// one still queued then is dropped with the process's end.
void run_surface_maintenance(std::string app_id, std::shared_ptr<OvApp> app, bool clear_cache) {
    messaging::post_blocking([app_id = std::move(app_id), app = std::move(app), clear_cache] {
        std::expected<void, OvAppError> done;
        if (clear_cache) done = clear_ovapp_user_cache(*app);
        if (done) done = cold_restart_ovapp(app);
        if (!done) {
            detail::log_event(Level::Warn, {app_id}, "Failed to run ovapp surface maintenance: {}",
                              to_string(done.error()));
        }
    });
}

void uninstall_from_sidebar(std::string app_id, std::shared_ptr<OvApp> app) {
    messaging::post_blocking([app_id = std::move(app_id), app = std::move(app)] {
        if (!dispatch_ui_event(app, UiEventKind::CapsuleClick, "uninstall"))
            detail::log_event(Level::Warn, {app_id}, "Failed to uninstall ovapp from the sidebar");
    });
}

std::expected<void, OvAppError> clear_ovapp_user_cache(const OvApp& app) {
    namespace fs = std::filesystem;
    const auto& dir = app.user_cache_dir();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fs::remove_all(dir, ec);  // remove_all never follows a link out of the tree
        if (ec) return std::unexpected(OvAppError::io_error(fmt::format("failed to remove {}: {}", dir.string(), ec.message())));
    }
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(OvAppError::io_error(fmt::format("failed to recreate {}: {}", dir.string(), ec.message())));
    return {};
}

void install_pull_down_indicator(PullDownIndicator indicator) {
    detail::SessionStateRef()->installed.replace(
        &detail::SessionInstalled::pull_down_indicator,
        indicator ? std::make_shared<const PullDownIndicator>(std::move(indicator)) : nullptr);
}

}  // namespace orvane::ovapp
