/*
 * Opens the static Settings entry at its configured destination: a page of the control app, a
 * browser control tab or a native action. A click takes the panel id from the event and passes it
 * to open_static_settings, which checks its preconditions in order and then dispatches on the
 * destination's type. The outside work goes through the installed ports object, held by shared
 * pointer for the whole open. Failures come back as ShellError values, and the click handler turns
 * them into a log line that leaves out the reason.
 */
#include "orvane/shell/runtime/static_settings.h"

#include <nlohmann/json.hpp>

#include <variant>

#include "chrome_rows.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime {
namespace {

using Opened = std::expected<SettingsOpened, ShellError>;

// Guards the pointer alone, not the calls made through it.
std::mutex g_ports_mutex;
std::shared_ptr<StaticSettingsPorts> g_ports;

// Returns a shared copy, so an open that is under way keeps its ports even if others are installed
// meanwhile. With none installed it falls back to one default-constructed object, so callers need
// no null check.
std::shared_ptr<StaticSettingsPorts> ports() {
    {
        std::lock_guard lock(g_ports_mutex);
        if (g_ports) return g_ports;
    }
    static const auto none = std::make_shared<StaticSettingsPorts>();
    return none;
}

std::unexpected<ShellError> fail(ShellError error) { return std::unexpected(std::move(error)); }
std::unexpected<ShellError> unavailable(std::string text) { return fail(ShellError::unavailable(std::move(text))); }
std::unexpected<ShellError> refused(std::string text) { return fail(ShellError::refused(std::move(text))); }

Opened open_control_app_page(StaticSettingsPorts& p, const StaticSettingsTargetsView& targets,
                             const app_context::ControlAppPage& page) {
    // A missing control app id is refused just like a different one, before the page is resolved.
    if (!targets.control_app_id || *targets.control_app_id != page.app_id)
        return refused("Settings page is not a page of the control app");
    std::optional<nlohmann::json> query;
    if (page.query) query = nlohmann::json(*page.query);
    auto request = ovapp::resolve_configured_page(page.page, query);
    if (!request) return refused(request.error().message);
    const auto home = p.configured_home_app_id();
    // The page must belong to the configured home app as well as to the targets' control app, so a
    // change of home app makes the open unavailable.
    if (!p.settings_control_authority_live() || !home || *home != page.app_id)
        return unavailable("native Settings control authority is not live for the control app");
    if (!p.manager_available()) return unavailable("OvApps manager not initialized");
    if (auto allowed = p.check_opening_allowed(page.app_id); !allowed) return fail(allowed.error());
    {
        // The shared pointer keeps the mutex alive until the guard is done with it, even after the
        // ports drop their own entry for the app.
        const auto lock = p.per_app_lock(page.app_id);
        std::unique_lock guard(*lock);
        const auto session = p.running_control_session(page.app_id);
        // Starts out as success, so a session that is already true goes straight through without a
        // start.
        std::expected<void, ShellError> ready;
        if (!session || !*session) {
            // The result has three cases: true is kept, false has its instance removed before the
            // start, and an empty one has nothing to remove and goes straight to the start.
            if (session) p.remove_instance(page.app_id);
            ready = p.ensure_control_app_ready(page.app_id);
        }
        // The mutex is released before its entry is removed, and both happen before the error
        // return, so a failed start leaves no entry behind.
        guard.unlock();
        p.per_app_lock_remove(page.app_id);
        if (!ready) return fail(ready.error());
    }
    // Asked again because the lock is no longer held and a successful start does not by itself
    // prove a control session. Both false and empty fail this comparison.
    if (p.running_control_session(page.app_id) != std::optional<bool>(true))
        return refused("Settings control app does not run a ControlApp session");
    if (auto opened = p.open_ovapp_session(page.app_id, std::move(*request)); !opened) {
        if (p.running_control_session(page.app_id) != std::optional<bool>(true)) return fail(opened.error());
    }
    return SettingsOpened{SettingsOpened::Kind::ControlApp, {}};
}

// The authority and route checks come before the tab is opened, so a refused route opens nothing.
Opened open_browser_route(StaticSettingsPorts& p, const app_context::BrowserControlPage& page) {
    const auto url = settings_route_url(page.route);
    const auto pairs = page.query ? settings_query_pairs(*page.query) : QueryPairs{};
    if (!p.settings_control_authority_live() || !p.native_host_holds_authority())
        return unavailable("trusted browser control operation requires live native host authority");
    if (!p.trusted_control_route(url)) return refused("no trusted browser control route for " + url);
    auto tab = p.open_control_tab(url, pairs);
    if (!tab) return fail(tab.error());
    // Checks the tab itself once it is open, since the earlier check covered just the URL; the id
    // is handed on only if this passes.
    if (!p.trusted_control_tab(*tab)) return fail(ShellError::not_found("Settings browser tab disappeared"));
    return SettingsOpened{SettingsOpened::Kind::BrowserTab, std::move(*tab)};
}

Opened run_native_action(StaticSettingsPorts& p, const StaticSettingsTargetsView& targets,
                         const app_context::NativeAction& action) {
    // The action must be declared in the targets before the port is asked to run it.
    if (!targets.native_action_ids.contains(action.action_id))
        return fail(ShellError::not_found("native Settings action is not declared"));
    auto ran = p.run_native_settings_action(action.action_id);
    // Two layers of result: an empty outer value means no such action is registered, while an
    // error inside it comes from the action that ran.
    if (!ran) return unavailable("native Settings action is not registered");
    if (!*ran) return fail(ran->error());
    return SettingsOpened{SettingsOpened::Kind::NativeAction, {}};
}

}  // namespace

// Makes a new mutex on each call, so callers of this version do not wait for one another. Opens of
// one app are serialized only where the ports return the same mutex for the same id.
std::shared_ptr<std::mutex> StaticSettingsPorts::per_app_lock(std::string_view) {
    return std::make_shared<std::mutex>();
}

// Replaces the earlier ports; installing null brings back the default object in ports().
void install_static_settings_ports(std::shared_ptr<StaticSettingsPorts> p) {
    std::lock_guard lock(g_ports_mutex);
    g_ports = std::move(p);
}

std::string settings_route_url(std::string_view route) {
    auto path = base::trim_white_space(route);
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return "orvane://" + std::string(path);
}

// Turns the query into text pairs and drops null values: q=null, n=3, on=true gives n "3" and on
// "true".
QueryPairs settings_query_pairs(const app_context::QueryMap& query) {
    QueryPairs pairs;
    for (const auto& [key, value] : query) {
        if (value.is_null()) continue;
        if (value.is_boolean()) {
            pairs.emplace_back(key, value.get<bool>() ? "true" : "false");
        } else if (value.is_string()) {
            // Taken as the raw string because dump() would add JSON quotes and escapes.
            pairs.emplace_back(key, value.get<std::string>());
        } else {
            // Arrays and objects land here too and become compact JSON text.
            pairs.emplace_back(key, value.dump());  // numbers print as their text
        }
    }
    return pairs;
}

// The first failed check decides the error, and no destination is touched until all have passed.
std::expected<SettingsOpened, ShellError> open_static_settings(std::string_view panel_id) {
    auto p = ports();
    if (settings_entry_kind() == 3) return unavailable("no Settings entry");
    if (!p->native_browser_runtime_installed()) return unavailable("native browser runtime authority is not installed");
    if (panel_id != kStaticSettingsPanelId) return refused("not the static Settings entry");
    if (!p->settings_control_authority_live()) return unavailable("native Settings control authority is not live");
    const auto targets = p->static_settings_targets();
    if (!targets) return unavailable("static Settings targets are not installed");
    if (!targets->destination) return unavailable("no Settings destination");
    // `targets` is a local that outlives the visit, so the branches may hold references into it. A
    // new destination type would reach the last branch and fail to compile unless it converts to
    // NativeAction.
    return std::visit(
        [&](const auto& destination) -> Opened {
            using T = std::decay_t<decltype(destination)>;
            if constexpr (std::is_same_v<T, app_context::ControlAppPage>) {
                return open_control_app_page(*p, *targets, destination);
            } else if constexpr (std::is_same_v<T, app_context::BrowserControlPage>) {
                return open_browser_route(*p, destination);
            } else {
                return run_native_action(*p, *targets, destination);
            }
        },
        *targets->destination);
}

namespace rows {

// An event without a panel id is ignored altogether, with no relayout.
void static_settings_click(const RowContext& c) {
    const auto panel_id = chrome_payload_string(c.event, "panel_id");
    if (!panel_id) return;
    const auto opened = open_static_settings(*panel_id);
    if (!opened) {
        // The reason stays out of the log.
        log::warn(kRuntimeLogTarget, "static Settings action '{}' failed", *panel_id);
    } else if (opened->kind == SettingsOpened::Kind::BrowserTab) {
        // The new tab is activated under the home control app, or under the browser app id when
        // there is no home app.
        const auto home = windows::chrome::home_control_app_id();
        activate_browser_tab(home ? std::string_view(*home) : kBrowserAppId, opened->tab_id, false);
    }
    // Runs after a failed open as well as after a successful one.
    shell_services()->windows->relayout_app_surface(c.owner);
}

}  // namespace rows
}  // namespace orvane::shell::runtime
