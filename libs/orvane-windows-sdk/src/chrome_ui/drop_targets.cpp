/*
 * Tests client points against the sidebar and the strip at the right edge, and keeps the flag
 * behind the drop outline. Both tests build a new layout snapshot per call, so they follow layout
 * changes during a drag. install_chrome_drag_hooks hands them to the pointer hooks. Measuring
 * happens inside a WindowDpiScope for the host, which has to be opened before any scaled size is
 * computed.
 */
#include "chrome_ui/drop_targets.h"

#include <algorithm>
#include <optional>

#include <ostrel/winsys/window_system.h>

#include "host/chrome_frame.h"
#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "chrome_ui/chrome_tooltips.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/support.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;

// The side sidebar that takes drops, in client pixels.
std::optional<ws::Rect> drop_sidebar_rect(ws::Hwnd host) {
    const auto snapshot = build_layout_snapshot(host);
    if (!snapshot) return std::nullopt;
    const chrome::ChromeFrame frame = chrome_frame_of(*snapshot);
    if (frame.panels && std::ranges::any_of(*frame.panels, [](const chrome::ChromePanel& p) { return p.maximized; }))
        return std::nullopt;
    const auto model = chrome::frame_model(frame);
    if (!model || !model->sidebar || !model->sidebar->enabled || chrome::is_bottom_bar(*model->sidebar))
        return std::nullopt;
    const auto layout = chrome::frame_chrome_layout(frame, *model);
    if (!layout.sidebar || layout.bottom_bar) return std::nullopt;
    return layout.sidebar;
}

}  // namespace

bool sidebar_drop_target_at(ws::Hwnd host, std::int32_t x, std::int32_t y) {
    const chrome::WindowDpiScope scale(host);
    const auto sidebar = drop_sidebar_rect(host);
    return sidebar && sidebar->contains({x, y});
}

bool strip_drop_target_at(ws::Hwnd host, std::int32_t x, std::int32_t y) {
    const chrome::WindowDpiScope scale(host);
    const auto snapshot = build_layout_snapshot(host);
    ws::Rect r = ws::is_window(host) ? ws::client_rect(host) : ws::Rect{};
    // The frame rectangle counts only when the snapshot has panes. Without a snapshot the live
    // client rectangle stays, and a dead window leaves an empty one, which is refused next.
    if (snapshot) r = snapshot->panes ? snapshot->frame_rect : snapshot->client;
    if (r.width() <= 0 || r.height() <= 0) return false;
    // At a scale of 1, a frame from 0 to 1000 accepts x from 928 to 999; a frame narrower than 72
    // accepts its whole width.
    return std::max(r.left, r.right - chrome::scale_by_dpi(72)) <= x && x < r.right && r.top <= y && y < r.bottom;
}

bool set_drop_highlight(ws::Hwnd host, bool on) {
    // Repeated calls with the same state stop here, so pointer moves cause no new layout. The flag
    // is already changed when the layout runs.
    if (chrome::exchange_sidebar_drag_over(on) == on) return false;
    layout_host_window(to_handle(host));
    // The layout repaints what moved; the outline lives in the sidebar.
    const chrome::WindowDpiScope scale(host);
    if (const auto sidebar = drop_sidebar_rect(host)) ws::invalidate_rect(host, *sidebar, false);
    return true;
}

bool drop_highlight() { return chrome::sidebar_drag_over(); }

void install_chrome_drag_hooks() {
    // Starts from a copy of the installed hooks, so entries not set here survive the reinstall.
    ChromeInputHooks hooks = *chrome_input_hooks();
    hooks.main_area_drop_contains = sidebar_drop_target_at;
    hooks.side_panel_drop_contains = strip_drop_target_at;
    // The popups of the hover pass, which a press takes away.
    hooks.sidebar_popup_hover = track_chrome_popups;
    hooks.dismiss_transient = dismiss_chrome_tooltip;
    install_chrome_input_hooks(std::move(hooks));
}

}  // namespace orvane::windows
