/*
 * Each hover pass asks the installed panel operations for a tooltip at the point and schedules a
 * label popup for it. A press closes or cancels the popup and leaves a TooltipHold on the host
 * window, which later passes check before scheduling again.
 */
#include "chrome_ui/chrome_tooltips.h"

#include <optional>
#include <string>
#include <utility>

#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_panel_hooks.h"
#include "chrome_ui/tabbar_popup.h"
#include "host/window_host.h"
#include "orvane/windows/chrome/sidebar_input.h"
#include "orvane/windows/chrome/tabbar_popup.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;
using ws::Hwnd;

// Where the last press on a host was (client pixels), while the pointer has
// not left the element it was on.
struct TooltipHold {
    ws::Point pressed;
};

}  // namespace

bool track_chrome_tooltip(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    const Hwnd host = snapshot.window;
    const auto ops = chrome::installed_panel_ops();
    const auto target = ops ? ops->tooltip(chrome_frame_of(snapshot), x, y) : std::nullopt;
    if (const auto hold = window_host()->copy<TooltipHold>(host)) {
        // Still on the pressed element: true without a popup, which also keeps track_chrome_popups
        // from trying the sidebar's. Once the target no longer contains the press point the hold
        // is dropped, and this same pass may schedule a new label.
        if (target && target->element.contains(hold->pressed)) return true;
        (void)window_host()->take<TooltipHold>(host);
    }
    if (!target) return false;
    const auto tip = chrome::tooltip_below(target->element, target->text, snapshot.client);
    if (!tip) return false;
    // The label is placed in client pixels, but the popup takes screen pixels, so both rectangles
    // are shifted by the client origin.
    const ws::Point origin = ws::client_to_screen(host, {0, 0});
    open_tabbar_popup_later(host, tip->rect.offset(origin.x, origin.y), tip->anchor.offset(origin.x, origin.y),
                            chrome::TabbarPopupLabel{tip->text});
    return true;
}

bool track_chrome_popups(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    return track_chrome_tooltip(snapshot, x, y) || track_collapsed_sidebar_popup(snapshot, x, y);
}

void dismiss_chrome_tooltip(Hwnd host) {
    cancel_tabbar_popup_open(host);
    close_tabbar_popup(host);
    window_host()->put(host, TooltipHold{ws::screen_to_client(host, ws::cursor_pos())});
}

}  // namespace orvane::windows
