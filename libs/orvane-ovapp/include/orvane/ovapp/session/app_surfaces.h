#pragma once
// An app's further surfaces: opening one (a separate window, or an overlay
// placed in the primary window's surface graph as main, aside or float),
// closing it, moving the app's own main surface between the main area and
// the side panel, focus, and the questions the shell asks about surfaces.
// Every change of the graph ends with publish_app_surfaces.
//
// An app remembers each surface it opened in its surface map (the instance
// state's opened_surfaces, by surface id); the graph is the window's.
//
// Threads: any thread but a script worker. Lock order: the app's instance
// state lock, then its page-session lock; the graph lock only with neither
// held; the main-changed lock only after the graph lock was released.
// Notifications, the surface hook and publishing run with no lock held.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"

namespace orvane::ovapp {

class OvApp;

namespace bridge {
class AsyncMutex;
}

// ---- words and numbers ----------------------------------------------------------

// Kinds of an open request.
inline constexpr std::uint32_t kSurfaceKindWindow = 0;
inline constexpr std::uint32_t kSurfaceKindOverlay = 1;

// Overlay positions: 0 center, 1 bottom, 2 left, 3 right, 4 top.
// The edge a position asks for (none for an unknown one).
std::optional<SurfaceEdge> position_edge(std::uint32_t position);
// The position of an aside's edge (left 2, right 3, top 4, bottom 1, else 4).
std::uint32_t edge_position(std::optional<SurfaceEdge> edge);

// "left"/"leading" 0, "right"/"trailing" 1, "top" 2, "bottom" 3 after
// trimming; InvalidParameter "unknown surface edge: {word}" otherwise.
std::expected<std::uint8_t, OvAppError> parse_surface_anchor(std::string_view word);
// The lenient reading: "left"/"leading", "top", "bottom", anything else right.
SurfaceEdge aside_edge_from_word(std::string_view word);

// ---- opening ----------------------------------------------------------------------

// What a surface shows: a page of the app (its path and query) or an
// external URL.
struct SurfaceContentRequest {
    enum class Kind : std::uint8_t { Page = 0, Url = 2 };
    Kind kind = Kind::Page;
    std::string target;  // the page path ("" the entry page) or the URL
    std::string query;   // pages only
};

struct SurfaceOpenRequest {
    // x, y, width, height; handed on unchanged (absent or not finite: NaN).
    std::array<std::optional<double>, 4> geometry;
    // Width and height of a float as shares (0 to 1) of the area it floats in,
    // where the script gave a percentage instead of a length.
    std::array<std::optional<double>, 2> fraction;
    SurfaceContentRequest content;
    std::optional<std::string> launch_payload;
    std::string surface_id;  // trimmed before use
    std::uint32_t kind = kSurfaceKindOverlay;
    std::uint32_t position = 0;
    std::uint8_t role = 2;  // 0 main, 1 aside, 2 float
    std::optional<SurfaceInteraction> interaction;
};

struct SurfaceOpenResult {
    std::string surface_id;
    std::string presentation;  // "window", "main", "popover", "overlay" or "dock"
    std::optional<std::string> target;
    std::optional<std::string> page_instance_id;
    std::uint32_t overlay = 0;
    std::uint32_t chrome = 0;
    std::uint32_t position = 0;
    std::uint8_t role = 0;
    friend bool operator==(const SurfaceOpenResult&, const SurfaceOpenResult&) = default;
};

// Opens a surface of the app, or updates the surface that has the id. A
// refused request (app not opened, blank id, a window dismissed by tapping
// outside, a manual URL-callback surface without a close button, a window
// with URL content) leaves no trace. An overlay whose content another shown
// surface presents already answers with that surface and records nothing.
// A failed presentation takes the surface back and disposes its new page.
// Errors: UnsupportedOperation "ovapp is closed; surface suppressed";
// InvalidParameter "surface id must not be empty", "tapOutside dismissal
// requires an overlay surface", "a manual URL callback surface requires
// closeButton", "a window hosts this ovapp's own page, not external web";
// ResourceNotFound "surface page instance is gone: {id}"; the page opening's
// and the presentation's.
std::expected<SurfaceOpenResult, OvAppError> open_app_surface(const std::shared_ptr<OvApp>& app,
                                                              SurfaceOpenRequest request, std::uint32_t chrome,
                                                              bool ephemeral, bool url_callback,
                                                              std::optional<std::string> adopt_tab_id);
// The same with chrome 0, neither flag and no tab to adopt.
std::expected<SurfaceOpenResult, OvAppError> open_app_surface_default(const std::shared_ptr<OvApp>& app,
                                                                      SurfaceOpenRequest request);

// A platform result as a host result (the common conversion of errors).
std::expected<void, OvAppError> surface_result_to_host(const std::expected<void, platform::PlatformError>& result);

// The serialising lock of one surface (and the key of a declared surface
// opened with one); dead entries are pruned on every call, and the registry
// never keeps a lock alive by itself.
std::shared_ptr<bridge::AsyncMutex> surface_operation_lock(SurfaceState& state, std::string_view id,
                                                           std::optional<std::string_view> key);

// Native content's name and instance key; none for other content.
std::optional<std::pair<std::string, std::optional<std::string>>> native_surface_identity(const SurfaceNode& node);

// One listed surface of an app.
struct SurfaceEntryInfo {
    std::string app_id;
    std::string surface_id;
    std::string target;
    std::optional<std::string> opener;
    std::optional<std::string> page_instance_id;
    std::string content;  // "url" or "page"
    std::string kind;     // "overlay" or "window"
    std::optional<std::string> role;  // "main", "aside", "float"
    bool url_callback = false;
    bool ephemeral = false;
    friend bool operator==(const SurfaceEntryInfo&, const SurfaceEntryInfo&) = default;
};
// The app's surfaces, by surface id in byte order.
std::vector<SurfaceEntryInfo> list_surface_entries(const OvApp& app);

// Called with (surface id, close reason) for every surface that left the
// graph; installed by the surface script API (null: none).
using SurfaceClosedNotifier = std::function<void(const std::string& surface_id, const std::string& reason)>;
void install_surface_closed_notifier(SurfaceClosedNotifier notifier);

// The primary window's surface state.
std::shared_ptr<SurfaceState> primary_surface_state(const OvApp& app);

// ---- closing ----------------------------------------------------------------------

// Closes a surface the app's map or the graph knows (an unknown one is
// success with nothing done): the platform side, the graph (successor rule
// of close_main_surface), then the map entries of every removed surface in
// whichever running app holds them. Errors: InvalidParameter "surface id must
// not be empty"; SurfaceRoleLocked "root main surface '{id}' cannot be
// closed".
std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id, std::string_view reason);
// Forgets the app's entry and closes the surface in the graph; a blank id or
// the stable root main does nothing.
void close_app_surface_with_reason(OvApp& app, std::string_view surface_id, std::string_view reason);
void close_app_surface_by_user(OvApp& app, std::string_view surface_id);
void close_app_surface_programmatic(OvApp& app, std::string_view surface_id);

// Closes the surface in the graph (close_app_main_surface), clears the
// main-changed flag when the current main changed, publishes.
SurfaceCloseOutcome finish_surface_close(SurfaceState& state, std::string_view surface_id, std::string_view reason);
// Closes the surface in the graph, sets the main-changed flag when the
// current main changed, notifies every removed id.
SurfaceCloseOutcome close_app_main_surface(SurfaceState& state, std::string_view surface_id, std::string_view reason);
SurfaceCloseOutcome close_app_main_surface_by_id(const OvApp& app, std::string_view surface_id,
                                                 std::string_view reason);

// ---- role changes -------------------------------------------------------------------

// Moves the app's own main surface (id = app id) into the side panel, on
// `edge_word`'s edge or the side panel's (right without one). A failure puts
// the placement back. Errors: InvalidParameter "ovapp '{id}' is not open as a
// main", "surface '{id}' is no longer a main"; SurfaceRoleLocked "the stable
// root main surface cannot change role".
std::expected<void, OvAppError> move_main_to_aside(const std::shared_ptr<OvApp>& app,
                                                   std::optional<std::string_view> edge_word);
// The same under the app's move lock; SurfaceConflict "ovapp '{id}' is being
// opened or moved" while it is held.
std::expected<void, OvAppError> move_main_to_aside_guarded(const std::shared_ptr<OvApp>& app,
                                                           std::optional<std::string_view> edge_word);
// Moves the app's aside surface back into the main area. Errors:
// InvalidParameter "ovapp '{id}' is not open as an aside", "surface '{id}' is
// no longer an aside".
std::expected<void, OvAppError> move_aside_to_main(const std::shared_ptr<OvApp>& app);

// ---- focus ------------------------------------------------------------------------

// Makes a main surface current; whether the current main changed.
bool activate_app_main_surface(const OvApp& app, std::string_view surface_id);
void focus_app_surface(const OvApp& app, std::string_view surface_id);
bool clear_app_surface_focus(const OvApp& app);
bool set_focused_layer(const OvApp& app, std::string_view layer_word, bool focus);
bool is_focused_layer(const OvApp& app, std::string_view layer_word);
void set_layer_suppressed(const OvApp& app, std::string_view layer_word, bool suppressed);

// ---- queries ----------------------------------------------------------------------

// Surface visibility: 0 not visible, 1 visible, 2 unknown surface.
inline constexpr std::uint8_t kSurfaceNotVisible = 0;
inline constexpr std::uint8_t kSurfaceVisible = 1;
inline constexpr std::uint8_t kSurfaceUnknown = 2;

bool app_has_surface(const OvApp& app, std::string_view surface_id);
bool is_stable_root_main(const OvApp& app, std::string_view surface_id);
std::uint8_t app_surface_role(const OvApp& app, std::string_view surface_id);
std::optional<SurfaceContent> find_app_surface(const OvApp& app, std::string_view surface_id);
std::uint8_t app_surface_visibility(const OvApp& app, std::string_view surface_id);
std::optional<std::string> declared_native_name(const OvApp& app, std::string_view surface_id);
// The app's surface is not selected by a shown slot of the presentation.
bool app_surface_not_shown(const OvApp& app);
// The first running app whose surface map holds the id.
std::optional<std::string> find_surface_owner_app(std::string_view surface_id);

// ---- layout size state ----------------------------------------------------------------

// What the window host measured for an app's web views: for the app session
// `session_id`, the size in device-independent pixels and the size class
// (0 compact, 1 regular, 2 none).
struct LayoutSizeRecord {
    std::uint64_t session_id = 0;
    double width = 0;
    double height = 0;
    std::uint8_t size_class = 2;
};
using LayoutSizeState = std::map<std::string, LayoutSizeRecord, std::less<>>;
// The process-wide layout size state, locked; the window host writes it, the
// surface script API reads it.
struct LayoutSizeGuard {
    std::unique_lock<std::mutex> lock;
    LayoutSizeState& state;
};
LayoutSizeGuard lock_layout_size_state();

}  // namespace orvane::ovapp
