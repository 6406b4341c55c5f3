/*
 * Runs the popup window that shows a collapsed sidebar over its host window, from opening to
 * destruction. The state sits in one SidebarPeek record per host: a handler looks up its copy by
 * host or by peek window, changes it and stores it back, so a change that isn't stored is lost.
 * Opening registers the record and starts a timer, whose tick ends the slide and closes the peek
 * after the pointer leaves or a button goes down outside. A layout pass carries the state into a
 * fresh snapshot or closes the peek. Closing removes the record first, so later messages find
 * nothing to act on.
 */
#include "chrome_ui/sidebar_peek_window.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_gestures.h"
#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "host/host_window.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_peek.h"
#include "orvane/windows/chrome/support.h"
#include "chrome_ui/shortcut_actions.h"
#include "host/shortcuts.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;
using chrome::SidebarPeek;
using namespace std::chrono_literals;

// With a 16 ms tick this is about ten painted steps before peek_tick clears the animating flag.
constexpr auto kPeekSlideTime = 160ms;
// Counted from the first tick that finds the pointer outside; coming back inside resets it.
constexpr auto kPeekLeaveGrace = 250ms;
constexpr std::uint8_t kExpandSidebarText = 150;
constexpr std::uint8_t kPeekButtonLeft = 0;
constexpr std::uint8_t kPeekButtonRight = 1;
// Differs from both real buttons, so a release without a press in the peek matches nothing in
// peek_button_up.
constexpr std::uint8_t kPeekButtonNone = 2;

// Taken from the winsys clock; opened_at and left_at are compared with later readings of the same
// clock.
std::chrono::steady_clock::time_point peek_now() { return ws::current_clock()->now(); }

// What the window host knows of a host window's sidebar, at the current DPI scope.
std::optional<chrome::PeekHostFacts> peek_host_facts(Hwnd host) {
    // The facts fill up in stages: a dead window gives none, while a missing layout snapshot or
    // model still returns what was learned so far, with the later fields unset.
    if (!ws::is_window(host)) return std::nullopt;
    chrome::PeekHostFacts facts;
    facts.visible = ws::is_window_visible(host);
    facts.minimized = ws::is_iconic(host);
    facts.owner_known = window_owner_key(to_handle(host)).has_value();
    const auto snapshot = build_layout_snapshot(host);
    if (!snapshot) return facts;
    facts.client = snapshot->client;
    const auto frame = chrome_frame_of(*snapshot);
    const auto model = chrome::frame_model(frame);
    if (!model) return facts;
    facts.model = model->sidebar;
    facts.footer_actions = model->footer_actions;
    const auto layout = chrome::frame_chrome_layout(frame, *model);
    // A sidebar laid out as a bottom bar leaves this field empty, which makes the toggle zone and
    // the sidebar key treat the host as having no side column.
    if (layout.sidebar && !layout.bottom_bar) facts.sidebar = layout.sidebar;
    return facts;
}

// The collapsed side column's toggle button of the host, in client pixels.
std::optional<ws::Rect> collapsed_toggle_rect(Hwnd host) {
    const auto facts = peek_host_facts(host);
    if (!facts || !facts->model || !facts->sidebar) return std::nullopt;
    const auto& m = *facts->model;
    // Edge 0 means the sidebar sits on neither side; an expanded sidebar has no peek zone either.
    if (m.edge == 0 || !m.enabled || !chrome::is_collapsed(m)) return std::nullopt;
    return chrome::toggle_rect(*facts->sidebar);
}

// The origin is the peek's window rectangle moved to screen coordinates, so its corner converts
// between window and screen points.
ws::Point peek_origin(const SidebarPeek& peek) { return {peek.origin.left, peek.origin.top}; }

// The peek's hit at a screen point.
chrome::FrameHit peek_hit_at_screen(const SidebarPeek& peek, ws::Point screen) {
    // The hit test wants window coordinates: with the origin at (100, 50), the screen point (130,
    // 80) becomes (30, 30).
    const ws::Point o = peek_origin(peek);
    return chrome::peek_hit_test(peek, screen.x - o.x, screen.y - o.y);
}

// A popup still waiting to open is cancelled in any case, but a shown one is closed just when the
// peek asked for it, so that other popups of the host stay.
void hide_peek_popup(Hwnd host, bool tooltip_shown) {
    cancel_tabbar_popup_open(host);
    if (tooltip_shown) close_tabbar_popup(host);
}

bool register_peek_class() {
    // The lock keeps two threads from registering the class at the same time; the failed flag is
    // guarded by it too.
    static std::mutex lock;
    static bool failed = false;
    std::lock_guard guard(lock);
    if (failed) return false;
    if (ws::class_registered(kPeekWindowClass)) return true;
    auto registered =
        ws::register_class({std::string(kPeekWindowClass), 0, peek_window_proc, std::nullopt, ws::CursorId::Arrow});
    if (!registered) {
        // A failure is final for the process: later openings skip the attempt, and the error is
        // logged once.
        failed = true;
        log::error(kPeekWindowTarget, "sidebar peek class registration failed: {}", ws::to_string(registered.error()));
        return false;
    }
    return true;
}

// ---- hover, tooltips ------------------------------------------------------------------

struct PeekTooltip {
    std::string text;
    ws::Rect anchor;  // window coordinates
    // Window coordinates as well; peek_hover adds the origin to both rectangles before handing
    // them to the popup.
    ws::Rect rect;
};

std::optional<PeekTooltip> peek_tooltip_at(const SidebarPeek& peek, ws::Point p) {
    // The host's client area seen from the peek window. With the client area starting at 0 and the
    // window at 8, the left bound is -8, so a tooltip may reach beyond the peek itself.
    const ws::Rect bounds = peek.client_rect.offset(-peek.window_rect.left, -peek.window_rect.top);
    const auto layout = chrome::peek_layout(peek);
    std::optional<chrome::SidebarTooltip> tip;
    // The footer is asked first, then the toggle, then the header actions; the first area holding
    // the point decides, even if it ends up without a tooltip.
    if (const auto footer = chrome::footer_tooltip(layout, p.x, p.y)) {
        tip = chrome::tooltip_above(footer->slot, footer->text, bounds);
    } else if (const ws::Rect toggle = chrome::peek_toggle_rect(peek); toggle.contains(p)) {
        // With peek_on_toggle set the button shows no tooltip, and the header actions are not
        // searched for that point.
        if (!peek.peek_on_toggle)
            tip = chrome::tooltip_below(toggle, chrome::chrome_builtin_text(kExpandSidebarText), bounds);
    } else {
        for (const auto& [slot, index] : chrome::peek_header_actions(peek)) {
            if (!slot.rect.contains(p)) continue;
            tip = chrome::tooltip_below(slot.rect, peek.header_actions[index].label, bounds);
            break;
        }
    }
    if (!tip || tip->text.empty()) return std::nullopt;
    return PeekTooltip{tip->text, tip->anchor, tip->rect};
}

// Handles both a move and, with no point, the pointer leaving. The hover state is stored in either
// case, but the window is repainted just when the target changed.
void peek_hover(Hwnd peek_window, std::optional<ws::Point> point) {
    auto peek = chrome::sidebar_peek_by_window(peek_window);
    if (!peek) return;
    std::optional<ws::Rect> target;
    if (point) {
        // Windows drops leave tracking once WM_MOUSELEAVE has been sent, so the flag is cleared on
        // leaving and the request made again on the next move.
        if (!peek->tracking_leave) peek->tracking_leave = ws::track_mouse_event(peek_window, ws::TME_LEAVE);
        target = chrome::peek_hover_target(*peek, point->x, point->y);
    } else {
        peek->tracking_leave = false;
    }
    // Compared before the new target overwrites the old one.
    const bool changed = peek->hover_target != target;
    peek->hover_point = point;
    peek->hover_target = target;

    const auto tip = point ? peek_tooltip_at(*peek, *point) : std::nullopt;
    if (tip) {
        const ws::Point o = peek_origin(*peek);
        open_tabbar_popup_later(peek->host_window, tip->rect.offset(o.x, o.y), tip->anchor.offset(o.x, o.y),
                                chrome::TabbarPopupLabel{tip->text});
        // Set when the popup is scheduled, not when it appears, so it covers a tooltip that is
        // still waiting.
        peek->tooltip_shown = true;
    } else {
        hide_peek_popup(peek->host_window, peek->tooltip_shown);
        peek->tooltip_shown = false;
    }
    chrome::store_sidebar_peek(*peek);
    if (changed) chrome::paint_sidebar_peek(peek_window, *peek);
}

// ---- clicks and wheel -------------------------------------------------------------------

bool closes_before_dispatch(std::string_view name) {
    // These commands close the peek before they are dispatched; other events leave it open.
    return name == "tabbar.click" || name == "browser.tab.click" || name == "browser.new-tab" ||
           name == "main-workspace.add" || name == "sidebar.toggle";
}

// The peek argument is the caller's copy, so its window rectangle can still be read after
// close_sidebar_peek has removed the record.
void act_on_peek_event(const SidebarPeek& peek, ChromeEvent event, ws::Point window_point) {
    const Hwnd host = peek.host_window;
    // The button that opens a peek from the host closes it when clicked inside the peek; nothing
    // is dispatched.
    if (event.name == "sidebar.peek") {
        close_sidebar_peek(host);
        return;
    }
    // Looked up before the closing, so a host without an owner keeps its peek and gets no command.
    const auto owner = window_owner_key(to_handle(host));
    if (!owner) return;
    if (closes_before_dispatch(event.name)) close_sidebar_peek(host);
    // Adding the window rectangle's corner turns the point into host client coordinates: x 20 in a
    // peek that starts at 8 is sent as 28.
    dispatch_chrome_command(*owner, host, window_point.x + peek.window_rect.left,
                            window_point.y + peek.window_rect.top, std::move(event));
}

void peek_button_up(Hwnd peek_window, std::uint8_t released, ws::Point p) {
    auto peek = chrome::sidebar_peek_by_window(peek_window);
    if (!peek) return;
    const std::uint8_t pressed = peek->pressed_button;
    // The press is used up and stored before the event runs, because the event may close the peek
    // and remove its record.
    peek->pressed_button = kPeekButtonNone;
    chrome::store_sidebar_peek(*peek);
    // A click counts when both halves use the same button. Pressing left and releasing right
    // compares 0 with 1 and does nothing, and clicks during the slide are dropped.
    if (pressed != released || peek->animating || !window_owner_key(to_handle(peek->host_window))) return;
    auto hit = chrome::peek_hit_test(*peek, p.x, p.y);
    if (auto* e = std::get_if<chrome::HitEvent>(&hit)) {
        // A plain event answers the left button alone; a right release on it is ignored.
        if (released == kPeekButtonLeft) act_on_peek_event(*peek, std::move(e->event), p);
    } else if (auto* m = std::get_if<chrome::HitEventWithMenu>(&hit)) {
        // Here both buttons act: left sends the click event, right the menu event.
        act_on_peek_event(*peek, std::move(released == kPeekButtonLeft ? m->click : m->menu), p);
    }
}

// Takes a screen point, since WM_MOUSEWHEEL reports screen coordinates, unlike the other mouse
// messages handled here.
void peek_wheel(Hwnd peek_window, ws::Point screen, std::int16_t delta) {
    auto peek = chrome::sidebar_peek_by_window(peek_window);
    if (!peek) return;
    const ws::Point o = peek_origin(*peek);
    const auto step = chrome::sidebar_wheel(chrome::peek_layout(*peek), screen.x - o.x, screen.y - o.y, delta);
    // The step moves either the footer row or the list offset in the peek's copy of the sidebar;
    // any other result returns without a repaint.
    if (const auto* row = std::get_if<chrome::SidebarFooterRow>(&step)) {
        peek->sidebar.footer_scroll = row->row;
    } else if (const auto* list = std::get_if<chrome::SidebarListScroll>(&step)) {
        peek->sidebar.list_scroll = list->offset;
    } else {
        return;
    }
    // The rows moved under a pointer that stayed still, so the target is worked out again from the
    // last hover point.
    peek->hover_target = peek->hover_point
                             ? chrome::peek_hover_target(*peek, peek->hover_point->x, peek->hover_point->y)
                             : std::nullopt;
    chrome::store_sidebar_peek(*peek);
    chrome::paint_sidebar_peek(peek_window, *peek);
}

// ---- the timer ----------------------------------------------------------------------------

void peek_tick(Hwnd peek_window) {
    auto peek = chrome::sidebar_peek_by_window(peek_window);
    // A timer that has outlived its record stops itself.
    if (!peek) {
        ws::kill_timer(peek_window, kPeekTickTimerId);
        return;
    }
    const auto now = peek_now();
    if (peek->animating) {
        // The flag is cleared before painting, so the tick that ends the slide also paints the
        // resting state.
        if (now - peek->opened_at >= kPeekSlideTime) peek->animating = false;
        chrome::paint_sidebar_peek(peek_window, *peek);
    }
    const bool down = any_mouse_button_down();
    // Keeps the previous tick's button state, so that a new press can be told from a button being
    // held.
    const bool was_down = std::exchange(peek->buttons_down, down);
    // An open menu suspends closing: the leave time is reset and a press is not judged. The button
    // state is still stored, so a press made in the menu does not count as new afterwards.
    if (ws::in_menu_mode()) {
        peek->left_at.reset();
        chrome::store_sidebar_peek(*peek);
        return;
    }
    if (!chrome::is_miss(peek_hit_at_screen(*peek, ws::cursor_pos()))) {
        peek->entered = true;
        peek->left_at.reset();
        chrome::store_sidebar_peek(*peek);
        return;
    }
    // A press outside closes at once. A button already held at opening, or pressed inside and
    // dragged out, was down on the previous tick and does not.
    if (down && !was_down) {
        close_sidebar_peek(peek->host_window);
        // Returns without storing, since the record has just been removed and the copy must not be
        // written back.
        return;
    }
    // The leave time starts after the pointer has been inside once, so a peek opened by the
    // keyboard stays while the pointer is elsewhere.
    if (peek->entered) {
        if (!peek->left_at) peek->left_at = now;
        // If the first tick outside comes at 1000 ms, the peek closes on the first tick at or
        // after 1250 ms.
        if (now - *peek->left_at >= kPeekLeaveGrace) {
            close_sidebar_peek(peek->host_window);
            return;
        }
    }
    chrome::store_sidebar_peek(*peek);
}

// Compares the layout rectangles but not the screen origin, so a host that merely moved keeps its
// peek.
bool same_geometry(const SidebarPeek& a, const SidebarPeek& b) {
    return a.panel_rect == b.panel_rect && a.window_rect == b.window_rect && a.column_rect == b.column_rect &&
           a.client_rect == b.client_rect && a.peek_on_toggle == b.peek_on_toggle;
}

// Must run on the host's thread, as it may destroy or move the peek window; refresh_sidebar_peek
// sees to that.
void refresh_here(Hwnd host) {
    const chrome::WindowDpiScope scale(host);
    const auto old = chrome::sidebar_peek_of(host);
    if (!old) return;
    auto fresh = chrome::sidebar_peek_snapshot(host);
    if (!fresh || !same_geometry(*old, *fresh)) {
        close_sidebar_peek(host);
        return;
    }
    // The fresh snapshot has the host's current content; scrolling, timing and pointer state
    // belong to the open peek and are carried over field by field. A new piece of such state needs
    // its own line here, or each layout pass would reset it.
    fresh->sidebar.list_scroll = old->sidebar.list_scroll;
    fresh->sidebar.footer_scroll = old->sidebar.footer_scroll;
    fresh->hover_point = old->hover_point;
    // Worked out against the fresh rows, as the old target may no longer be under the pointer.
    fresh->hover_target =
        old->hover_point ? chrome::peek_hover_target(*fresh, old->hover_point->x, old->hover_point->y) : std::nullopt;
    fresh->opened_at = old->opened_at;
    fresh->left_at = old->left_at;
    fresh->peek_window = old->peek_window;
    fresh->tracking_leave = old->tracking_leave;
    fresh->animating = old->animating;
    fresh->entered = old->entered;
    fresh->buttons_down = old->buttons_down;
    fresh->tooltip_shown = old->tooltip_shown;
    fresh->pressed_button = old->pressed_button;
    const ws::Point screen = ws::client_to_screen(host, {fresh->window_rect.left, fresh->window_rect.top});
    fresh->origin = fresh->window_rect.offset(screen.x - fresh->window_rect.left, screen.y - fresh->window_rect.top);
    // The size was found equal above, so a changed origin needs a move without resizing.
    if (fresh->origin != old->origin)
        (void)ws::set_window_pos(fresh->peek_window, ws::Hwnd::Null, screen.x, screen.y, 0, 0,
                                 ws::SWP_NOACTIVATE | ws::SWP_NOZORDER | ws::SWP_NOSIZE);
    chrome::store_sidebar_peek(*fresh);
    chrome::paint_sidebar_peek(fresh->peek_window, *fresh);
}

}  // namespace

// The top bit of the key state means the button is down, which makes the 16-bit value negative.
bool any_mouse_button_down() {
    return ws::async_key_state(ws::VK_LBUTTON) < 0 || ws::async_key_state(ws::VK_RBUTTON) < 0 ||
           ws::async_key_state(ws::VK_MBUTTON) < 0;
}

bool client_area_animation() { return ws::client_area_animation(); }

bool sidebar_peek_open(Hwnd host) { return chrome::sidebar_peek_of(host).has_value(); }

void open_sidebar_peek(Hwnd host) {
    const chrome::WindowDpiScope scale(host);
    // Stops the pending hover timer first, even if a peek is already open, so that it cannot fire
    // later.
    stop_peek_timer(host);
    if (chrome::sidebar_peek_of(host)) return;
    auto peek = chrome::sidebar_peek_snapshot(host);
    if (!peek || peek->window_rect.width() <= 0 || peek->window_rect.height() <= 0) return;
    cancel_tabbar_popup_open(host);
    close_tabbar_popup(host);

    (void)register_peek_class();  // a failure shows as the creation's
    ws::CreateParams p;
    p.class_name = std::string(kPeekWindowClass);
    p.style = ws::WS_POPUP;
    // WS_EX_NOACTIVATE keeps the activation at the host. If the peek took it, the host would get
    // WA_INACTIVE and close the peek again.
    p.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
    // Created hidden at the screen corner; the position and visibility come later, once the record
    // is registered.
    p.x = 0;
    p.y = 0;
    p.width = peek->window_rect.width();
    p.height = peek->window_rect.height();
    p.owner = host;
    const auto created = ws::create_window(p);
    if (!created) {
        log::warn(kPeekWindowTarget, "sidebar peek creation failed: {}", ws::to_string(created.error()));
        // No record or timer exists yet, so there is nothing to undo.
        return;
    }
    const ws::Point screen = ws::client_to_screen(host, {peek->window_rect.left, peek->window_rect.top});
    peek->origin = peek->window_rect.offset(screen.x - peek->window_rect.left, screen.y - peek->window_rect.top);
    peek->opened_at = peek_now();
    peek->animating = client_area_animation();
    // A button held while opening counts as already down, so the first tick does not take it for a
    // press outside.
    peek->buttons_down = any_mouse_button_down();
    peek->left_at.reset();
    peek->hover_point.reset();
    peek->hover_target.reset();
    peek->tracking_leave = peek->entered = peek->tooltip_shown = false;
    peek->pressed_button = kPeekButtonNone;
    peek->peek_window = *created;
    peek->host_window = host;
    // Registered before the window is shown, because hit tests and mouse messages find their state
    // by the peek window.
    chrome::register_sidebar_peek(*peek);

    (void)ws::set_window_pos(*created, ws::HWND_TOP, screen.x, screen.y, peek->window_rect.width(),
                             peek->window_rect.height(), ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    (void)ws::set_timer(*created, kPeekTickTimerId, kPeekTickMs);
    chrome::paint_sidebar_peek(*created, *peek);
}

bool close_sidebar_peek(Hwnd host) {
    stop_peek_timer(host);
    const auto peek = chrome::sidebar_peek_of(host);
    if (!peek) return false;
    // Removed before the window is destroyed: the WM_DESTROY this causes finds no record, and a
    // nested close returns false.
    chrome::remove_sidebar_peek(host);
    hide_peek_popup(host, peek->tooltip_shown);
    // The window may already be gone, since Windows destroys an owned window along with its owner.
    if (ws::is_window(peek->peek_window)) {
        ws::kill_timer(peek->peek_window, kPeekTickTimerId);
        (void)ws::destroy_window(peek->peek_window);
    }
    return true;
}

std::intptr_t peek_window_proc(Hwnd peek_window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    // A copy taken at the start of the message. It is empty during creation, when the record isn't
    // registered yet, so the cases below must cope without one.
    const auto record = chrome::sidebar_peek_by_window(peek_window);
    std::optional<chrome::WindowDpiScope> scale;
    if (record) scale.emplace(record->host_window);
    // Meaningful for mouse messages alone: screen coordinates for WM_NCHITTEST and WM_MOUSEWHEEL,
    // client coordinates for moves and buttons.
    const ws::Point point{ws::lparam_x(lparam), ws::lparam_y(lparam)};
    switch (msg) {
    case ws::WM_DESTROY: {
        if (const auto peek = chrome::sidebar_peek_by_window(peek_window)) chrome::remove_sidebar_peek(peek->host_window);
        return ws::def_window_proc(peek_window, msg, wparam, lparam);
    }
    // BeginPaint validates the update region, without which WM_PAINT would keep coming; the
    // drawing itself is done by paint_sidebar_peek.
    case ws::WM_PAINT: {
        { auto paint = ws::begin_paint(peek_window); }
        if (record) chrome::paint_sidebar_peek(peek_window, *record);
        return 0;
    }
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
    case ws::WM_NCHITTEST:
        if (!record) return ws::HTCLIENT;
        // HTTRANSPARENT passes the pointer on to a window of the same thread underneath, so the
        // host still gets the mouse where the peek has no content.
        return chrome::is_miss(peek_hit_at_screen(*record, point)) ? ws::HTTRANSPARENT : ws::HTCLIENT;
    case ws::WM_TIMER:
        if (wparam != kPeekTickTimerId) return ws::def_window_proc(peek_window, msg, wparam, lparam);
        peek_tick(peek_window);
        return 0;
    case ws::WM_MOUSEMOVE: peek_hover(peek_window, point); return 0;
    case ws::WM_MOUSELEAVE: peek_hover(peek_window, std::nullopt); return 0;
    case ws::WM_LBUTTONDOWN:
    case ws::WM_RBUTTONDOWN:
        if (auto peek = record) {
            peek->pressed_button = msg == ws::WM_LBUTTONDOWN ? kPeekButtonLeft : kPeekButtonRight;
            chrome::store_sidebar_peek(*peek);
        }
        return 0;
    case ws::WM_LBUTTONUP: peek_button_up(peek_window, kPeekButtonLeft, point); return 0;
    case ws::WM_RBUTTONUP: peek_button_up(peek_window, kPeekButtonRight, point); return 0;
    case ws::WM_MOUSEWHEEL:
        // The high word is a signed distance: 0xFF88 becomes -120, one notch towards the user.
        peek_wheel(peek_window, point, static_cast<std::int16_t>((wparam >> 16) & 0xFFFF));
        return 0;
    default: return ws::def_window_proc(peek_window, msg, wparam, lparam);
    }
}

void refresh_sidebar_peek(HostWindow& host_window) {
    if (chrome::sidebar_peek_of(host_window)) refresh_sidebar_peek(host_window.handle());
}

void refresh_sidebar_peek(Hwnd host) {
    if (!chrome::sidebar_peek_of(host)) return;
    const auto thread = ws::window_thread(host);
    // An unknown thread is treated as the current one. The posted task looks the record up again,
    // so a peek closed in the meantime makes it do nothing.
    if (thread != ws::ThreadId::None && thread != ws::current_thread_id()) {
        (void)post_window_task(to_handle(host), [host] { refresh_here(host); });
        return;
    }
    refresh_here(host);
}

std::optional<std::intptr_t> sidebar_peek_host_message(Hwnd host, std::uint32_t msg, std::uintptr_t wparam,
                                                       std::intptr_t) {
    switch (msg) {
    case ws::WM_ACTIVATE:
        // The low word holds the activation state; the high word tells whether the window is
        // minimized and is masked off.
        if ((wparam & 0xFFFF) == ws::WA_INACTIVE) close_sidebar_peek(host);
        return std::nullopt;
    case ws::WM_DESTROY: close_sidebar_peek(host); return std::nullopt;
    default: return std::nullopt;
    }
}

void add_sidebar_peek_shortcuts(ShortcutActions& actions) {
    actions.sidebar_state = [](Hwnd window) {
        const chrome::WindowDpiScope scale(window);
        const auto facts = peek_host_facts(window);
        // The key's three states: 2 when there is no enabled side column, 1 when it is collapsed,
        // 0 when it is expanded.
        if (!facts || !facts->model || !facts->sidebar || facts->model->edge == 0 || !facts->model->enabled) return 2;
        return chrome::is_collapsed(*facts->model) ? 1 : 0;
    };
    actions.toggle_sidebar = [](Hwnd window, bool collapsed) {
        // Any open popup goes first; on a collapsed sidebar that is all the key does.
        const bool had_popup = has_chrome_popup(window);
        close_chrome_popup(window);
        if (collapsed) {
            // With the peek open, had_popup was true, so a second press of the key closes it
            // instead of opening it again.
            if (!had_popup) open_sidebar_peek(window);
            return;
        }
        const auto owner = window_owner_key(to_handle(window));
        if (!owner) return;
        auto event = chrome::plain_event("sidebar.toggle");
        event.payload = nlohmann::ordered_json::object();
        dispatch_chrome_command(*owner, window, 0, 0, std::move(event));
    };
}

void install_sidebar_peek_window() {
    chrome::install_peek_host_source(peek_host_facts);
    // Starts from the hooks already installed and replaces three of them, so the others stay in
    // force.
    auto hooks = *chrome_input_hooks();
    hooks.show_sidebar_peek = open_sidebar_peek;
    hooks.peek_shown = sidebar_peek_open;
    hooks.in_peek_zone = [](Hwnd host, std::int32_t x, std::int32_t y) {
        // The zone is off while a tab-bar panel popup is shown, so hovering the toggle then opens
        // no peek.
        const auto toggle = collapsed_toggle_rect(host);
        return toggle && toggle->contains(ws::Point{x, y}) && !tabbar_panel_popup_shown(host);
    };
    install_chrome_input_hooks(std::move(hooks));
}

}  // namespace orvane::windows
