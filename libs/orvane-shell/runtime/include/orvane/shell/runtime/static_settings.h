#pragma once
// The home sidebar's fixed Settings entry: its click opens the host's Settings
// destination (a page of the control mini-app, a trusted browser route or a
// native action). The outcome is only logged; the owner is laid out again.
//
// What the host bootstrap installed and what the mini-app manager and the
// browser do is reached through StaticSettingsPorts, which the window host
// installs once before the chrome exists.
//
// Threads: the reporting window's thread; it blocks while the control
// mini-app is made ready.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/app_context/app_config.h"
#include "orvane/shell/shell_error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/shell/runtime/chrome_events.h"

namespace orvane::shell::runtime {

// The id the Settings entry reports as `panel_id`.
inline constexpr std::string_view kStaticSettingsPanelId = "orvane:static-settings";

// The static Settings targets the host bootstrap installed.
struct StaticSettingsTargetsView {
    std::optional<app_context::SettingsDestination> destination;  // none: no destination configured
    std::optional<std::string> control_app_id;
    std::set<std::string> native_action_ids;  // the declared native Settings action ids
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class StaticSettingsPorts {
public:
    virtual ~StaticSettingsPorts() = default;

    // ---- the host bootstrap's slots (none / false: not installed)
    virtual std::optional<StaticSettingsTargetsView> static_settings_targets() { return std::nullopt; }
    virtual bool native_browser_runtime_installed() { return false; }
    // The native Settings control authority is installed and its handle is the live platform.
    virtual bool settings_control_authority_live() { return false; }
    virtual std::optional<std::string> configured_home_app_id() { return std::nullopt; }
    // Runs the registered native Settings action; none when the registry is
    // not installed or the id is not registered; the action's error on failure.
    virtual std::optional<std::expected<void, ShellError>> run_native_settings_action(std::string_view) {
        return std::nullopt;
    }

    // ---- the mini-app manager
    virtual bool manager_available() { return false; }
    virtual std::expected<void, ShellError> check_opening_allowed(std::string_view) { return {}; }
    // The app's operation lock (per_app_lock) and the removal of its entry.
    virtual std::shared_ptr<std::mutex> per_app_lock(std::string_view);
    virtual void per_app_lock_remove(std::string_view) {}
    // None: not running; true: running with a ControlApp session.
    virtual std::optional<bool> running_control_session(std::string_view) { return std::nullopt; }
    virtual void remove_instance(std::string_view) {}
    // ensure_ovapp_ready with the ControlApp flag.
    virtual std::expected<void, ShellError> ensure_control_app_ready(std::string_view) {
        return std::unexpected(ShellError::unavailable("OvApps manager not initialized"));
    }
    virtual std::expected<void, ShellError> open_ovapp_session(std::string_view, ovapp::StartupOptions) {
        return std::unexpected(ShellError::unavailable("OvApps manager not initialized"));
    }

    // ---- the browser
    virtual bool native_host_holds_authority() { return false; }  // require_native_host_authority
    virtual bool trusted_control_route(std::string_view) { return false; }
    // open_tab for a trusted route; the opened tab's id.
    virtual std::expected<std::string, ShellError> open_control_tab(std::string_view, const QueryPairs&) {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    virtual bool trusted_control_tab(std::string_view) { return false; }
};

// Installs the ports (null removes them); the defaults have nothing installed.
void install_static_settings_ports(std::shared_ptr<StaticSettingsPorts> ports);

// "orvane://" + the route trimmed of white space, then of leading and trailing "/".
std::string settings_route_url(std::string_view route);

// The query object as pairs in key order: booleans "true"/"false", numbers and
// strings as text, null left out, other values their JSON text.
QueryPairs settings_query_pairs(const app_context::QueryMap& query);

// What a successful Settings click opened.
struct SettingsOpened {
    enum class Kind : std::uint8_t { ControlApp, BrowserTab, NativeAction };
    Kind kind = Kind::ControlApp;
    std::string tab_id;  // BrowserTab only
};

// Opens the Settings destination for `panel_id`. Errors (only ever logged as
// the generic warning): Unavailable when the entry, a target, an authority or
// the registered action is not there; Refused when the panel, the page or the
// route is not the Settings one or the app runs no ControlApp session;
// NotFound for an undeclared action; a port's own error as it came.
std::expected<SettingsOpened, ShellError> open_static_settings(std::string_view panel_id);

}  // namespace orvane::shell::runtime
