#pragma once
// Mini-app sessions: opening a session of an OvApp (or re-targeting the open
// one), the startup URL, the appearance refresh done at every open, the
// app-service lifecycle events (onLaunch, onShow, onHide) and the questions
// the shell asks about sessions.
//
// An instance carries at most one session. Its first open locks the role
// (main or aside) until the session closes; opens are serialised by the
// instance's session operation lock and pass the manager's opening gate
// unless the instance is gate-exempt.
//
// Threads: any thread but a script worker (an open waits for nothing but its
// locks; the page revision task runs on the shared runtime). Lock order: the
// per-app operation lock (when the caller holds it), the session operation
// lock, the instance state lock, the page-session lock.
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/page_lookup.h"

namespace orvane::ovapp {

class OvApp;

// Opens a session of `app` with `options`, or re-targets the open one.
// A full open (the first of the role, or one naming a path or page name):
// passes the gate (unless gate-exempt), takes the session operation lock,
// refreshes the appearance, locks the role, moves the session from Closed to
// Opening, builds the startup URL, stores the options (path = the route's page
// key, the route's query when none was given), binds the app's logic to a
// worker, opens the page instance and launches it for the session, registers
// the app's main surface (main role only) and presents the session; the
// page revision task follows a main presentation. A re-target updates the
// stored query, URL and scene and either re-presents the current (else entry)
// page, or, when the app is on top of the app stack and shown by the focused
// surface of the primary window, only brings it forward and sends onShow
// ("switch_back").
// Errors: Runtime "OvApp shutdown in progress; opening is blocked", Runtime
// "OvApp instance has been terminated", SurfaceConflict "ovapp '{app id}' is
// already open as {role}; close it before opening as {role}", ResourceNotFound
// "page name: {name}", the worker binding's, the page launch's, and the
// presentation's (a PlatformError as Runtime with its display text). A failed
// full open puts the session back to Closed and, when it locked the role,
// closes the session's surface windows and unlocks the role.
std::expected<void, OvAppError> open_ovapp_session(const std::shared_ptr<OvApp>& app, StartupOptions options);

// The options with `surface_id` replaced.
StartupOptions set_startup_surface_id(StartupOptions options, std::string surface_id);

// The page to start with: the named page's path (ResourceNotFound "page name:
// {name}" when no page entry has that name), else `path`, else the entry page;
// then "?" and the query ("&" when the base holds "?") when there is one.
std::expected<std::string, OvAppError> build_startup_url(const StartupOptions& options, const OvApp& app);

// A query text as an insertion-ordered object of strings: segments split at "&",
// a segment without "=" is a key with "", values have "%XX" decoded (the raw
// text when the result is not UTF-8; "+" stays), a repeated key keeps its
// first place and takes the last value.
nlohmann::ordered_json parse_query_object(std::string_view query);

// When the app's effective darkness (its preference, or the host's for
// "system") changed: stores it with a new page revision, applies it to the
// app's web views, publishes "AppearanceChange" {"revision","resolved"} to
// the app and gives (dark, revision). None when nothing changed.
std::optional<std::pair<bool, std::uint64_t>> refresh_app_appearance(const std::shared_ptr<OvApp>& app);

// Sends onShow with the stored launch options and "source" "ovapp", "reason"
// "switch_back" (dispatch errors ignored), then turns scene 8003 into 8000
// and empties the URL.
void notify_app_switch_back(const std::shared_ptr<OvApp>& app);

// The app's display name: the recorded one, else the manifest's app name.
std::string ovapp_display_name(const OvApp& app);

// The app on top of the manager's app stack, its current page path and its
// session id; empty texts and 0 without a manager, an app, or a running
// instance. Logs "Peek {app id}:{path} (session={id}) from ovapp stack".
struct PageLocation {
    std::string app_id;
    std::string path;
    std::uint64_t session_id = 0;
};
PageLocation active_page_location();

// ---- app-service events -------------------------------------------------

enum class AppServiceEventKind : std::uint8_t { Launch = 0, Show = 1, Hide = 2 };
enum class AppServiceReason : std::uint8_t {
    Foreground = 0, Close = 1, Screenshot = 2, Open = 3, Background = 4, SwitchBack = 5, SwitchAway = 6
};

// {"source": "ovapp" (from_app) or "host", "reason": the reason's word}, in
// that order.
nlohmann::ordered_json app_service_event_json(bool from_app, AppServiceReason reason);

// {"path" (when not empty), "query" (parse_query_object), "url" (when not
// empty), "scene"}.
nlohmann::json page_open_args(const StartupOptions& options);

// Under the instance state lock: scene 8003 becomes 8000 and the URL empty.
void restore_default_scene(OvApp& app);

// Sends onLaunch, onShow (first marking the app in the foreground, then
// restart_after_renderer_termination) or onHide (first clearing the mark and,
// on a real change, stamping background_since) with `args` to the app's
// logic. An app without a logic entry or one that is restarting is sent
// nothing (success). Errors: the channel's (ChannelError).
std::expected<void, OvAppError> dispatch_app_service_event(const std::shared_ptr<OvApp>& app,
                                                           AppServiceEventKind kind, nlohmann::ordered_json args);

// When a page of the app has its renderer-terminated mark: restarts the app
// in place (begin_restart_transition); a failure is logged as a warning
// "Failed to restart after renderer termination: {error}".
void restart_if_renderer_terminated(const std::shared_ptr<OvApp>& app);
// restart_if_renderer_terminated for an app in the foreground that is opening
// or open. Called on every show.
void restart_after_renderer_termination(const std::shared_ptr<OvApp>& app);

// onLaunch at most once per instance with the stored launch options; scene
// 8003 is restored after it. A failed dispatch clears the once-mark again and
// is returned.
std::expected<void, OvAppError> trigger_on_launch(const std::shared_ptr<OvApp>& app);

// Delivers the named app event (with its payload, null when none, keys in
// their written order) to the app's logic; 1 when it was handed over, 0 when not.
std::uint64_t publish_app_event(const std::shared_ptr<OvApp>& app, std::string event,
                                std::optional<nlohmann::ordered_json> payload);

// ---- restart in place -----------------------------------------------------

// What a restart in place starts from.
struct RestartRequest {
    std::string app_id;
    std::string entry_page;  // the first configured page
    std::string surface_id;  // the stored options'
    std::uint64_t session_id = 0;
    std::uint8_t channel = 0;
    bool aside = false;
};

// Runs a restart in place on the shared runtime; installed by the restart's
// owner (replacing an earlier one).
using RestartRunner = std::function<void(std::shared_ptr<OvApp> app, RestartRequest request)>;
void install_restart_runner(RestartRunner runner);

// Begins a restart of the app's session: passes the opening gate (unless
// gate-exempt); an open session moves from Opened to Restarting, its surface
// windows are asked to close ("Restart transition: failed to request close
// for session {id}: {error}" on failure) and the runner is started; a session
// that is not open is marked for a restart after its next open. Errors: the
// gate's; UnsupportedOperation "restart in place is not available" while no
// runner is installed.
std::expected<void, OvAppError> begin_restart_transition(const std::shared_ptr<OvApp>& app);

}  // namespace orvane::ovapp
