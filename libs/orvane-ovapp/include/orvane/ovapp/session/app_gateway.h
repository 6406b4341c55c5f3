#pragma once
// The gateway through which the shell, the control methods and the script
// APIs open, place and close mini-apps and find their pages and surfaces:
// an app opens either as the window's main app or as an aside next to the
// window's shell app, and keeps that placement until it closes.
//
// Threads: any thread but a script worker; open_ovapp_as is a coroutine for
// any executor (its blocking work runs on the store's blocking pool). The
// graph lock is held only while an aside's nodes are placed.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/page_instance_record.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/surface/surface_presentation.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// Loads or reuses the app's instance for `channel` (0 release, 1 draft)
// without opening a session. Errors: Runtime "OvApps manager not
// initialized"; those of open_ovapp_locked.
std::expected<std::shared_ptr<OvApp>, OvAppError> load_ovapp(std::string_view app_id, std::uint8_t channel);

// Opens the app as the main app (then notify_surface_change) or as an aside
// of `shell` on `edge_word`'s edge (default_aside_edge without one).
// Errors: UnsupportedOperation "opening {id} as an aside needs the window's
// shell ovapp"; those of open_ovapp.
asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> open_ovapp_as(
    std::shared_ptr<OvApp> shell, std::string app_id, bool as_aside, std::optional<std::string> edge_word,
    StartupOptions options);

// The edge an aside of the shell takes without a word: right (mains have no edge).
std::uint8_t default_aside_edge(const OvApp& shell);
// Places the app id as an aside (kind ovapp) on the word's edge, the shell's
// main surface first when the window has no main; publishes once.
void place_ovapp_aside(const OvApp& shell, std::string_view app_id, std::string_view edge_word);

// The running instance of a built-in app (one the host serves itself,
// registered in the app-source override table), created, started and put
// into the manager when it is not running yet. Errors: Runtime "OvApps
// manager not initialized"; the opening gate's; ResourceNotFound "builtin
// ovapp source not registered: {id}"; the instance creation's.
std::expected<std::shared_ptr<OvApp>, OvAppError> resolve_builtin_ovapp(std::string_view app_id);

// Moves a running app to the top of the app navigation stack.
void raise_ovapp_in_stack(std::string_view app_id);

// The app's current page; ResourceNotFound "active page" when it has none.
std::expected<std::shared_ptr<PageInstance>, OvAppError> active_page_instance(const OvApp& app);

// Disposes the page instance (hidden step first) in whichever running app
// holds it. Errors: InvalidParameter "page instance id must not be empty"
// for a blank or malformed id; ResourceNotFound "page instance id: {id}", or
// the app id when its app is gone; the disposal's.
std::expected<void, OvAppError> dispose_page_instance_by_id(std::string_view id_text, LifecycleReason reason);

// Tells a running app that the window host showed or hid it (onShow / onHide
// with source "host"); an event of an earlier session (when `check_token`)
// or an app that is not active is success without effect. Errors:
// ResourceNotFound with the app id; the dispatch's.
std::expected<void, OvAppError> set_ovapp_foreground(std::string_view app_id, bool check_token,
                                                     std::uint64_t session_token, bool foreground);

// The app's page instance whose webtag is exactly `webtag`, or none.
std::shared_ptr<PageInstance> page_instance_for_webtag(const OvApp& app, std::string_view webtag);
std::shared_ptr<PageInstance> find_page_instance_by_webtag(std::string_view app_id, std::string_view webtag);

// A copy of the presentation of the window's surface graph.
surface::SurfacePresentation app_surface_presentation(const OvApp& app);

// Where an app is shown.
struct OvAppSurfaceStatus {
    std::string surface_id;
    std::uint8_t placement = 0;   // 0 main, 1 aside
    std::uint8_t size_class = 1;  // 0 compact, 1 regular
    // 0 main and shown; 1 main, another surface shown; 2 aside shown; 3 aside
    // shown and selected; 4 aside not shown.
    std::uint8_t status = 0;
    friend bool operator==(const OvAppSurfaceStatus&, const OvAppSurfaceStatus&) = default;
};
// None for an app that is not running or not placed.
std::optional<OvAppSurfaceStatus> ovapp_surface_status(std::string_view app_id);

// The surface id of an aside app (trimmed; none when empty or not an aside).
std::optional<std::string> ovapp_current_surface_id(const OvApp& app);

// Hands the app id to the window host's surface hook, then makes the app the
// window's main surface (and publishes).
void notify_surface_change(const OvApp& app);

// The manager holds the app and its session is opened.
bool is_ovapp_opened(std::string_view app_id);

}  // namespace orvane::ovapp
