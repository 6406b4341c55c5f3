/*
 * Shows a small popup beside a collapsed sidebar: a label for a row, or a panel of pages for the
 * tab group. The hover pass finds the entry under the pointer and hands its rectangles, in screen
 * pixels, to a delayed open. The open timer then shows the popup if the pointer is still on the
 * entry. Once shown, the popup's own timer polls the pointer and closes it when the pointer has
 * left. The waiting and the shown popup are separate records on the host, so each can be dropped
 * without the other.
 */
#include "chrome_ui/tabbar_popup.h"

#include <algorithm>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_panel_hooks.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "host/layout_pass.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;
using ws::Hwnd;
using ws::Rect;

// What the open timer will show. Both rectangles are in screen pixels, since the anchor is
// compared with the cursor position when the timer fires.
struct PendingPopup {
    chrome::TabbarPopupContent content;
    Rect rect;
    Rect anchor;
};

// A host window's shown popup (TabbarPopupState) and the one waiting for the
// open timer (PendingPopup) are records of the host's HostWindow.
std::optional<PendingPopup> take_pending(Hwnd host) {
    // Removes the record as it reads it, so a pending popup is either opened once or cancelled
    // once.
    if (auto pending = window_host()->take<PendingPopup>(host)) return std::move(*pending);
    return std::nullopt;
}

// Scans the hosts for the record naming this window and returns a copy, which stays usable while
// the popup is being closed.
std::optional<TabbarPopupState> state_by_popup(Hwnd popup) {
    std::optional<TabbarPopupState> found;
    for (const auto& w : window_host()->windows()) {
        w->with_existing<TabbarPopupState>([&](const TabbarPopupState& state) {
            if (state.popup == popup) found = state;
        });
        if (found) break;
    }
    return found;
}

void forget_popup_window(Hwnd popup) {
    // Matching on the popup's handle, not on its host, means that a late message from an old
    // window cannot remove the record of a newer one. Of the two destroy messages, the second
    // finds nothing.
    if (const auto state = state_by_popup(popup)) (void)window_host()->take<TabbarPopupState>(state->host);
}

void paint_tabbar_popup(Hwnd popup, const chrome::TabbarPopupContent& content, std::int32_t width,
                        std::int32_t height) {
    if (width < 1 || height < 1) return;
    const ws::Image image = chrome::render_tabbar_popup(content, width, height, chrome::chrome_palette());
    if (image.empty()) return;
    if (auto shown = ws::update_layered_window(popup, image, std::nullopt); !shown)
        log::debug(kWindowHostTarget, "tabbar popup paint failed: {}", ws::to_string(shown.error()));
}

void popup_click(Hwnd popup, std::int32_t x, std::int32_t y) {
    const auto state = state_by_popup(popup);
    if (!state) return;
    if (const auto* panel = std::get_if<chrome::TabbarPopupPanel>(&state->content)) {
        const chrome::WindowDpiScope scale(state->host);
        // The point is in the popup's client pixels, the space the panel was rendered in. A miss
        // sends no event.
        if (const auto index = chrome::tabbar_popup_page_at(panel->model, x, y)) {
            if (const auto owner = window_owner_key(to_handle(state->host)))
                dispatch_chrome_command(*owner, state->host, 0, 0,
                                        chrome::tabbar_click_event(panel->model.group_id, static_cast<std::int64_t>(*index)));
        }
    }
    // Any click closes the popup, on a label or between pages too. It works on the copied state,
    // so it does not matter whether the dispatch above already closed the popup.
    close_tabbar_popup(state->host);
}

ws::LResult tabbar_popup_proc(Hwnd popup, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_PAINT: {
        // The paint session is opened and ended at once just to validate the window; otherwise
        // WM_PAINT would keep coming back. The pixels go through update_layered_window instead.
        // Without a record the default procedure does the validating.
        if (const auto state = state_by_popup(popup)) {
            { auto session = ws::begin_paint(popup); }
            const chrome::WindowDpiScope scale(state->host);
            paint_tabbar_popup(popup, state->content, state->rect.width(), state->rect.height());
            return 0;
        }
        break;
    }
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
    case ws::WM_TIMER:
        if (w == kTabbarPopupHoverTimer) {
            // The timer belongs to the popup window but the check works by host, so the host is
            // looked up first.
            if (const auto state = state_by_popup(popup)) check_tabbar_popup_hover(state->host);
            return 0;
        }
        break;
    case ws::WM_LBUTTONUP: popup_click(popup, ws::lparam_x(l), ws::lparam_y(l)); return 0;
    case ws::WM_DESTROY:
    case ws::WM_NCDESTROY: forget_popup_window(popup); break;
    default: break;
    }
    return ws::def_window_proc(popup, msg, w, l);
}

// Registered before the first popup; again whenever the class is gone.
bool register_tabbar_popup_class() {
    if (ws::class_registered(kTabbarPopupClass)) return true;
    ws::WindowClass window_class;
    window_class.name = std::string(kTabbarPopupClass);
    window_class.proc = &tabbar_popup_proc;
    window_class.cursor = ws::CursorId::Arrow;
    auto result = ws::register_class(std::move(window_class));
    if (!result)
        log::error(kWindowHostTarget, "sidebar tabbar popup class registration failed: {}",
                   ws::to_string(result.error()));
    return result.has_value();
}

void open_timer_proc(Hwnd host, std::uintptr_t, std::uint64_t) {
    // Window timers repeat, so this one is stopped at its first tick to make it fire once.
    ws::kill_timer(host, kTabbarPopupOpenTimer);
    auto pending = take_pending(host);
    if (!pending) return;
    // The pointer may have moved off without the host hearing of it. The pending record is already
    // gone by now, so a new hover has to start the wait again.
    if (!pending->anchor.contains(ws::cursor_pos())) return;
    const chrome::WindowDpiScope scale(host);
    open_tabbar_popup(host, pending->rect, pending->anchor, std::move(pending->content), true);
}

}  // namespace

std::uint32_t tabbar_popup_open_delay() {
    const std::uint32_t ms = ws::double_click_time();
    // The wait equals the system's double-click time. A reading of 0 is replaced by 500 ms, so the
    // popup does not open at once.
    return ms == 0 ? 500 : ms;
}

bool tabbar_popup_keeps_open(const Rect& anchor, const Rect& popup, ws::Point p) {
    if (anchor.contains(p) || popup.contains(p)) return true;
    // Besides the two rectangles, the strip between them counts, so the pointer can cross from
    // entry to popup. It is as tall as both together. With an anchor spanning x 0 to 48, y 100 to
    // 140 and a popup spanning x 56 to 156, y 105 to 135, the strip is x 48 to 56, y 100 to 140,
    // and the point (52, 110) keeps the popup open.
    const std::int32_t top = std::min(anchor.top, popup.top);
    const std::int32_t bottom = std::max(anchor.bottom, popup.bottom);
    const Rect gap = popup.left >= anchor.right ? Rect{anchor.right, top, popup.left, bottom}
                                                : Rect{popup.right, top, anchor.left, bottom};
    return gap.contains(p);
}

std::optional<TabbarPopupState> tabbar_popup_of(Hwnd host) { return window_host()->copy<TabbarPopupState>(host); }

bool tabbar_popup_pending(Hwnd host) {
    const auto host_window = window_host()->find(host);
    return host_window && host_window->has<PendingPopup>();
}

bool tabbar_panel_popup_shown(Hwnd host) {
    const auto state = tabbar_popup_of(host);
    // The record alone is not enough, because the window it names may no longer exist.
    return state && std::holds_alternative<chrome::TabbarPopupPanel>(state->content) && ws::is_window(state->popup);
}

void open_tabbar_popup_later(Hwnd host, const Rect& popup, const Rect& anchor, chrome::TabbarPopupContent content) {
    // With a hover popup already on screen, moving to another entry switches it at once. Whatever
    // was still waiting is cancelled first, or its timer could later replace the new popup.
    if (const auto shown = tabbar_popup_of(host); shown && shown->by_hover && ws::is_window(shown->popup)) {
        cancel_tabbar_popup_open(host);
        open_tabbar_popup(host, popup, anchor, std::move(content), true);
        return;
    }
    {
        const auto host_window = window_host()->window(host);
        bool same = false;
        host_window->with_existing<PendingPopup>([&](const PendingPopup& pending) {
            // A request for the entry already waiting must not restart the timer, or steady
            // pointer movement would keep putting the popup off. Two labels must also agree in
            // text; if either side is a panel, the same anchor is enough.
            if (pending.anchor != anchor) return;
            const auto* old_label = std::get_if<chrome::TabbarPopupLabel>(&pending.content);
            const auto* new_label = std::get_if<chrome::TabbarPopupLabel>(&content);
            same = !old_label || !new_label || *old_label == *new_label;
        });
        if (same) return;
        host_window->with<PendingPopup>(
            [&](PendingPopup& pending) { pending = PendingPopup{std::move(content), popup, anchor}; });
    }
    // A popup still shown at this point was not opened by hover, or its window is gone. Setting
    // the timer again under the same id restarts the full delay for the new entry.
    close_tabbar_popup(host);
    (void)ws::set_timer(host, kTabbarPopupOpenTimer, tabbar_popup_open_delay(), &open_timer_proc);
}

void open_tabbar_popup(Hwnd host, const Rect& popup, const Rect& anchor, chrome::TabbarPopupContent content,
                       bool by_hover) {
    const auto existing = tabbar_popup_of(host);
    const bool live = existing && ws::is_window(existing->popup);
    // An identical request changes nothing: no repaint, no move, and the record keeps its earlier
    // by_hover value.
    if (live && existing->rect == popup && existing->anchor == anchor &&
        chrome::tabbar_popup_content_equal(existing->content, content))
        return;
    // A live window is reused for new content, which avoids destroying and creating one at each
    // entry the pointer passes.
    Hwnd window = live ? existing->popup : Hwnd::Null;
    if (!live) {
        if (!register_tabbar_popup_class()) return;
        ws::CreateParams params;
        params.class_name = std::string(kTabbarPopupClass);
        params.style = ws::WS_POPUP;
        params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
        params.x = 0;
        params.y = 0;
        // Position and size are placeholders. The window is created hidden and gets its real
        // rectangle in the call that shows it.
        params.width = 1;
        params.height = 1;
        params.owner = host;
        auto created = ws::create_window(params);
        if (!created) {
            log::warn(kWindowHostTarget, "collapsed sidebar tabbar popup creation failed: {}",
                      ws::to_string(created.error()));
            return;
        }
        window = *created;
    }
    // The record is stored before the window is shown and its timer set, because the procedure
    // finds its content and host through it. The content is copied here, not moved, since the
    // paint at the end still uses it.
    window_host()->put(host, TabbarPopupState{content, window, host, anchor, popup, by_hover});
    (void)ws::set_window_pos(window, ws::HWND_TOP, popup.left, popup.top, popup.width(), popup.height(),
                             ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    (void)ws::set_timer(window, kTabbarPopupHoverTimer, kTabbarPopupHoverMs);
    paint_tabbar_popup(window, content, popup.width(), popup.height());
}

void cancel_tabbar_popup_open(Hwnd host) {
    // The timer is stopped only if something was waiting, so the hover pass can call this on each
    // move at little cost.
    if (take_pending(host) && ws::is_window(host)) ws::kill_timer(host, kTabbarPopupOpenTimer);
}

void close_tabbar_popup(Hwnd host) {
    // The record is taken before the window is destroyed, so the destroy messages find none. A
    // waiting popup is left alone, which open_tabbar_popup_later relies on: it stores one and then
    // calls this.
    const auto state = window_host()->take<TabbarPopupState>(host);
    if (!state || !ws::is_window(state->popup)) return;
    ws::kill_timer(state->popup, kTabbarPopupHoverTimer);
    (void)ws::destroy_window(state->popup);
}

void check_tabbar_popup_hover(Hwnd host) {
    const auto state = tabbar_popup_of(host);
    if (!state) return;
    // Polling notices the pointer leaving even when it ends up over another program's window,
    // where the host gets no mouse messages. It applies to popups not opened by hover too.
    if (!tabbar_popup_keeps_open(state->anchor, state->rect, ws::cursor_pos())) close_tabbar_popup(host);
}

// ---- the hover pass --------------------------------------------------------------

bool track_collapsed_sidebar_popup(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    const Hwnd host = snapshot.window;
    const chrome::ChromeFrame frame = chrome_frame_of(snapshot);
    const auto model = chrome::frame_model(frame);
    // Points into `model`, which therefore has to outlive each use of `m` below.
    const chrome::SidebarModel* m = model && model->sidebar ? &*model->sidebar : nullptr;
    const auto layout = m && m->enabled && chrome::is_collapsed(*m) && !chrome::is_bottom_bar(*m)
                            ? std::optional(chrome::frame_chrome_layout(frame, *model))
                            : std::nullopt;
    // Without a collapsed side bar there is nothing to anchor to, so both the waiting and the
    // shown popup go. This also clears a popup left from before the sidebar was expanded or
    // disabled.
    if (!layout || !layout->sidebar || layout->bottom_bar) {
        cancel_tabbar_popup_open(host);
        close_tabbar_popup(host);
        return false;
    }
    const Rect s = *layout->sidebar;
    const auto scroll = chrome::list_scroll_range(s, *m, model->footer_actions);
    std::optional<Rect> entry;
    std::optional<chrome::TabbarPopupContent> content;
    // Limits hits to the visible part of the list. Slots scrolled under the top 32 logical pixels
    // (48 pixels at 150% scale) or past the visible bottom still have rectangles and would
    // otherwise match.
    if (y >= s.top + chrome::scale_by_dpi(32) && y < scroll.visible_bottom) {
        // The group's slot is tested first, and the row loop runs only while no entry has been
        // found.
        if (const Rect group = chrome::collapsed_slot_rect(s, chrome::group_slot(*m), scroll.scroll); group.contains({x, y})) {
            entry = group;
            // A group without pages has nothing to choose from, so it gets its title as a label
            // instead of an empty panel.
            if (m->tab_entries.empty()) content = chrome::TabbarPopupLabel{std::string(chrome::sidebar_title(*m))};
            else content = chrome::TabbarPopupPanel{*m};
        }
        for (std::size_t i = 0; !entry && i < m->rows.size(); ++i) {
            const Rect tile = chrome::collapsed_slot_rect(s, chrome::row_slot(*m, i), scroll.scroll);
            if (!tile.contains({x, y})) continue;
            entry = tile;
            const auto& row = m->rows[i];
            // A row without a title shows its key, so the label is not blank.
            content = chrome::TabbarPopupLabel{row.title.empty() ? row.key : row.title};
        }
    }
    if (!entry) {
        // Only the waiting popup is dropped. A shown one stays, because the pointer may be on its
        // way to it, and the hover timer decides when it closes.
        cancel_tabbar_popup_open(host);
        return false;
    }
    const Rect& client = snapshot.client;
    const bool left_sidebar = chrome::is_left_edge(*m);
    Rect popup;
    if (const auto* panel = std::get_if<chrome::TabbarPopupPanel>(&*content)) {
        const ws::Size size = chrome::tabbar_popup_panel_size(panel->model);
        // The panel overlaps the entry by 2 pixels, so the pointer crosses without a gap. An entry
        // ending at 48 puts the panel's left at 46; on the other side, an entry starting at 952
        // with a 200 pixel panel gives a left of 754 and a right edge of 954.
        const std::int32_t left = left_sidebar ? entry->right - 2 : entry->left + 2 - size.width;
        // The panel is pushed up to fit the client area: an entry at 700 with a 200 pixel panel
        // and a client bottom of 800 gives 600. A panel taller than the client starts at the
        // client's top and runs past the bottom.
        const std::int32_t top = std::max(client.top, std::min(entry->top, client.bottom - size.height));
        popup = Rect{left, top, left + size.width, top + size.height};
    } else {
        const auto& label = std::get<chrome::TabbarPopupLabel>(*content);
        // The label is measured against the space between the entry and the far side of the client
        // area.
        const ws::Size size = left_sidebar ? chrome::tabbar_popup_label_size(label.text, entry->right, client.right)
                                           : chrome::tabbar_popup_label_size(label.text, client.left, entry->left);
        popup = *place_tooltip(*entry, size, left_sidebar ? TooltipSide::Right : TooltipSide::Left, client);
    }
    // Hit-testing used client pixels, but the window position and the later cursor checks use
    // screen pixels, so both rectangles move by the same origin. With the client origin at (300,
    // 200), an entry at (0, 100) becomes (300, 300).
    const ws::Point origin = ws::client_to_screen(host, {0, 0});
    open_tabbar_popup_later(host, popup.offset(origin.x, origin.y), entry->offset(origin.x, origin.y),
                            std::move(*content));
    return true;
}

}  // namespace orvane::windows
