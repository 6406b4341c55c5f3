/*
 * Drives the child window that stands between the window system and an engine that has no window
 * of its own there. The window's user data holds one SurfaceInputState, set by
 * attach_surface_input and freed on WM_NCDESTROY; in between, surface_window_proc reads it to turn
 * messages into SurfaceController calls. Drops take a second path, through a SurfaceDropTarget
 * that shares the same controller. Create the window first, then attach input; until then the
 * procedure finds no state and forwards nothing. The focus helpers keep the keyboard on a page
 * that is shown.
 */
#include "composition/composition_surface.h"

#include <atomic>

#include <fmt/format.h>

#include <ostrel/winsys/edit.h>

#include "host/host_window.h"
#include "host/shortcuts.h"
#include "orvane/log/logging.h"
#include "surfaces/surface_buttons.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Null before attach_surface_input and after WM_NCDESTROY, so callers test it. Use it on surface
// windows only: another class may keep something else in its user data.
SurfaceInputState* input_state(ws::Hwnd hwnd) { return reinterpret_cast<SurfaceInputState*>(ws::user_data(hwnd)); }

bool register_surface_class() {
    // A failed registration is not tried again.
    static std::atomic<bool> failed{false};
    if (failed.load()) return false;
    if (ws::class_registered(kSurfaceWindowClass)) return true;
    auto registered = ws::register_class({std::string(kSurfaceWindowClass), ws::CS_VREDRAW | ws::CS_HREDRAW | ws::CS_DBLCLKS,
                                          &surface_window_proc, std::nullopt, ws::CursorId::Arrow});
    // ClassExists counts as success: the class may have been registered between the check above
    // and this call.
    if (!registered && registered.error() != ws::Error::ClassExists) failed.store(true);
    return !failed.load();
}

// The MK_* bit a button message stands for, or 0. X buttons share one message and are told apart
// by the high word of WPARAM: 1 is the first, 2 the second, so 0x20000 tests for the second.
std::uint32_t button_bit(std::uint32_t msg, ws::WParam w) {
    switch (msg) {
    case ws::WM_LBUTTONDOWN:
    case ws::WM_LBUTTONUP: return ws::MK_LBUTTON;
    case ws::WM_RBUTTONDOWN:
    case ws::WM_RBUTTONUP: return ws::MK_RBUTTON;
    case ws::WM_MBUTTONDOWN:
    case ws::WM_MBUTTONUP: return ws::MK_MBUTTON;
    case ws::WM_XBUTTONDOWN:
    case ws::WM_XBUTTONUP: return (w & 0x20000) ? ws::MK_XBUTTON2 : ws::MK_XBUTTON1;
    default: return 0;
    }
}

bool is_button_down(std::uint32_t msg) {
    return msg == ws::WM_LBUTTONDOWN || msg == ws::WM_RBUTTONDOWN || msg == ws::WM_MBUTTONDOWN ||
           msg == ws::WM_XBUTTONDOWN;
}

bool is_button_up(std::uint32_t msg) {
    return msg == ws::WM_LBUTTONUP || msg == ws::WM_RBUTTONUP || msg == ws::WM_MBUTTONUP || msg == ws::WM_XBUTTONUP;
}

// Decodes the message, updates the button and leave state, then moves focus and capture, and sends
// the input last, so a press reaches a page that was already given the focus.
ws::LResult forward_mouse(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    std::uint32_t keys = 0;
    std::int32_t data = 0;
    ws::Point point{};
    // A leave message carries no keys or point, so zeros go to the controller.
    if (msg != ws::WM_MOUSELEAVE) {
        keys = ws::low_word(w);
        point = {ws::lparam_x(l), ws::lparam_y(l)};
        if (msg == ws::WM_MOUSEWHEEL || msg == ws::WM_MOUSEHWHEEL) {
            point = ws::screen_to_client(hwnd, point);  // wheel messages carry a screen point
            // Signed, as the wheel turns both ways: a high word of 0xFF88 is -120.
            data = ws::high_word_signed(w);
        } else if (msg >= ws::WM_XBUTTONDOWN && msg <= ws::WM_XBUTTONDBLCLK) {
            // For example, WPARAM 0x00020040 gives keys 0x40 and data 2, the second X button.
            data = std::int32_t((w >> 16) & 0xFFFF);
        }
    }
    auto* state = input_state(hwnd);
    if (!state) return ws::def_window_proc(hwnd, msg, w, l);

    bool focus = false, take_capture = false, release = false;
    if (msg <= ws::WM_XBUTTONUP) {
        const std::uint32_t bit = button_bit(msg, w);
        if (is_button_down(msg)) {
            focus = true;
            // Read before the bit is added, so only the first button down takes capture and the
            // last one up releases it. Left down, right down, left up, right up takes `pressed`
            // through 1, 3, 2 and 0.
            take_capture = state->pressed == 0;
            state->pressed |= bit;
        } else if (is_button_up(msg)) {
            state->pressed &= ~bit;
            release = state->pressed == 0;
        } else if (msg == ws::WM_MOUSEMOVE && !state->leave_tracking &&
                   std::uint32_t((w >> 16) & 0xFFFF) != kSyntheticInputMarker) {
            state->leave_tracking = ws::track_mouse_event(hwnd, ws::TME_LEAVE);
        }
    }
    // A leave request is used up once it fires; the next real move has to ask again.
    if (msg == ws::WM_MOUSELEAVE) state->leave_tracking = false;
    // A press anywhere but in a float dismisses the floats an outside tap closes.
    if (focus) (void)dismiss_floats_outside(to_handle(hwnd));
    if (focus) ws::set_focus(hwnd);
    if (take_capture) ws::set_capture(hwnd);
    // Releasing capture sends WM_CAPTURECHANGED back into this window. `pressed` is already 0 by
    // then, so that handler sends the page no extra leave.
    if (release) ws::release_capture();

    // The state may be gone now (focus and capture changes run procedures).
    if (auto* s = input_state(hwnd); s && s->controller) {
        if (auto sent = s->controller->send_mouse_input(msg, keys, data, point); !sent)
            log::debug(kCompositionLogTarget, "SendMouseInput({:#x}) failed: {}", msg, to_string(sent.error()));
    }
    return 0;
}

bool is_surface(ws::Hwnd hwnd) { return ws::class_name(hwnd) == kSurfaceWindowClass; }

// Skips a hidden window with everything under it, and does not look for further surfaces inside a
// surface.
void collect_shown_surfaces(ws::Hwnd parent, std::vector<ws::Hwnd>& out) {
    for (const ws::Hwnd child : ws::children(parent)) {
        if (!ws::is_window_visible(child)) continue;
        if (is_surface(child)) out.push_back(child);
        else collect_shown_surfaces(child, out);
    }
}

// The surface shows its page to the person: shown itself, or drawn by its window.
bool page_shown(ws::Hwnd surface) {
    return ws::is_window_visible(surface) || drawn_page_surface(ws::parent(surface)) == surface;
}

}  // namespace

std::optional<ws::Hwnd> drawn_page_surface(ws::Hwnd window) {
    const auto webtag = page_drawn_by(window);
    if (!webtag) return std::nullopt;
    for (const ws::Hwnd child : ws::children(window)) {
        // The class check must come first, since input_state casts the user data without checking
        // it.
        if (!is_surface(child)) continue;
        if (auto* state = input_state(child); state && state->controller && state->controller->webtag() == *webtag)
            return child;
    }
    return std::nullopt;
}

std::optional<ws::Hwnd> shown_page_surface(ws::Hwnd window) {
    std::vector<ws::Hwnd> shown;
    collect_shown_surfaces(window, shown);
    std::optional<ws::Hwnd> largest;
    // Starting at -1 lets a surface of zero area still count as shown. On equal areas the first
    // one found stays.
    std::int64_t largest_area = -1;
    for (const ws::Hwnd surface : shown) {
        const auto r = ws::window_rect(surface);
        // Widened before multiplying, so a large width times height cannot overflow 32 bits.
        const std::int64_t area = std::int64_t(r.width()) * r.height();
        if (area > largest_area) largest = surface, largest_area = area;
    }
    return largest ? largest : drawn_page_surface(window);
}

void focus_shown_surface(ws::Hwnd surface) {
    const ws::Hwnd focused = ws::focus();
    const ws::Hwnd window = ws::root(surface);
    // Leaves the focus alone when there is none, when it is already here, or when it belongs to
    // another top-level window.
    if (focused == ws::Hwnd::Null || focused == surface || ws::root(focused) != window) return;
    // The window itself may hold the focus on behalf of a native panel, which then keeps it.
    const bool free = focused == window ? !native_panel_has_focus() : is_surface(focused) && !ws::is_window_visible(focused);
    if (free && ws::is_window_visible(surface)) (void)ws::set_focus(surface);
}

// Call it once the surface no longer counts as visible: the search below takes visible surfaces
// and could otherwise pick this same one.
void pass_focus_from_hidden(ws::Hwnd surface) {
    if (ws::focus() != surface) return;
    const ws::Hwnd window = ws::root(surface);
    const auto next = shown_page_surface(window);
    (void)ws::set_focus(next ? *next : window);
}

std::expected<ws::Hwnd, webview::WebViewError> create_surface_window(ws::Hwnd parent, const ws::Rect& rect) {
    if (!register_surface_class())
        return std::unexpected(webview::WebViewError::web_view("RegisterClassW(OrvaneWebViewSurface) failed"));
    ws::CreateParams params;
    params.class_name = std::string(kSurfaceWindowClass);
    // No redirection bitmap is allocated: the pixels come from composition, not from painting into
    // the window.
    params.ex_style = ws::WS_EX_NOREDIRECTIONBITMAP;
    // Without WS_VISIBLE the window starts hidden.
    params.style = ws::WS_CHILD | ws::WS_CLIPSIBLINGS;
    params.x = rect.left;
    params.y = rect.top;
    params.width = std::max(0, rect.right - rect.left);
    params.height = std::max(0, rect.bottom - rect.top);
    params.parent = parent;
    auto hwnd = ws::create_window(params);
    if (!hwnd)
        return std::unexpected(webview::WebViewError::web_view(
            fmt::format("CreateWindowExW(surface) failed: {}", ws::to_string(hwnd.error()))));
    return *hwnd;
}

void attach_surface_input(ws::Hwnd surface, std::shared_ptr<SurfaceController> controller) {
    auto state = std::make_unique<SurfaceInputState>();
    state->controller = std::move(controller);
    const auto raw = reinterpret_cast<std::uintptr_t>(state.get());
    // Holds the replaced state until the function ends. The old drop target keeps its own share of
    // the controller, so it stays usable until it is revoked below.
    std::unique_ptr<SurfaceInputState> old(reinterpret_cast<SurfaceInputState*>(ws::set_user_data(surface, raw)));
    if (ws::user_data(surface) != raw) return;  // no such window: the state goes with `state`
    // The window owns the state now (freed on WM_NCDESTROY).
    auto target = std::make_shared<SurfaceDropTarget>(surface, state.release()->controller);
    (void)ws::revoke_drag_drop(surface);
    // A window takes one drop target at a time, so the old one has to be revoked before this call.
    if (auto registered = ws::register_drag_drop(surface, std::move(target)); !registered)
        log::warn(kCompositionLogTarget, "RegisterDragDrop failed: {}", ws::to_string(registered.error()));
}

ws::LResult surface_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_DESTROY:
        (void)ws::revoke_drag_drop(hwnd);
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_SETFOCUS:
        // Keyboard focus on the surface is passed on to the page, so set_focus on a surface is
        // enough to focus its page.
        if (auto* state = input_state(hwnd); state && state->controller) state->controller->move_focus();
        return 0;
    case ws::WM_KEYDOWN:
    case ws::WM_KEYUP:
    case ws::WM_SYSKEYDOWN:
    case ws::WM_SYSKEYUP:
    case ws::WM_CHAR:
        // A page no longer shown never gets keys: they were typed for what is shown.
        if (!page_shown(hwnd)) {
            // The key itself is dropped; later ones go to the window that now has the focus.
            pass_focus_from_hidden(hwnd);
            return 0;
        }
        if (auto* state = input_state(hwnd); state && state->controller)
            state->controller->send_key_input(msg, std::uint32_t(w));
        return 0;
    // Not passed to the default procedure, which would open the system's own composition window;
    // the page shows the text instead.
    case ws::WM_IME_STARTCOMPOSITION:
        return 0;
    case ws::WM_IME_ENDCOMPOSITION:
    case ws::WM_IME_COMPOSITION: {
        if (!page_shown(hwnd)) return 0;
        auto* state = input_state(hwnd);
        if (!state || !state->controller) return 0;
        // WPARAM is read here as a pointer to the text. The end message has none, so it sends an
        // empty, uncommitted text, which ends the composition.
        const char* text = msg == ws::WM_IME_COMPOSITION ? reinterpret_cast<const char*>(w) : nullptr;
        const bool committed = msg == ws::WM_IME_COMPOSITION && (l & ws::GCS_RESULTSTR) != 0;
        // A change with neither result nor composition text, such as a caret move, has nothing to
        // send. With both flags set, the text goes out as committed.
        if (msg == ws::WM_IME_COMPOSITION && !committed && (l & ws::GCS_COMPSTR) == 0) return 0;
        state->controller->send_ime_input(text ? std::string_view(text) : std::string_view(), committed);
        return 0;
    }
    case ws::WM_POINTERDOWN:
    case ws::WM_POINTERUPDATE:
    case ws::WM_POINTERUP: {
        // Touch and pen reach the page with their own type, as they would
        // over a layer that takes its input itself.
        const std::uint32_t id = ws::low_word(w);
        const auto info = ws::pointer_info(id);
        // Mouse pointers are left to the mouse messages, which forward_mouse handles.
        if (!info || info->type == ws::PointerType::Mouse) return 0;
        using E = ws::ContentPointerEvent;
        // Done before the state is read, because a focus change runs window procedures.
        if (msg == ws::WM_POINTERDOWN && ws::focus() != hwnd) ws::set_focus(hwnd);
        if (auto* state = input_state(hwnd); state && state->controller) {
            const auto event = ws::touch_or_pen_event(
                info->type == ws::PointerType::Touch ? E::Pointer::Touch : E::Pointer::Pen,
                msg == ws::WM_POINTERDOWN ? E::Kind::Down : msg == ws::WM_POINTERUP ? E::Kind::Up : E::Kind::Move,
                id, info->pressure, ws::screen_to_client(hwnd, {ws::lparam_x(l), ws::lparam_y(l)}));
            if (auto sent = state->controller->send_pointer_input(event); !sent)
                log::debug(kCompositionLogTarget, "SendPointerInput({:#x}) failed: {}", msg, to_string(sent.error()));
        }
        return 0;
    }
    case ws::WM_NCHITTEST: {
        // The page reaches the host window's edges; its resize border stays the host's.
        const ws::Hwnd host = ws::root(hwnd);
        if (host != hwnd && host != ws::Hwnd::Null) {
            const auto hit = ws::send_message(host, msg, w, l);
            // The codes from HTLEFT to HTBOTTOMRIGHT are the eight resize borders. HTTRANSPARENT
            // passes the hit to the window beneath, so the host can be resized where the surface
            // covers its edge.
            if (hit >= ws::HTLEFT && hit <= ws::HTBOTTOMRIGHT) return ws::HTTRANSPARENT;
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    }
    // Reports the background as erased, so nothing is painted over the page.
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_SETCURSOR:
        if (ws::low_word(std::uintptr_t(l)) == std::uint32_t(ws::HTCLIENT)) {
            if (auto* state = input_state(hwnd); state && state->controller) {
                // With no cursor from the engine yet, the default procedure below sets one.
                if (auto cursor = state->controller->cursor()) {
                    ws::set_cursor(*cursor);
                    return 1;
                }
            }
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_NCDESTROY: {
        std::unique_ptr<SurfaceInputState> state(input_state(hwnd));
        // Cleared before the default procedure runs, so a message arriving during it finds no
        // state; the state is freed on return.
        ws::set_user_data(hwnd, 0);
        return ws::def_window_proc(hwnd, msg, w, l);
    }
    case ws::WM_TIMER:
        if (w != kSurfaceHideTimer) return ws::def_window_proc(hwnd, msg, w, l);
        // The timer repeats until killed, and one firing is enough. A surface shown again before
        // it fires stays visible to the engine.
        ws::kill_timer(hwnd, kSurfaceHideTimer);
        if (auto* state = input_state(hwnd); state && state->controller && !ws::is_window_visible(hwnd))
            state->controller->set_visible(false);
        return 0;
    case ws::WM_CAPTURECHANGED:
        if (auto* state = input_state(hwnd)) {
            // Buttons still down mean capture was lost in mid-press and their release may go
            // elsewhere. The record is cleared and the page is told the mouse left.
            const bool had_buttons = state->pressed != 0;
            state->pressed = 0;
            state->leave_tracking = false;
            if (had_buttons && state->controller)
                (void)state->controller->send_mouse_input(ws::WM_MOUSELEAVE, 0, 0, {0, 0});
        }
        return 0;
    default:
        // WM_MOUSELEAVE lies outside the numeric range of the other mouse messages, so it is
        // tested by itself.
        if ((msg >= ws::WM_MOUSEMOVE && msg <= ws::WM_MOUSEHWHEEL) || msg == ws::WM_MOUSELEAVE)
            return forward_mouse(hwnd, msg, w, l);
        return ws::def_window_proc(hwnd, msg, w, l);
    }
}

bool SurfaceDropTarget::drag_enter(const DragData& data, std::uint32_t key_state, ws::Point screen) {
    // Kept because later moves and the leave bring no data of their own.
    entered_ = data;
    return controller_->drag(DragEventKind::Enter, ws::screen_to_client(surface_, screen), entered_, key_state)
        .has_value();
}

bool SurfaceDropTarget::drag_over(std::uint32_t key_state, ws::Point screen) {
    return controller_->drag(DragEventKind::Over, ws::screen_to_client(surface_, screen), entered_, key_state)
        .has_value();
}

bool SurfaceDropTarget::drag_leave() {
    const bool sent = controller_->drag(DragEventKind::Leave, {0, 0}, entered_, 0).has_value();
    // Cleared only after the leave event, which still passes the data on.
    entered_ = {};
    return sent;
}

// Uses the data handed over with the drop, not the copy kept from the enter.
bool SurfaceDropTarget::drop(const DragData& data, std::uint32_t key_state, ws::Point screen) {
    entered_ = {};
    return controller_->drag(DragEventKind::Drop, ws::screen_to_client(surface_, screen), data, key_state).has_value();
}

}  // namespace orvane::windows
