#pragma once
// WindowsHostBackend: the one interface through which code that does not own
// windows (the platform surface layer, screenshots, surface web-view navigation,
// the shell runtime, the registries of contract_registries.h) asks the window
// host to present, hide, focus, repaint, measure and close the windows in
// which surfaces and their web views live. Its 36 operations keep this order.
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

#include <array>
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

// The window's background laid over what a host window showed, until a new
// surface there has drawn: the window and the overlay that covers it.
struct FirstFrameCover {
    WindowHandle window = WindowHandle::Null;
    WindowHandle overlay = WindowHandle::Null;
    bool operator==(const FirstFrameCover&) const = default;
};

// A window's surface, as the window list and screenshots see it
// (surface_window_info). Widths and heights below 1 are 0.
struct SurfaceWindowInfo {
    std::string webtag;
    WindowHandle window = WindowHandle::Null;
    // Top-left, top-right, bottom-right, bottom-left, in device pixels; zero
    // unless the web view asks for decorated corners.
    std::array<std::int32_t, 4> corner_radii{};
    // Window rectangle in screen pixels.
    std::int32_t window_left = 0;
    std::int32_t window_top = 0;
    std::int32_t window_width = 0;
    std::int32_t window_height = 0;
    // The surface's rectangle in the window's client area.
    std::int32_t surface_left = 0;
    std::int32_t surface_top = 0;
    std::int32_t surface_width = 0;
    std::int32_t surface_height = 0;
    // The surface is marked shown and its window is visible.
    bool shown = false;
    // Shown, and not covered by another surface; never set without `shown`.
    bool active = false;

    friend bool operator==(const SurfaceWindowInfo&, const SurfaceWindowInfo&) = default;
};

// A surface's rectangle in its window's client area at the window's scale
// (surface_geometry). Width and height are never negative.
struct SurfaceGeometry {
    WindowHandle window = WindowHandle::Null;
    double scale = 1.0;  // 1.0 at 96 DPI
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const SurfaceGeometry&, const SurfaceGeometry&) = default;
};

// The current surface's rectangle in screen pixels, and its window's DPI
// (current_surface_screen_geometry).
struct ScreenSurfaceGeometry {
    WindowHandle window = WindowHandle::Null;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t dpi = 96;

    friend bool operator==(const ScreenSurfaceGeometry&, const ScreenSurfaceGeometry&) = default;
};

// One entry of a native panel's item list (set_native_panel_items): a text and
// the small fixed-size value the window host stores with it.
struct NativePanelItem {
    std::string text;
    std::uint64_t value = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const NativePanelItem&, const NativePanelItem&) = default;
};

// Where a floating surface sits in its area: 0 centre, 1 bottom, 2 left,
// 3 right, 4 top; any other value acts as centre.
using FloatPlacement = std::uint8_t;

// Parameter kinds used below:
//   webtag      the key of a web view: app id, ":", page path, optionally "#" and
//               an instance number; the window host registers a surface's window
//               under its web view's webtag.
//   surface_id  the id of a surface, such as "ov.aside-panel".
//   item_id     the id of a chrome item (a surface id for surfaces the chrome lays out).
//   edge        the edge code of a presented surface, as the shell runtime and
//               the host configuration give it.
//   preferred sizes are unsigned logical pixels, 0 for none; optional 32-bit
//               sizes are absent when the caller's size is not given.
//
// Operations that need the webtag's web view (1 to 3, 8, 9, 27 to 31) fail with
// WebView "WebView handler not found for {webtag}" when none is live.
class WindowsHostBackend {
public:
    virtual ~WindowsHostBackend() = default;

    // 1. Presents the webtag's web view as the surface `surface_id` of the
    //    current host window, on the edge the shell or the host configuration
    //    records for that surface (edge 1 when neither does).
    virtual BackendResult present_declared_surface(std::string_view webtag, std::string_view title,
                                                   std::string_view surface_id) = 0;
    // 2. As 1 with the caller's edge and preferred size. A current host window
    //    narrower than 600 logical pixels is covered by the surface instead.
    virtual BackendResult present_surface_with_edge(std::string_view webtag, std::string_view title,
                                                    std::string_view surface_id, std::uint8_t edge,
                                                    std::uint32_t preferred_width,
                                                    std::uint32_t preferred_height) = 0;
    // 3. As 2 without a preferred size, as an overlay surface (the aside panel);
    //    never covers the window.
    virtual BackendResult present_aside_surface(std::string_view webtag, std::string_view title,
                                                std::string_view surface_id, std::uint8_t edge) = 0;
    // 4. The shell's group-main presentation of the webtag.
    virtual BackendResult present_group_main(std::string_view webtag) = 0;
    // 5. Always false.
    virtual bool group_main_preferred() = 0;
    // 6. The owner key of the current host window; none without one or its key.
    virtual std::optional<std::string> main_window_owner_key() = 0;
    // 7. Exactly 4; `discarded` has no effect.
    virtual BackendResult present_group_main_for(std::string_view webtag, std::string discarded) = 0;
    // 8. Shows the webtag's window floating over the current host window (sizes
    //    in logical pixels, fractions of the area; not positive and finite = not given).
    virtual BackendResult present_float_surface(std::string_view webtag, double width, double height,
                                                double width_fraction, double height_fraction,
                                                FloatPlacement placement) = 0;
    // 9. As 8, inside the chrome item `anchor_item_id` when given.
    virtual BackendResult present_anchored_float_surface(std::string_view webtag, double width, double height,
                                                         double width_fraction, double height_fraction,
                                                         FloatPlacement placement,
                                                         std::optional<std::string_view> anchor_item_id) = 0;
    // 10. Focuses the web view of the window registered for the webtag, on that
    //     window's thread; nothing when no window is registered.
    virtual void focus_surface_webview(std::string_view webtag) = 0;
    // 11. 10 for the owner key of the current host window.
    virtual void focus_main_window_webview() = 0;
    // 12. Close button, dismissal on an outside click and modality of the
    //     webtag's surface. Fails with "failed to configure surface interaction
    //     on the window thread".
    virtual BackendResult configure_surface_interaction(std::string_view webtag, bool close_button,
                                                        bool dismiss_on_outside, bool modal) = 0;
    // 13. Resizes the webtag's window so its surface has this logical size. Fails
    //     with "invalid window content size {width}x{height}" when either is below 1.
    virtual BackendResult resize_surface_content(std::string_view webtag, std::int32_t width,
                                                 std::int32_t height) = 0;
    // 14. The group-main restore of the current host window; success without one.
    virtual BackendResult restore_main_group() = 0;
    // 15. Records a native (non-web-view) surface with its title, message text
    //     and kind, attaches and focuses it, and lays the window out.
    virtual BackendResult register_native_surface(std::string_view surface_id, std::string_view title,
                                                  std::string_view message, std::uint8_t kind) = 0;
    // 16. Detaches the surface and lays the current host window out. Always
    //     succeeds, also for a surface that was never open.
    virtual BackendResult close_surface(std::string_view surface_id) = 0;
    // 17. Forgets the presented surface that shows the webtag; true when there was one.
    virtual bool forget_surface_placement(std::string_view webtag) = 0;
    // 18. Hides the tray popup window; true when one exists.
    virtual bool hide_tray_popup() = 0;
    // 19. Places the tray popup window at the tray icon and shows it; true when
    //     the showing was posted.
    virtual bool show_tray_popup() = 0;
    // 20. Replaces a native surface's message text and repaints. Always succeeds.
    virtual BackendResult set_native_surface_text(std::string_view surface_id, std::string_view text) = 0;
    // 21. Replaces the native panel's item list and repaints; false (the list
    //     dropped) when the table is unusable.
    virtual bool set_native_panel_items(std::string_view surface_id, std::vector<NativePanelItem> items) = 0;
    // 22. Whether content below the surface stays visible; false when no
    //     presented surface has that id.
    virtual bool set_surface_keeps_below_visible(std::string_view surface_id, bool keeps_below_visible) = 0;
    // 23. Repaints the chrome item (the whole current host window when no item
    //     has that id); false without a current host window.
    virtual bool repaint_chrome_item(std::string_view item_id) = 0;
    // 24. Whether the surface is attached (open).
    virtual bool is_surface_open(std::string_view surface_id) = 0;
    // 25. The surface's rectangle in the window registered for the webtag.
    virtual std::optional<SurfaceGeometry> surface_geometry(std::string_view webtag) = 0;
    // 26. The window and surface of the webtag. Fails with "no window registered
    //     for {webtag}" or "GetWindowRect failed: {error}".
    virtual std::expected<SurfaceWindowInfo, WebViewError> surface_window_info(std::string_view webtag) = 0;
    // 27. Presents the webtag's web view in a host window and sets the title.
    virtual BackendResult present_in_host_window(std::string_view webtag, std::string_view title,
                                                 bool activate) = 0;
    // 28. Shows the webtag's own window framed, standalone; sizes its surface
    //     when a width or height is given.
    virtual BackendResult present_standalone_window(std::string_view webtag, std::string_view title,
                                                    bool activate, std::optional<std::int32_t> width,
                                                    std::optional<std::int32_t> height) = 0;
    // 29. As 28; `frameless` gives the frameless style instead.
    virtual BackendResult present_standalone_window_styled(std::string_view webtag, std::string_view title,
                                                           bool activate, std::optional<std::int32_t> width,
                                                           std::optional<std::int32_t> height,
                                                           bool frameless) = 0;
    // 30. As 27 for a page change; slide direction 1 or 2 animates it, 0 does not.
    virtual BackendResult navigate_with_slide(std::string_view webtag, std::string_view title, bool activate,
                                              std::uint8_t slide_direction) = 0;
    // 31. Hides the webtag's surface (or its own window) and records it hidden.
    virtual BackendResult hide_surface_window(std::string_view webtag) = 0;
    // 32. Asks the window for a layout pass; false (nothing asked) without a window.
    virtual bool relayout_window(std::optional<WindowHandle> window) = 0;
    // 33. The current surface's rectangle on screen and its window's DPI.
    virtual std::optional<ScreenSurfaceGeometry> current_surface_screen_geometry() = 0;
    // 34. Posts `task` to the window's thread; true when posted, else the task is
    //     released unrun. A false answer means the task did not and will not run.
    virtual bool post_to_window_thread(WindowHandle window, WindowTask task) = 0;
    // 35. Lays out again the window registered for the webtag.
    virtual void layout_surface_window(std::string_view webtag) = 0;
    // 36. Repaints the current host window's header band and the chrome item.
    //     Callers ignore the answer.
    virtual bool repaint_surface_header(std::string_view item_id) = 0;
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
BackendResult backend_present_group_main(std::string_view webtag);
std::expected<SurfaceWindowInfo, WebViewError> backend_surface_window_info(std::string_view webtag);
// False without a backend.
bool backend_is_surface_open(std::string_view surface_id);
BackendResult backend_hide_surface_window(std::string_view webtag);
// Does nothing without a backend.
void backend_repaint_surface_header(std::string_view item_id);
// Without a backend the task is released unrun and the answer is false.
bool backend_post_to_window_thread(WindowHandle window, WindowTask task);
// False without a backend.
bool backend_forget_surface_placement(std::string_view webtag);
BackendResult backend_restore_main_group();
// None without a backend.
std::optional<std::string> backend_main_window_owner_key();
BackendResult backend_present_aside_surface(std::string_view webtag, std::string_view title,
                                            std::string_view surface_id, std::uint8_t edge);
BackendResult backend_present_surface_with_edge(std::string_view webtag, std::string_view title,
                                                std::string_view surface_id, std::uint8_t edge,
                                                std::uint32_t preferred_width, std::uint32_t preferred_height);

}  // namespace orvane::windows
