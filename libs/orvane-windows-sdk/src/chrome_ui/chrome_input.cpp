/*
 * Turns the pointer messages of a host window into hover, tooltips, drags, caption actions and
 * chrome events. chrome_pointer_message sets the DPI scope and picks a handler; the press, release
 * and move handlers build a fresh layout snapshot, find what lies under the point and act on it.
 * What must last between messages, the pointer state and a pending tab press, sits in the window's
 * InputRecord, while the replaceable hooks sit in one holder shared by the windows. A press waits
 * in the record until a move makes it a drag or a release ends it, so releases settle drags before
 * they look for clicks.
 */
#include "chrome_ui/chrome_input.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/chrome_frame.h"
#include "chrome_ui/chrome_accessible_items.h"
#include "chrome_ui/chrome_gestures.h"
#include "chrome_ui/chrome_header.h"
#include "chrome_ui/chrome_hover.h"
#include "chrome_ui/drag_ghost.h"
#include "chrome_ui/drop_targets.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/window_host.h"
#include "chrome_ui/native_panel_header.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/support.h"
#include "surfaces/surface_buttons.h"
#include "host/surface_registries.h"

namespace orvane::windows {

namespace winsys = ::ostrel::winsys;
using winsys::Hwnd;
using winsys::Rect;

namespace {

// A press beyond this many pixels from its point (in x or y) becomes a drag.
constexpr std::int32_t kDragThreshold = 3;

// A button-down on a sidebar group or an app's tab that may still become a drag. The point is
// where the button went down, in client pixels, and stays fixed, because the threshold is measured
// from it.
struct TabPress {
    std::string key;
    std::int32_t x = 0, y = 0;
    bool dragging = false;
};
// The same for a browser tab of the aside panel. Both ids are kept because promoting the surface
// on a drop needs the panel it came from.
struct AsideTabPress {
    std::string panel_id;
    std::string surface_id;
    std::int32_t x = 0, y = 0;
    bool dragging = false;
};

// A window's pointer record and its pending presses, kept in its HostWindow.
struct InputRecord {
    PointerState pointer;
    // One button-down fills at most one of these two, as tab_press_key does not accept the event
    // name of an aside tab.
    std::optional<TabPress> tab_press;
    std::optional<AsideTabPress> aside_press;
};

template <class F>
decltype(auto) with_input(HostWindow& window, F&& f) {
    return window.with<InputRecord>(std::forward<F>(f));
}

// The hook set is replaced as a whole and not changed in place, so the lock guards just the
// pointer. It starts with an empty set, which is why callers dereference the result of
// chrome_input_hooks without a null check.
struct HookHolder {
    std::mutex lock;
    std::shared_ptr<const ChromeInputHooks> hooks = std::make_shared<ChromeInputHooks>();
};
std::shared_ptr<HookHolder> hook_holder() { return window_host()->own<HookHolder>(); }

// Calls a hook, or gives the default value of its result type when the hook is not set: false for
// a yes-or-no question, an empty optional for a name. A missing drop test therefore accepts no
// drop.
template <class F, class... A>
auto ask(const F& f, A&&... a) -> decltype(f(std::forward<A>(a)...)) {
    if (!f) return {};
    return f(std::forward<A>(a)...);
}

// Callers copy old values out and set new ones inside `change`, and repaint after it has returned,
// when the record already holds the new state.
void update_pointer(HostWindow& window, const std::function<void(PointerState&)>& change) {
    with_input(window, [&](InputRecord& r) { change(r.pointer); });
}

// For a hit that passed is_click: std::get throws std::bad_variant_access on the other kinds.
const ChromeEvent& first_event(const ChromeHit& hit) {
    if (const auto* c = std::get_if<Click>(&hit)) return c->event;
    return std::get<ClickWithMenu>(hit).event;
}
bool is_click(const ChromeHit& hit) { return std::holds_alternative<Click>(hit) || std::holds_alternative<ClickWithMenu>(hit); }

// A missing payload, one that is no object, a missing field and a field of another type all count
// as absent. The type test comes before the read because the JSON library throws when a number,
// say, is read as a string.
std::optional<std::string> payload_text(const ChromeEvent& event, const char* name) {
    if (!event.payload || !event.payload->is_object()) return std::nullopt;
    const auto it = event.payload->find(name);
    if (it == event.payload->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The app key a tab press drags: the group of a group toggle, the app id of a browser tab.
std::optional<std::string> tab_press_key(const ChromeEvent& event) {
    if (event.name == "sidebar.group.toggle") return payload_text(event, "group");
    if (event.name != "browser.tab.click") return std::nullopt;
    const auto tab_id = payload_text(event, "tab_id");
    if (!tab_id) return std::nullopt;
    // Either prefix is cut off, so "pin:ovapp:notes" and "ovapp:notes" both give "notes". A tab id
    // with neither gives no key, and that tab cannot be dragged.
    for (std::string_view prefix : {"pin:ovapp:", "ovapp:"})
        if (tab_id->starts_with(prefix)) return tab_id->substr(prefix.size());
    return std::nullopt;
}

// The ghost is placed in screen pixels, so it can follow the pointer out of the window. The first
// drag move shows it and later ones move it; a failure to show is logged and the drag itself goes
// on.
void show_or_move_ghost(Hwnd window, std::int32_t x, std::int32_t y, const std::string& label) {
    const winsys::Point screen = winsys::client_to_screen(window, {x, y});
    if (!drag_ghost_shown()) {
        if (auto shown = show_drag_ghost(window, label, drag_ghost_colors(), screen.x, screen.y); !shown)
            log::debug(kDragGhostTarget, "drag ghost not shown: {}", shown.error());
    } else {
        move_drag_ghost(screen.x, screen.y);
    }
}

// Each axis is tested alone and the limit itself still counts as a press: from x 100, a move to
// 103 is held and one to 104 drags. A diagonal move by 3 and 3 is held too.
bool beyond_threshold(std::int32_t x0, std::int32_t y0, std::int32_t x, std::int32_t y) {
    return std::abs(x - x0) > kDragThreshold || std::abs(y - y0) > kDragThreshold;
}

// What a move does to the window's press in `presses`.
enum class PressMove : std::uint8_t { None, Held, Dragging };

// A press becomes a drag for good once the pointer leaves its square; the
// dragging press is copied to `out`.
template <class Press>
PressMove advance_press(std::optional<Press> InputRecord::*press, HostWindow& window, std::int32_t x, std::int32_t y,
                        Press& out) {
    // Stays None when the window has no record or no pending press, which tells the caller to
    // treat the move as plain hovering.
    PressMove move = PressMove::None;
    window.with_existing<InputRecord>([&](InputRecord& r) {
        auto& pending = r.*press;
        if (!pending) return;
        // Skipped once the press is dragging, so bringing the pointer back to its start does not
        // turn the drag into a click again.
        if (!pending->dragging && !beyond_threshold(pending->x, pending->y, x, y)) {
            move = PressMove::Held;
            return;
        }
        pending->dragging = true;
        out = *pending;
        move = PressMove::Dragging;
    });
    return move;
}

// Empties the slot in the same step as it reads it, so a press is ended once. The drag enders rely
// on this: releasing the capture sends WM_CAPTURECHANGED, whose handler calls them again, and that
// inner call must find nothing.
template <class Press>
std::optional<Press> take_press(std::optional<Press> InputRecord::*press, HostWindow& window) {
    std::optional<Press> taken;
    window.with_existing<InputRecord>([&](InputRecord& r) { taken = std::exchange(r.*press, std::nullopt); });
    return taken;
}

// Moves of a pending aside-tab press; false without one.
bool move_aside_press(const MessageWindow& message, std::int32_t x, std::int32_t y, const ChromeInputHooks& h) {
    const auto window = message.handle();
    AsideTabPress press;
    const PressMove move = advance_press(&InputRecord::aside_press, message.host, x, y, press);
    // A held press uses up the move as well, so hover and tooltips stand still while the button is
    // down within the threshold.
    if (move != PressMove::Dragging) return move == PressMove::Held;
    set_drop_highlight(window, ask(h.main_area_drop_contains, window, x, y));
    winsys::set_cursor(winsys::CursorId::Arrow);
    std::string label;  // none listed: an empty label, which shows no ghost
    for (const auto& entry : panel_entries(press.panel_id))
        if (entry.surface_id == press.surface_id) label = entry.label;
    show_or_move_ghost(window, x, y, label);
    return true;
}

bool move_tab_press(const MessageWindow& message, std::int32_t x, std::int32_t y, const ChromeInputHooks& h) {
    const auto window = message.handle();
    TabPress press;
    const PressMove move = advance_press(&InputRecord::tab_press, message.host, x, y, press);
    if (move != PressMove::Dragging) return move == PressMove::Held;
    winsys::set_cursor(winsys::CursorId::Arrow);
    // Without a display name the ghost shows the key itself.
    show_or_move_ghost(window, x, y, ask(h.app_display_name, press.key).value_or(press.key));
    return true;
}

}  // namespace

// ---- records --------------------------------------------------------------------

PointerState pointer_state(HostWindow& window) {
    PointerState state;
    window.with_existing<InputRecord>([&](const InputRecord& r) { state = r.pointer; });
    return state;
}

PointerState pointer_state(Hwnd window) {
    const auto host_window = window_host()->find(window);
    // An unknown window reads as the default state, the same as a window without a record.
    return host_window ? pointer_state(*host_window) : PointerState{};
}

namespace {

std::optional<Rect> hot_rect_at(const ChromeInputHooks& h, const ChromeLayoutSnapshot& snapshot, std::int32_t x,
                                std::int32_t y) {
    // An installed hover hook replaces the built-in lookup entirely: when it finds nothing,
    // chrome_hover_rect is not asked.
    return h.hover_rect ? h.hover_rect(snapshot, x, y) : chrome_hover_rect(snapshot, x, y);
}

// What the last paint showed as hovered: the stored hot rectangle and, when
// the chrome moved under a still pointer (a collapsed sidebar, a new row),
// whatever lies under the stored point now.
std::vector<Rect> shown_hover(const ChromeInputHooks& h, const ChromeLayoutSnapshot* snapshot,
                              const PointerHover& hover) {
    // Holds none, one or two rectangles. If A was stored and a collapse has put B under the same
    // point, both come back; if A still lies there, it is listed once.
    std::vector<Rect> out;
    if (hover.hot) out.push_back(*hover.hot);
    if (snapshot)
        if (const auto now = hot_rect_at(h, *snapshot, hover.x, hover.y); now && now != hover.hot) out.push_back(*now);
    return out;
}

}  // namespace

void reset_pointer_on_leave(HostWindow& window) {
    std::optional<PointerHover> hover;
    bool caption_hovered = false;
    // The old hover is copied out and cleared in one update. Forgetting the pressed button as well
    // means that a button-up after the pointer has left performs no caption action.
    update_pointer(window, [&](PointerState& s) {
        hover = s.hover;
        caption_hovered = s.hover_button != kCaptionNone;
        s.hover.reset();
        s.hover_button = kCaptionNone;
        s.pressed_button = kCaptionNone;
    });
    // What the hover showed goes with it.
    const auto h = chrome_input_hooks();
    if (hover) {
        // The rectangles come from the copied hover, since the snapshot now carries the cleared
        // pointer state.
        const auto snapshot = build_layout_snapshot(message_window(window));
        for (const auto& shown : shown_hover(*h, snapshot ? &*snapshot : nullptr, *hover))
            winsys::invalidate_rect(window.handle(), shown, false);
    }
    if (caption_hovered && h->repaint_caption) h->repaint_caption(window.handle());
}

// The record is taken out before its presses are looked at, so nothing is left for a later
// message. The ghost is asked for without naming a window, so it is destroyed just when this
// window had a press pending; closing another window leaves a running drag's ghost alone.
void forget_pointer_window(HostWindow& window) {
    const auto gone = window.take<InputRecord>();
    const bool had_drag = gone && (gone->tab_press || gone->aside_press);
    stop_peek_timer(window);
    if (had_drag) destroy_drag_ghost();
}

std::shared_ptr<const ChromeInputHooks> chrome_input_hooks() {
    const auto h = hook_holder();
    std::lock_guard guard(h->lock);
    // Returns a shared pointer, so a caller can keep using its set to the end of a message even if
    // another is installed meanwhile.
    return h->hooks;
}

// Drops the hot rectangle but leaves the caption button's hover, which reset_pointer_on_leave
// clears as well.
void clear_hover(HostWindow& window) {
    std::optional<Rect> hot;
    update_pointer(window, [&](PointerState& s) {
        if (s.hover) hot = s.hover->hot;
        s.hover.reset();
    });
    if (hot) winsys::invalidate_rect(window.handle(), *hot, false);
}

// Replaces the whole set without merging: a hook left empty in `h` is unset from here on. The new
// set is built before the lock is taken, so the lock covers one pointer assignment.
void install_chrome_input_hooks(ChromeInputHooks h) {
    const auto holder = hook_holder();
    auto shared = std::make_shared<const ChromeInputHooks>(std::move(h));
    std::lock_guard guard(holder->lock);
    holder->hooks = std::move(shared);
}

// ---- snapshot and hit -----------------------------------------------------------

std::optional<ChromeLayoutSnapshot> build_layout_snapshot(const MessageWindow& window) {
    const auto& owner = window.owner_key;
    // A missing owner is the one case without a snapshot. If the layout cannot be built, the
    // snapshot still comes back with `panes` unset, and callers have to test for that.
    if (!owner) return std::nullopt;
    const auto h = chrome_input_hooks();
    ChromeLayoutSnapshot snapshot;
    snapshot.window = window.handle();
    snapshot.client = window.client;
    // A copy from before the current message changes anything: on_pointer_move builds its snapshot
    // first and stores the new hover later.
    snapshot.pointer = pointer_state(window.host);
    snapshot.chrome_state = lookup_surface_state_object(*owner);
    if (auto layout = build_window_layout(*owner, snapshot.client)) {
        std::vector<PaneEntry> panes;
        panes.reserve(layout->placements.size());
        for (const auto& p : layout->placements) {
            PaneEntry pane;
            pane.surface_id = p.id;
            pane.webtag = p.webtag;
            if (auto header = panel_header(p.id)) pane.title = header->title;
            pane.rect = p.rect;
            pane.header = p.header;
            pane.secondary = p.secondary;
            // A web surface is looked up first and a native one after it; with neither, the flag
            // keeps its default.
            if (auto s = presented_surface(p.id)) pane.flag_c = s->flag_c;
            else if (auto n = presented_native_surface(p.id)) pane.flag_c = n->flag_c;
            pane.state = p.state;
            if (h->native_panel_model) pane.native_panel = h->native_panel_model(p.id);
            panes.push_back(std::move(pane));
        }
        // Set even when there are no placements, so `panes` tells whether a layout exists, not
        // whether it has panes. The frame rectangle is meaningful under the same condition.
        snapshot.panes = std::move(panes);
        snapshot.frame_rect = layout->frame_rect;
        snapshot.content_rect = layout->content_rect;
    }
    return snapshot;
}

std::optional<ChromeLayoutSnapshot> build_layout_snapshot(Hwnd window) {
    // A window without an object has no owner key either.
    const auto host_window = window_host()->find(window);
    if (!host_window) return std::nullopt;
    return build_layout_snapshot(message_window(*host_window));
}

namespace {

std::optional<ChromeHit> hit_in(const ChromeInputHooks& h, const ChromeLayoutSnapshot& snapshot, std::int32_t x,
                                std::int32_t y) {
    // Native panels get the first word, so their hits win over the hook's. Without a hit-test hook
    // they are the sole source of hits.
    if (auto native = native_panel_hit(snapshot, x, y)) return native;
    if (!h.hit_test) return std::nullopt;
    return h.hit_test(snapshot, x, y);
}

}  // namespace

std::optional<ChromeHit> chrome_hit_at(const MessageWindow& window, std::int32_t x, std::int32_t y) {
    const auto h = chrome_input_hooks();
    const auto snapshot = build_layout_snapshot(window);
    if (!snapshot) return std::nullopt;
    return hit_in(*h, *snapshot, x, y);
}

std::optional<ChromeHit> chrome_hit_at(Hwnd window, std::int32_t x, std::int32_t y) {
    const auto h = chrome_input_hooks();
    const auto snapshot = build_layout_snapshot(window);
    if (!snapshot) return std::nullopt;
    return hit_in(*h, *snapshot, x, y);
}

// ---- dispatch -------------------------------------------------------------------

void dispatch_chrome_command(std::string_view owner_key, Hwnd window, std::int32_t x, std::int32_t y,
                             ChromeEvent event) {
    // The screen point is worked out now, not when the handler runs, because the window may have
    // moved by then.
    if (event.at_pointer) {
        const winsys::Point screen = winsys::client_to_screen(window, {x, y});
        event = chrome::with_pointer_origin(std::move(event), screen.x, screen.y, window);
    }
    // Copied out of the table inside the block, so the table is let go before the task is posted.
    // The shared pointer keeps the handler alive until the task has run, even if its entry is
    // removed in between.
    std::shared_ptr<const ChromeEventHandler> handler;
    {
        auto handlers = chrome_event_handlers();
        const auto it = handlers->find(owner_key);
        if (it != handlers->end()) handler = it->second;
    }
    // The entry may be absent or may hold an empty handler; either way the event is dropped with a
    // warning.
    if (!handler || !*handler) {
        log::warn(kWindowHostTarget, "no chrome command handler for {}: {} dropped", owner_key, event.name);
        return;
    }
    // Never delivered from inside the pointer message: the handler may change the chrome.
    const bool posted = post_window_task(to_handle(window), [handler, event = std::move(event)]() mutable {
        (*handler)(std::move(event));
    });
    if (!posted) log::warn(kWindowHostTarget, "failed to dispatch Windows chrome command for {}", owner_key);
}

void perform_caption_action(Hwnd window, std::uint8_t button) {
    switch (button) {
        case kCaptionMinimize: winsys::show_window(window, winsys::SW_MINIMIZE); break;
        case kCaptionMaximize:
            winsys::show_window(window, winsys::is_zoomed(window) ? winsys::SW_RESTORE : winsys::SW_SHOWMAXIMIZED);
            break;
        // Posted rather than sent, so closing starts after the current pointer message is finished
        // and not in the middle of it.
        case kCaptionClose: winsys::post_message(window, winsys::WM_CLOSE, 0, 0); break;
        default: break;
    }
}

namespace {

// A click's event: the window host's own (the sidebar's peek) or the shell's.
void deliver_click(const MessageWindow& message, std::int32_t x, std::int32_t y, const ChromeEvent& event) {
    const auto window = message.handle();
    // Noted for both kinds of click, before either is acted on.
    note_chrome_click(window, x, y);
    // An event of the window host ends here even when no peek hook is set; it does not go on to
    // the owner's handler. Other events need an owner and are dropped without one.
    if (chrome::is_consumed_by_window_host(event)) {
        if (const auto h = chrome_input_hooks(); h->show_sidebar_peek) h->show_sidebar_peek(window);
    } else if (message.owner_key) {
        dispatch_chrome_command(*message.owner_key, window, x, y, event);
    }
}

}  // namespace

// Performs what a click at the point would do, without touching the pointer record or the capture.
// Returns false for an empty spot, a drag area and a native pane, which have no click to perform.
bool activate_chrome_at(Hwnd window, std::int32_t x, std::int32_t y) {
    const auto host = window_host()->find(window);
    if (!host || !winsys::is_window(window)) return false;
    // This call does not come through chrome_pointer_message, so it needs a DPI scope of its own
    // before any geometry is computed.
    const chrome::WindowDpiScope scale(window);
    const auto message = message_window(*host);
    const auto hit = chrome_hit_at(message, x, y);
    if (!hit) return false;
    if (const auto* caption = std::get_if<CaptionButton>(&*hit)) {
        perform_caption_action(window, caption->code);
        return true;
    }
    if (!is_click(*hit)) return false;
    deliver_click(message, x, y, first_event(*hit));
    return true;
}

std::optional<std::intptr_t> resize_border_hit(const MessageWindow& message, std::int32_t x, std::int32_t y) {
    const auto window = message.handle();
    // A maximised window has no edges to pull.
    if (!winsys::is_window(window) || winsys::is_zoomed(window)) return std::nullopt;
    if (const auto snapshot = build_layout_snapshot(message); snapshot && snapshot->panes) {
        // Side controls stand beside the frame and can reach into the resize band, where they
        // would be hard to hit if the border won.
        for (const auto& item : interactive_rects(snapshot->frame_rect))
            if (item.rect.contains({x, y})) return std::nullopt;
    }
    const Rect c = message.client;
    const std::int32_t band = chrome::scale_by_dpi(8);
    // Splits a left or right band into corner, side and corner. In a client of 800 by 600 at 100
    // %, (3, 3) is top left, (3, 300) is left and (792, 592) is bottom right.
    const auto by_row = [&](std::intptr_t top, std::intptr_t middle, std::intptr_t bottom) {
        if (y < c.top + band) return top;
        if (y < c.bottom - band) return middle;
        return bottom;
    };
    // The side bands come before the top and bottom ones, so the corners are settled here and the
    // last two tests see just the middle columns.
    if (x < c.left + band) return by_row(winsys::HTTOPLEFT, winsys::HTLEFT, winsys::HTBOTTOMLEFT);
    if (x >= c.right - band) return by_row(winsys::HTTOPRIGHT, winsys::HTRIGHT, winsys::HTBOTTOMRIGHT);
    if (y < c.top + band) return winsys::HTTOP;
    if (y >= c.bottom - band) return winsys::HTBOTTOM;
    return std::nullopt;
}

std::optional<std::intptr_t> resize_border_hit(Hwnd window, std::int32_t x, std::int32_t y) {
    if (!winsys::is_window(window)) return std::nullopt;
    return resize_border_hit(message_window(*window_host()->window(window)), x, y);
}

// ---- press and release ----------------------------------------------------------

bool on_left_button_down(const MessageWindow& message, std::int32_t x, std::int32_t y) {
    const auto window = message.handle();
    const auto h = chrome_input_hooks();
    // Comes before the snapshot, so the hit is tested on the chrome as it stands after the
    // dismissal.
    if (h->dismiss_transient) h->dismiss_transient(window);
    stop_peek_timer(message.host);
    const auto snapshot = build_layout_snapshot(message);
    // Tried before the hit test, so an edge that overlaps a control starts a resize. It runs
    // without a snapshot too, with a null pointer in its place.
    if (press_resize_edge(message, snapshot ? &*snapshot : nullptr, x, y, *h)) return true;
    const auto hit = snapshot ? hit_in(*h, *snapshot, x, y) : std::nullopt;
    if (!hit) return false;
    if (std::holds_alternative<DragArea>(*hit)) {
        // Hands the press to the system as one on a title bar, which starts its own move loop.
        // That loop takes the capture itself, so ours is let go first, and the send returns when
        // the move is over.
        winsys::release_capture();
        winsys::send_message(window, winsys::WM_NCLBUTTONDOWN, winsys::HTCAPTION, 0);
    } else if (const auto* caption = std::get_if<CaptionButton>(&*hit)) {
        // The capture brings the button-up here even if it happens outside the window. The action
        // waits for that release, so the user can still slide off the button to cancel.
        winsys::set_capture(window);
        update_pointer(message.host, [&](PointerState& s) { s.hover_button = s.pressed_button = caption->code; });
        if (h->repaint_caption) h->repaint_caption(window);
    } else if (const auto* pane = std::get_if<NativePane>(&*hit)) {
        // Keys typed next go to this pane (its key handler), not to the one focused before.
        chrome::remember_keyboard_focus_key(pane->pane_key);
        // Posted, so activation and focus change after this press has been handled.
        post_window_task(to_handle(window), [window] {
            winsys::set_foreground_window(window);
            winsys::set_focus(window);
        });
        // A native pane's event goes out on the press, unlike clicks, which wait for the release.
        if (pane->press && message.owner_key) dispatch_chrome_command(*message.owner_key, window, x, y, *pane->press);
    } else if (is_click(*hit)) {
        // Nothing is delivered yet: the release does its own hit test. This branch just remembers
        // the presses that can become drags.
        const ChromeEvent& event = first_event(*hit);
        bool capture = false;
        if (event.name == "aside-panel.tab.click") {
            const auto panel = payload_text(event, "panel_id");
            const auto surface = payload_text(event, "surface_id");
            // A tab is draggable here when it belongs to the aside panel itself and shows a
            // browser tab; without the hook no aside tab is.
            if (panel && surface && *panel == kAsidePanelSurfaceId && ask(h->is_browser_tab, *surface)) {
                with_input(message.host,
                           [&](InputRecord& r) { r.aside_press = AsideTabPress{*panel, *surface, x, y, false}; });
                capture = true;
            }
        }
        // A hook can keep a key in place, and its tab then remains a plain click. Without the hook
        // every key that tab_press_key returns can be dragged.
        if (const auto key = tab_press_key(event); key && !ask(h->key_stays_in_place, *key)) {
            with_input(message.host, [&](InputRecord& r) { r.tab_press = TabPress{*key, x, y, false}; });
            capture = true;
        }
        // A press that cannot become a drag takes no capture.
        if (capture) winsys::set_capture(window);
    }
    return true;
}

bool end_aside_tab_drag(HostWindow& host_window, std::optional<winsys::Point> drop) {
    const auto window = host_window.handle();
    // Taken first, so the record is empty whichever way the function returns.
    const auto press = take_press(&InputRecord::aside_press, host_window);
    if (!press) return false;
    set_drop_highlight(window, false);
    end_drag_ghost();
    // A press that stayed within the threshold is not a drag. It is forgotten, and false lets
    // on_left_button_up go on to treat the release as a click.
    if (!press->dragging) return false;
    winsys::release_capture();
    const auto h = chrome_input_hooks();
    // Without a drop point the drag was cancelled. A drop outside the main area moves nothing
    // either, yet the release still counts as used up.
    if (drop && ask(h->main_area_drop_contains, window, drop->x, drop->y) && h->promote_aside_surface)
        h->promote_aside_surface(press->panel_id, press->surface_id);
    return true;
}

bool end_tab_drag(HostWindow& host_window, std::optional<winsys::Point> drop) {
    const auto window = host_window.handle();
    const auto press = take_press(&InputRecord::tab_press, host_window);
    if (!press) return false;
    end_drag_ghost();
    // As with aside tabs, a mere press gives false and the release goes on as a click.
    if (!press->dragging) return false;
    winsys::release_capture();
    const auto h = chrome_input_hooks();
    // An unset drop test or move hook leaves the app where it was; the ghost and the capture are
    // already gone by now.
    if (drop && ask(h->side_panel_drop_contains, window, drop->x, drop->y) && h->move_to_side_panel)
        h->move_to_side_panel(press->key);
    return true;
}

bool on_left_button_up(const MessageWindow& message, std::int32_t x, std::int32_t y) {
    const auto window = message.handle();
    // The drags and the resize come first because each uses up the release. Otherwise letting go
    // of a dragged tab over a button would also click that button.
    if (end_aside_tab_drag(message.host, winsys::Point{x, y})) return true;
    if (end_tab_drag(message.host, winsys::Point{x, y})) return true;
    if (release_resize_edge(message, x, y, *chrome_input_hooks())) return true;
    std::uint8_t pressed = kCaptionNone;
    // Read and cleared in one update, so a press leads to one action at most.
    update_pointer(message.host, [&](PointerState& s) {
        pressed = s.pressed_button;
        s.pressed_button = kCaptionNone;
    });
    winsys::release_capture();
    const auto hit = chrome_hit_at(message, x, y);
    const auto h = chrome_input_hooks();
    if (pressed == kCaptionNone) {
        // The target is what lies under the pointer at the release, taken from a new snapshot.
        if (hit && is_click(*hit)) deliver_click(message, x, y, first_event(*hit));
        return true;
    }
    const auto* over = hit ? std::get_if<CaptionButton>(&*hit) : nullptr;
    // The release must be on the button that was pressed: pressing close and letting go over
    // minimise, or beside the buttons, does nothing.
    const bool same = over != nullptr && over->code == pressed;
    update_pointer(message.host, [&](PointerState& s) { s.hover_button = same ? pressed : kCaptionNone; });
    if (h->repaint_caption) h->repaint_caption(window);
    // Comes last, since showing or minimising the window can bring further messages, which should
    // find the record already up to date.
    if (same) perform_caption_action(window, pressed);
    return true;
}

bool on_double_click(const MessageWindow& message, std::int32_t x, std::int32_t y) {
    const auto window = message.handle();
    const auto& owner = message.owner_key;
    if (!owner) return false;
    const auto hit = chrome_hit_at(message, x, y);
    if (!hit) return false;
    // A caption button's second quick press is a press of its own: the close
    // that the no-tray notice asks to repeat, or a second minimise.
    if (std::holds_alternative<CaptionButton>(*hit)) return on_left_button_down(message, x, y);
    if (std::holds_alternative<DragArea>(*hit)) {
        // Passed on as a double-click on a title bar, which by default maximises or restores the
        // window.
        winsys::send_message(window, winsys::WM_NCLBUTTONDBLCLK, winsys::HTCAPTION, 0);
    } else if (is_click(*hit)) {
        const ChromeEvent& event = first_event(*hit);
        // An event can carry a follow-up for the second press; without one, the event itself is
        // sent again.
        dispatch_chrome_command(*owner, window, x, y, event.next ? *event.next : event);
    }
    return true;
}

bool on_right_button_up(const MessageWindow& message, std::int32_t x, std::int32_t y) {
    const auto window = message.handle();
    const auto& owner = message.owner_key;
    if (!owner) return false;
    const auto hit = chrome_hit_at(message, x, y);
    if (!hit) return false;
    // A native pane without a right-click event falls through to the end and gives false.
    if (const auto* pane = std::get_if<NativePane>(&*hit); pane && pane->right_click) {
        dispatch_chrome_command(*owner, window, x, y, *pane->right_click);
        return true;
    }
    if (const auto* menu = std::get_if<ClickWithMenu>(&*hit)) {
        dispatch_chrome_command(*owner, window, x, y, menu->menu);
        return true;
    }
    // Plain clicks, caption buttons and drag areas have no menu of their own here, so the message
    // is left to the default handling.
    return false;
}

// ---- moves ----------------------------------------------------------------------

std::optional<Rect> place_tooltip(const Rect& element, winsys::Size size, TooltipSide side, const Rect& client) {
    const std::int32_t gap = chrome::scale_by_dpi(6);
    std::int32_t x = 0;
    // For an element at 10 to 50 across and 100 to 140 down, a tooltip of 80 by 20 on the right at
    // 100 % starts at x 56 and y 110. A side of None gives no place.
    switch (side) {
    case TooltipSide::Right: x = element.right + gap; break;
    case TooltipSide::Left: x = element.left - gap - size.width; break;
    default: return std::nullopt;
    }
    std::int32_t y = element.top + (element.height() - size.height) / 2;
    // Pushed back into the client area, even over the element if need be. The left and top limits
    // are applied last, so a tooltip larger than the client starts at its edge and runs over on
    // the right or at the bottom.
    x = std::max(client.left, std::min(x, client.right - size.width));
    y = std::max(client.top, std::min(y, client.bottom - size.height));
    return Rect{x, y, x + size.width, y + size.height};
}

namespace {

// The hover pass's tooltips and popups.
void show_tooltip_for(Hwnd window, const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y,
                      const ChromeInputHooks& h) {
    // While the pointer is in the sidebar popup, the popup stays and just the tooltip goes. This
    // has to be asked first, or the branch for no tooltip below would close the popup under the
    // pointer.
    if (h.sidebar_popup_hover && h.sidebar_popup_hover(snapshot, x, y)) {
        if (h.hide_tooltip) h.hide_tooltip(window);
        return;
    }
    const auto tip = h.tooltip_at ? h.tooltip_at(snapshot, x, y) : std::nullopt;
    if (!tip) {
        if (h.hide_tooltip) h.hide_tooltip(window);
        if (h.hide_popup) h.hide_popup(window);
        return;
    }
    const TooltipSide side = h.tooltip_side ? h.tooltip_side(window) : TooltipSide::None;
    // A tooltip entry without text stands for the sidebar popup.
    if (!tip->text) {
        // The popup opens where a tooltip of no size would stand.
        if (const auto at = place_tooltip(tip->element, {0, 0}, side, snapshot.client); at && h.show_sidebar_popup)
            h.show_sidebar_popup(window, winsys::client_to_screen(window, {at->left, at->top}));
        return;
    }
    const winsys::Size size = h.tooltip_size ? h.tooltip_size(*tip->text) : winsys::Size{};
    const auto placed = place_tooltip(tip->element, size, side, snapshot.client);
    if (!placed || !h.show_tooltip) return;
    const winsys::Point origin = winsys::client_to_screen(window, {placed->left, placed->top});
    // Shifts the placed rectangle from client to screen pixels and keeps its size: with left 56
    // and a screen origin of 256, the offset is 200.
    h.show_tooltip(window, placed->offset(origin.x - placed->left, origin.y - placed->top), *tip->text);
}

}  // namespace

bool on_pointer_move(const MessageWindow& message, std::int32_t x, std::int32_t y, bool client) {
    const auto window = message.handle();
    const auto h = chrome_input_hooks();
    const auto snapshot = build_layout_snapshot(message);
    const auto hit = snapshot ? hit_in(*h, *snapshot, x, y) : std::nullopt;
    // A pending press or a resize takes the move for itself. Returning here keeps tooltips, peek
    // timer and hover from reacting during a drag.
    if (move_aside_press(message, x, y, *h)) return true;
    if (move_tab_press(message, x, y, *h)) return true;
    if (move_resize_edge(message, snapshot ? &*snapshot : nullptr, x, y, *h)) return true;
    if (snapshot) show_tooltip_for(window, *snapshot, x, y, *h);
    // Runs without a snapshot as well, unlike the tooltips.
    update_peek_timer(message.host, x, y, *h);

    // Caption hover.
    const auto* caption = hit ? std::get_if<CaptionButton>(&*hit) : nullptr;
    const std::uint8_t hover_button = caption ? caption->code : kCaptionNone;
    bool caption_changed = false;
    // Compared and stored in one update, so the caption is repainted when the hovered button
    // changes and not on each move.
    update_pointer(message.host, [&](PointerState& s) {
        caption_changed = s.hover_button != hover_button;
        s.hover_button = hover_button;
    });
    if (caption_changed && h->repaint_caption) h->repaint_caption(window);

    // Hot rectangle.
    const auto hot = snapshot ? hot_rect_at(*h, *snapshot, x, y) : std::nullopt;
    std::optional<PointerHover> previous;
    // The old hover is saved before it is overwritten, because its point is needed to find what
    // the last paint may have shown.
    update_pointer(message.host, [&](PointerState& s) {
        previous = s.hover;
        s.hover = PointerHover{x, y, hot};
    });
    const auto shown = previous ? shown_hover(*h, snapshot ? &*snapshot : nullptr, *previous) : std::vector<Rect>{};
    // Unchanged only when the one rectangle shown is the new hot one (or neither exists).
    const bool unchanged = hot ? shown.size() == 1 && shown.front() == *hot : shown.empty();
    if (!unchanged) {
        // Old and new are both invalidated: the old ones lose their highlight and the new one
        // gains it. The last argument keeps the background from being erased first.
        for (const auto& r : shown) winsys::invalidate_rect(window, r, false);
        if (hot) winsys::invalidate_rect(window, *hot, false);
        // Over a native pane the repaint is forced now; otherwise WM_PAINT would wait until the
        // queue has no other messages, which can take long while the pointer moves.
        if (hit && std::holds_alternative<NativePane>(*hit)) winsys::update_window(window);
    }
    // A leave request is used up when it fires, so it is renewed on each move that shows something
    // to reset. Moves over the non-client area do not ask, since this request covers the client
    // area.
    if (client && (hot || hover_button != kCaptionNone)) winsys::track_mouse_event(window, winsys::TME_LEAVE);
    // A drag area is not claimed, so default handling still sees moves over it.
    return hit && !std::holds_alternative<DragArea>(*hit);
}

// ---- the window procedure's share ------------------------------------------------

std::optional<std::intptr_t> chrome_pointer_message(HostWindow& host_window, std::uint32_t msg, std::uintptr_t wparam,
                                                    std::intptr_t lparam) {
    (void)wparam;
    // Other messages leave here before a DPI scope is set up for them.
    if (msg != winsys::WM_MOUSEMOVE && msg != winsys::WM_NCMOUSEMOVE && msg != winsys::WM_LBUTTONDOWN &&
        msg != winsys::WM_LBUTTONUP && msg != winsys::WM_LBUTTONDBLCLK && msg != winsys::WM_RBUTTONUP &&
        msg != winsys::WM_MOUSELEAVE && msg != winsys::WM_CANCELMODE && msg != winsys::WM_CAPTURECHANGED)
        return std::nullopt;
    const auto window = host_window.handle();
    // Must stand before the handlers, as the lengths they scale depend on this window's DPI.
    const chrome::WindowDpiScope scale(window);
    // Client pixels for the client messages, screen pixels for WM_NCMOUSEMOVE. The leave, cancel
    // and capture cases do not use them.
    const std::int32_t x = winsys::lparam_x(lparam);
    const std::int32_t y = winsys::lparam_y(lparam);
    // Zero tells the window procedure the message is done; no value lets default handling follow.
    const auto handled = [](bool done) { return done ? std::optional<std::intptr_t>(0) : std::nullopt; };
    switch (msg) {
    case winsys::WM_MOUSEMOVE: return handled(on_pointer_move(message_window(host_window), x, y, true));
    case winsys::WM_NCMOUSEMOVE: {
        // Converted first, because the hit test and the stored hover point work in client pixels.
        const winsys::Point p = winsys::screen_to_client(window, {x, y});
        return handled(on_pointer_move(message_window(host_window), p.x, p.y, false));
    }
    case winsys::WM_LBUTTONDOWN:
        // A press on the window's own chrome is outside every float too.
        (void)dismiss_floats_outside(to_handle(window));
        return handled(on_left_button_down(message_window(host_window), x, y));
    case winsys::WM_LBUTTONUP: return handled(on_left_button_up(message_window(host_window), x, y));
    case winsys::WM_LBUTTONDBLCLK: return handled(on_double_click(message_window(host_window), x, y));
    case winsys::WM_RBUTTONUP: return handled(on_right_button_up(message_window(host_window), x, y));
    case winsys::WM_MOUSELEAVE:
        // Leaving is not claimed: the state is reset, and default handling still runs.
        reset_pointer_on_leave(host_window);
        stop_peek_timer(host_window);
        return std::nullopt;
    case winsys::WM_CANCELMODE:
    case winsys::WM_CAPTURECHANGED:
        // No drop point means cancel: the press is forgotten and nothing moves. After a normal
        // drop this also runs, through the capture release, and finds the record already empty.
        end_aside_tab_drag(host_window, std::nullopt);
        end_tab_drag(host_window, std::nullopt);
        cancel_sidebar_resize(message_window(host_window), *chrome_input_hooks());
        return std::nullopt;
    default: return std::nullopt;
    }
}

}  // namespace orvane::windows
