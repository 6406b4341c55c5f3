#pragma once
// WindowsHostBackend: the one interface through which code that does not own
// windows (the platform surface layer, screenshots, surface web-view navigation,
// the shell runtime, the registries of contract_registries.h) asks the window
// host to dock, show, hide, focus, repaint, measure and close the windows in
// which surfaces and their web views live.
//
// The window host implements it with a stateless object and installs one shared
// instance at start-up, before the host bootstrap runs (install_host_backend).
// Callers reach it through host_backend() or the backend_* forwarders below.
//
// Threads: the installed object is called from any thread (platform threads,
// script workers, the window thread). Operations do their window work on the
// owning window's thread; a caller on another thread must not hold locks the
// window thread needs while it waits.
#include <orvane/windows/web_view_error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::windows {

// A native window handle, opaque and pointer-sized; Null is no window.
enum class WindowHandle : std::uintptr_t { Null = 0 };

// Work to run once on a window's thread. Whoever holds it owns it; a task that
// cannot be posted is released unrun.
using WindowTask = std::move_only_function<void()>;

// Success, or the failure as a WebViewError.
using BackendResult = std::expected<void, WebViewError>;

// What a screenshot of a keyed window captures. Widths and heights below 1 are 0.
struct CaptureTarget {
    std::string key;
    WindowHandle window = WindowHandle::Null;
    // Window rectangle.
    std::int32_t window_left = 0;
    std::int32_t window_top = 0;
    std::int32_t window_width = 0;
    std::int32_t window_height = 0;
    // Content rectangle.
    std::int32_t content_x = 0;
    std::int32_t content_y = 0;
    std::int32_t content_width = 0;
    std::int32_t content_height = 0;
    // The surface is marked shown and its window is visible.
    bool shown = false;
    // Shown, and not covered by another surface; never set without `shown`.
    bool capturable = false;

    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// Content rectangle of a keyed window at its scale (window_geometry_for_key).
// Width and height are never negative.
struct WindowGeometry {
    WindowHandle window = WindowHandle::Null;
    double scale = 1.0;  // 1.0 at 96 DPI
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The current main window's content rectangle in screen coordinates, and its DPI
// (main_window_screen_geometry).
struct ScreenGeometry {
    WindowHandle window = WindowHandle::Null;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t dpi = 96;

    friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};

// One entry of set_surface_items: a text and the small fixed-size value the
// window host stores with it.
struct SurfaceItem {
    std::string text;
    std::uint64_t value = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const SurfaceItem&, const SurfaceItem&) = default;
};

// Parameter kinds used below:
//   webtag      the key of a web view: app id, ":", page path, optionally "#" and
//               an instance number; the window host registers a surface's window
//               under its web view's webtag.
//   surface_id  the id of a surface, such as "ov.aside-panel".
//   key         the key under which the window host registered a host window
//               (the owner of a window group).
//   edge, flag, mode, placement, slide bytes: defined by the surface layer that
//               passes them; the window host interprets them.
//   optional 32-bit sizes are absent when the caller's size is not a finite
//               positive number.
//
// Operations that need the webtag's web view (1 to 3, 8, 9, 28, 29, 31) fail
// with WebView "WebView handler not found for {webtag}" when none is registered.
class WindowsHostBackend {
public:
    virtual ~WindowsHostBackend() = default;

    // 1. Docks the webtag's web view into the main host window beside the anchor
    //    surface, on the edge registered for the anchor (none when none is).
    virtual BackendResult attach_docked_window(std::string_view webtag, std::string_view title,
                                               std::string_view anchor_surface_id) = 0;
    // 2. Docks on `edge` with `width` (the window host chooses when absent). A main
    //    window narrower than 600 logical pixels gets a popup over it instead.
    virtual BackendResult attach_docked_window_sized(std::string_view webtag, std::string_view title,
                                                     std::string_view anchor_surface_id,
                                                     std::uint8_t edge,
                                                     std::optional<std::int32_t> width) = 0;
    // 3. As 2 without a width, and always docked (no narrow-window popup).
    virtual BackendResult attach_docked_window_forced(std::string_view webtag, std::string_view title,
                                                      std::string_view anchor_surface_id,
                                                      std::uint8_t edge) = 0;
    // 4. Presents the window group's main host window registered under `key` and
    //    brings it forward.
    virtual BackendResult present_surface(std::string_view key) = 0;
    // 5. Whether surfaces are shown through 4 rather than 27.
    virtual bool prefers_group_present() = 0;
    // 6. The owner key of the current main host window; none without a usable one.
    virtual std::optional<std::string> main_window_owner_key() = 0;
    // 7. As 4; `text` is released unused.
    virtual BackendResult present_surface_with(std::string_view key, std::string text) = 0;
    // 8. Sizes and places the webtag's window inside its owner's client area
    //    (sizes in logical pixels, fractions of the area), then shows it.
    virtual BackendResult show_floating_window(std::string_view webtag, double width, double height,
                                               double width_fraction, double height_fraction,
                                               std::uint8_t placement) = 0;
    // 9. As 8, inside the window registered under `anchor_key` when given.
    virtual BackendResult show_floating_window_anchored(std::string_view webtag, double width,
                                                        double height, double width_fraction,
                                                        double height_fraction,
                                                        std::uint8_t placement,
                                                        std::optional<std::string_view> anchor_key) = 0;
    // 10. Focuses the web view of the window registered under `key`, on that
    //     window's thread; nothing when no window is registered.
    virtual void focus_webview(std::string_view key) = 0;
    // 11. 10 for the current main window's owner key.
    virtual void focus_main_webview() = 0;
    // 12. Applies the three interaction settings to the webtag's window. Fails with
    //     "failed to configure surface interaction on the window thread".
    virtual BackendResult configure_surface_interaction(std::string_view webtag, bool close_button,
                                                        bool dismiss_on_outside, bool modal) = 0;
    // 13. Resizes the keyed window so its content area has this size. Fails with
    //     "invalid window content size {width}x{height}" when either is below 1.
    virtual BackendResult set_window_content_size(std::string_view key, std::int32_t width,
                                                  std::int32_t height) = 0;
    // 14. Restores the current group main window; success when there is none.
    virtual BackendResult restore_group_main() = 0;
    // 15. Records a native (non-web-view) surface with its texts and flag, marks
    //     it shown and requests a layout pass.
    virtual BackendResult show_native_surface(std::string_view surface_id, std::string_view label,
                                              std::string_view message, std::uint8_t flag) = 0;
    // 16. Marks the surface no longer shown and lays the main window out. Always
    //     succeeds, also for a surface that was never shown.
    virtual BackendResult close_surface(std::string_view surface_id) = 0;
    // 17. Closes the surface that shows the webtag's web view; true when one was closed.
    virtual bool close_webview_surface(std::string_view webtag) = 0;
    // 18. Hides the tray float window; true when one exists.
    virtual bool hide_tray_float() = 0;
    // 19. Places the tray float window at the tray icon and shows it.
    virtual void show_tray_float() = 0;
    // 20. Replaces a native surface's message text and repaints. Always succeeds.
    virtual BackendResult set_native_surface_message(std::string_view surface_id,
                                                     std::string_view message) = 0;
    // 21. Replaces the surface's item list and repaints.
    virtual bool set_surface_items(std::string_view surface_id, std::vector<SurfaceItem> items) = 0;
    // 22. Sets the second flag of a native surface; false when there is none.
    virtual bool set_native_surface_flag(std::string_view surface_id, std::uint8_t flag) = 0;
    // 23. Repaints the area the main window's layout gives the surface. Callers
    //     ignore the answer.
    virtual bool invalidate_surface(std::string_view surface_id) = 0;
    // 24. Whether the surface is shown.
    virtual bool is_surface_shown(std::string_view surface_id) = 0;
    // 25. The keyed window's content rectangle at its scale.
    virtual std::optional<WindowGeometry> window_geometry_for_key(std::string_view key) = 0;
    // 26. What a screenshot of the keyed window captures. Fails with
    //     "no window registered for {key}" or "GetWindowRect failed: {error}".
    virtual std::expected<CaptureTarget, WebViewError> capture_target(std::string_view key) = 0;
    // 27. Presents the webtag's web view as its mini-app's surface in the shell's
    //     main window and sets the title.
    virtual BackendResult show_webview_window(std::string_view webtag, std::string_view title,
                                              std::uint8_t flag) = 0;
    // 28. Shows the webtag's own host window framed, as the main window of a group
    //     keyed by the webtag; sizes its content when a width or height is given.
    virtual BackendResult open_surface_window(std::string_view webtag, std::string_view title,
                                              std::uint8_t mode, std::optional<std::int32_t> width,
                                              std::optional<std::int32_t> height) = 0;
    // 29. As 28; `frameless` gives a frameless popup style instead.
    virtual BackendResult open_surface_window_ex(std::string_view webtag, std::string_view title,
                                                 std::uint8_t mode, std::optional<std::int32_t> width,
                                                 std::optional<std::int32_t> height,
                                                 bool frameless) = 0;
    // 30. As 27 for a web view whose content just changed; a non-zero `slide`
    //     animates the change when the main window is visible.
    virtual BackendResult present_webview_with_slide(std::string_view webtag, std::string_view title,
                                                     std::uint8_t flag, std::uint8_t slide) = 0;
    // 31. Hides the web view and its host window and records the surface hidden.
    virtual BackendResult hide_webview_window(std::string_view webtag) = 0;
    // 32. Requests a layout pass of the window; true when `window` is not Null.
    virtual bool request_layout(WindowHandle window) = 0;
    // 33. The current main window's content rectangle on screen and its DPI.
    virtual std::optional<ScreenGeometry> main_window_screen_geometry() = 0;
    // 34. Posts `task` to the window's thread; true when posted, else the task is
    //     released unrun. A false answer means the task did not and will not run.
    virtual bool post_window_task(WindowHandle window, WindowTask task) = 0;
    // 35. Lays out again the window that hosts the surface.
    virtual void refresh_surface_layout(std::string_view surface_id) = 0;
    // 36. Repaints the main window's top strip and the surface's area. Callers
    //     ignore the answer.
    virtual bool invalidate_surface_chrome(std::string_view surface_id) = 0;
};

// ---------------------------------------------------------------- installation

// Stores `backend` for the rest of the process if none is installed yet.
// Otherwise the new one is released and the warning "Windows host backend is
// already installed; ignoring replacement" is logged; the first stays in force.
// Called once by the window host during the app start, before any caller runs.
// A null backend is ignored and leaves the slot empty.
void install_host_backend(std::shared_ptr<WindowsHostBackend> backend);

// The installed backend, or WebView "Windows host backend is not installed".
// Takes no lock.
std::expected<std::shared_ptr<WindowsHostBackend>, WebViewError> host_backend();

// ---------------------------------------------------------------- forwarders
// Each fetches the backend, then calls the operation. Without a backend the
// result-returning ones give host_backend()'s error; the others fall back as noted.

BackendResult backend_close_surface(std::string_view surface_id);
BackendResult backend_present_surface(std::string_view key);
std::expected<CaptureTarget, WebViewError> backend_capture_target(std::string_view key);
// False without a backend.
bool backend_is_surface_shown(std::string_view surface_id);
BackendResult backend_hide_webview_window(std::string_view webtag);
// Does nothing without a backend.
void backend_invalidate_surface_chrome(std::string_view surface_id);
// Without a backend the task is released unrun and the answer is false.
bool backend_post_window_task(WindowHandle window, WindowTask task);
// False without a backend.
bool backend_close_webview_surface(std::string_view webtag);
BackendResult backend_restore_group_main();
// None without a backend.
std::optional<std::string> backend_main_window_owner_key();
BackendResult backend_attach_docked_window_forced(std::string_view webtag, std::string_view title,
                                                  std::string_view anchor_surface_id,
                                                  std::uint8_t edge);
BackendResult backend_attach_docked_window_sized(std::string_view webtag, std::string_view title,
                                                 std::string_view anchor_surface_id, std::uint8_t edge,
                                                 std::optional<std::int32_t> width);

}  // namespace orvane::windows
