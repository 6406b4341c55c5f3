#pragma once
// The surface window of a composition-hosted web view (class
// "OrvaneWebViewSurface"): a child of its host window that shows the web view's
// pixels (composition_host.h) and takes its input. The engine has no window of
// its own there, so the surface window hands mouse input, focus, drops and
// visibility on to the engine's side of the web view, a SurfaceController.
//
// Threads: everything here runs on the web-view UI thread, which owns the
// surface windows.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/types.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/webview/types.h>

namespace orvane::windows {

inline constexpr std::string_view kSurfaceWindowClass = "OrvaneWebViewSurface";
inline constexpr std::string_view kCompositionLogTarget = "orvane_webview::windows::composition";
// Set when the surface is hidden; when it fires with the window still hidden
// the engine side is made invisible too.
inline constexpr std::uintptr_t kSurfaceHideTimer = 0x4F564853;
inline constexpr std::uint32_t kSurfaceHideDelayMs = 1000;
// The high word of WPARAM that the platform input service puts on the mouse
// messages it posts: such a move does not start leave tracking.
inline constexpr std::uint32_t kSyntheticInputMarker = 0x4F56;

// What a drop brings: its items by MIME type and the operations it allows
// (the engine's mask: 1 copy, 2 link, 16 move).
using DragData = ostrel::winsys::DragData;

enum class DragEventKind : std::uint8_t { Enter, Over, Leave, Drop };

// The engine's side of one web view, as its surface window drives it.
class SurfaceController {
public:
    virtual ~SurfaceController() = default;
    // Mouse input: the message number as the event kind, its virtual keys, its
    // mouse data (wheel delta or X button) and the point in the surface's
    // client pixels.
    virtual webview::UnitResult send_mouse_input(std::uint32_t kind, std::uint32_t virtual_keys,
                                                 std::int32_t mouse_data, ostrel::winsys::Point point) = 0;
    // A touch contact or pen over the surface, in its client pixels.
    virtual webview::UnitResult send_pointer_input(const ostrel::winsys::ContentPointerEvent& event) {
        (void)event;
        return {};
    }
    // Key input of the surface window: WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN,
    // WM_SYSKEYUP (the virtual key) or WM_CHAR (one UTF-16 unit).
    virtual void send_key_input(std::uint32_t message, std::uint32_t code) {
        (void)message;
        (void)code;
    }
    // The input method's text for the page: the text being composed (shown
    // at the caret, not yet the page's; empty ends it) or, `committed`, the
    // text it typed. UTF-8.
    virtual void send_ime_input(std::string_view text, bool committed) {
        (void)text;
        (void)committed;
    }
    // Gives the page the keyboard focus.
    virtual void move_focus() = 0;
    // Whether the engine keeps rendering the page.
    virtual void set_visible(bool visible) = 0;
    // A drag over the surface, at a point in its client pixels, with the MK_*
    // key state.
    virtual webview::UnitResult drag(DragEventKind kind, ostrel::winsys::Point point, const DragData& data,
                                     std::uint32_t key_state) = 0;
    // The cursor the page shows; none while the engine has not said.
    virtual std::optional<ostrel::winsys::CursorId> cursor() { return std::nullopt; }
    // The web view's webtag; empty for none.
    virtual std::string_view webtag() const { return {}; }
};

// The record behind a surface window (its user data), freed with the window.
struct SurfaceInputState {
    std::shared_ptr<SurfaceController> controller;
    std::uint32_t pressed = 0;    // MK_* buttons that went down here and are not up yet
    bool leave_tracking = false;  // a leave notification is asked for
};

// A hidden child window of `parent` at `rect` (the parent's client pixels; a
// negative extent counts as 0). Errors: "RegisterClassW(OrvaneWebViewSurface)
// failed", "CreateWindowExW(surface) failed: {error}".
std::expected<ostrel::winsys::Hwnd, webview::WebViewError> create_surface_window(ostrel::winsys::Hwnd parent,
                                                                                  const ostrel::winsys::Rect& rect);

// Installs the input state (replacing one that was there) and registers the
// surface's drop target (SurfaceDropTarget); a refused registration is logged
// ("RegisterDragDrop failed: {error}") and leaves the surface without drops.
// The target is revoked on WM_DESTROY.
void attach_surface_input(ostrel::winsys::Hwnd surface, std::shared_ptr<SurfaceController> controller);

// The surface of the page `window` draws itself (page_drawn_by): hidden, as
// the window shows the page's pixels, yet the page the person sees there.
std::optional<ostrel::winsys::Hwnd> drawn_page_surface(ostrel::winsys::Hwnd window);
// Keyboard focus follows the pages shown. The page a window's keys go to
// when none of its controls has them: its largest shown surface, else the
// surface of the page it draws itself; none when it shows none.
std::optional<ostrel::winsys::Hwnd> shown_page_surface(ostrel::winsys::Hwnd window);
// A surface just shown takes the focus when no control has it: the focus is
// on its window itself or on a page no longer shown.
void focus_shown_surface(ostrel::winsys::Hwnd surface);
// A surface being hidden with the focus hands it to the page its window still
// shows, else to the window.
void pass_focus_from_hidden(ostrel::winsys::Hwnd surface);

ostrel::winsys::LResult surface_window_proc(ostrel::winsys::Hwnd hwnd, std::uint32_t msg, ostrel::winsys::WParam w,
                                            ostrel::winsys::LParam l);

// A drop target over a surface window: screen points become the surface's
// client points and go to the controller. Each call answers whether the
// controller took it.
class SurfaceDropTarget final : public ostrel::winsys::DropTarget {
public:
    SurfaceDropTarget(ostrel::winsys::Hwnd surface, std::shared_ptr<SurfaceController> controller)
        : surface_(surface), controller_(std::move(controller)) {}
    bool drag_enter(const DragData& data, std::uint32_t key_state, ostrel::winsys::Point screen) override;
    bool drag_over(std::uint32_t key_state, ostrel::winsys::Point screen) override;
    bool drag_leave() override;
    bool drop(const DragData& data, std::uint32_t key_state, ostrel::winsys::Point screen) override;

private:
    ostrel::winsys::Hwnd surface_;
    std::shared_ptr<SurfaceController> controller_;
    DragData entered_;  // what the drag brought in, for the moves over the surface
};

}  // namespace orvane::windows
