/*
 * Opens, animates, hit-tests and closes the overflow sheet. The open path works out the geometry,
 * creates the window, stores an OverflowSheetState record on the host, paints the first frame and
 * starts a timer. From then on the window procedure drives the sheet, finding its record again by
 * window handle on each message that needs it. Closing removes the record before destroying the
 * window, so the destroy message finds nothing left to clean up.
 */
#include "chrome_ui/tabbar_overflow.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;
using ws::Hwnd;

// A host window's open sheet is a record of the host's HostWindow.
std::optional<OverflowSheetState> sheet_by_window(Hwnd sheet) {
    // The window procedure knows just the sheet's handle while records are kept per host, so this
    // scans the hosts. The result is a copy, which callers may go on using after the record has
    // been taken away.
    std::optional<OverflowSheetState> found;
    for (const auto& w : window_host()->windows()) {
        w->with_existing<OverflowSheetState>([&](const OverflowSheetState& state) {
            if (state.sheet == sheet) found = state;
        });
        if (found) break;
    }
    return found;
}

void paint_overflow_sheet(Hwnd sheet, const OverflowSheetState& state, float progress) {
    // An empty area or an empty image leaves the sheet's previous pixels as they are. A failed
    // update is logged and not retried here, though an animation tick that follows paints again.
    if (state.geometry.width < 1 || state.geometry.height < 1) return;
    const chrome::WindowDpiScope scale(state.host);
    const ws::Image image = chrome::render_overflow_sheet(state.model, state.geometry, progress, state.corner_radius,
                                                          chrome::chrome_palette());
    if (image.empty()) return;
    if (auto shown = ws::update_layered_window(sheet, image, std::nullopt); !shown)
        log::debug(kTabbarOverflowTarget, "overflow sheet paint failed: {}", ws::to_string(shown.error()));
}

void sheet_click(Hwnd sheet, std::int32_t x, std::int32_t y) {
    const auto state = sheet_by_window(sheet);
    // Clicks count once the slide has finished. Until then the panel is drawn away from the place
    // that the geometry used for hit-testing describes.
    if (!state || chrome::overflow_progress(state->started) < 1.0f) return;
    const chrome::WindowDpiScope scale(state->host);
    if (const auto cell = chrome::overflow_cell_at(state->model, state->geometry, x, y)) {
        const auto& entry = state->model.tab_entries[cell->entry];
        // The event is built from the local copy of the state, so neither it nor `entry` depends
        // on the record that the next line removes.
        auto event = chrome::tabbar_click_event(state->model.group_id, static_cast<std::int64_t>(entry.index));
        // The sheet goes away before the command is dispatched, and it also closes when the host
        // has no owner key and no event is sent.
        close_overflow_sheet(state->host);
        if (const auto owner = window_owner_key(to_handle(state->host)))
            dispatch_chrome_command(*owner, state->host, 0, 0, std::move(event));
        return;
    }
    // A click inside the panel that misses the cells falls through to here and leaves the sheet
    // open.
    if (!state->geometry.panel.contains({x, y})) close_overflow_sheet(state->host);
}

ws::LResult overflow_sheet_proc(Hwnd sheet, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_TIMER:
        if (w != kOverflowAnimationTimer) break;
        if (const auto state = sheet_by_window(sheet)) {
            // Progress comes from the start time and not from a count of ticks, so late or merged
            // timer messages skip frames without lengthening the slide. The frame at 1.0 is
            // painted before the timer stops, which leaves the panel at its final place.
            const float progress = chrome::overflow_progress(state->started);
            paint_overflow_sheet(sheet, *state, progress);
            if (progress >= 1.0f) ws::kill_timer(sheet, kOverflowAnimationTimer);
        }
        return 0;
    case ws::WM_NCHITTEST: {
        const auto state = sheet_by_window(sheet);
        // Hit-test coordinates arrive in screen pixels, while tab_bar_top is in client pixels.
        const ws::Point p = ws::screen_to_client(sheet, {ws::lparam_x(l), ws::lparam_y(l)});
        // From the tab bar's top downwards the sheet lets the mouse through to the host below it.
        // With a top of 744, y = 743 belongs to the sheet and y = 744 to the tab bar.
        return state && p.y >= state->geometry.tab_bar_top ? ws::HTTRANSPARENT : ws::HTCLIENT;
    }
    case ws::WM_LBUTTONUP: sheet_click(sheet, ws::lparam_x(l), ws::lparam_y(l)); return 0;
    // The click is still delivered, but the host keeps the activation.
    case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_DESTROY: {
        ws::kill_timer(sheet, kOverflowAnimationTimer);
        // Finds a record when the window is destroyed by something other than
        // close_overflow_sheet, for example along with its owner. Without this the host would keep
        // a record naming a dead window.
        if (const auto state = sheet_by_window(sheet)) (void)window_host()->take<OverflowSheetState>(state->host);
        break;
    }
    default: break;
    }
    return ws::def_window_proc(sheet, msg, w, l);
}

// Registered before the first sheet; again whenever the class is gone.
bool register_overflow_class() {
    if (ws::class_registered(kTabbarOverflowClass)) return true;
    ws::WindowClass window_class;
    window_class.name = std::string(kTabbarOverflowClass);
    window_class.proc = &overflow_sheet_proc;
    window_class.cursor = ws::CursorId::Arrow;
    auto result = ws::register_class(std::move(window_class));
    if (!result)
        log::error(kTabbarOverflowTarget, "TabBar overflow class registration failed: {}", ws::to_string(result.error()));
    return result.has_value();
}

}  // namespace

std::optional<OverflowSheetState> overflow_sheet_of(Hwnd host) { return window_host()->copy<OverflowSheetState>(host); }
std::optional<OverflowSheetState> overflow_sheet_of(HostWindow& host) { return host.copy<OverflowSheetState>(); }

void set_overflow_sheet_shape(Hwnd host, std::int32_t corner_radius, std::optional<ws::Size> size) {
    // Changes an open sheet's record and creates none. Nothing is painted here; the radius is read
    // by the next animation frame.
    if (const auto host_window = window_host()->find(host)) {
        host_window->with_existing<OverflowSheetState>([&](OverflowSheetState& s) {
            s.corner_radius = corner_radius;
            s.placed_size = size;
        });
    }
}

void close_overflow_sheet(Hwnd host) {
    // Taking the record first makes a repeated call harmless and keeps the WM_DESTROY that
    // destroy_window sends from finding it again.
    const auto state = window_host()->take<OverflowSheetState>(host);
    if (!state || !ws::is_window(state->sheet)) return;
    ws::kill_timer(state->sheet, kOverflowAnimationTimer);
    (void)ws::destroy_window(state->sheet);
}

std::int32_t overflow_tab_bar_top(Hwnd host, const chrome::SidebarModel& model, std::int32_t client_height) {
    if (const auto snapshot = build_layout_snapshot(host)) {
        const chrome::ChromeFrame frame = chrome_frame_of(*snapshot);
        if (const auto chrome_model = chrome::frame_model(frame);
            chrome_model && chrome_model->sidebar && chrome_model->sidebar->enabled &&
            chrome::is_bottom_bar(*chrome_model->sidebar)) {
            const auto layout = chrome::frame_chrome_layout(frame, *chrome_model);
            if (layout.sidebar && layout.bottom_bar) return layout.sidebar->top;
        }
    }
    // The subtraction is done in 64 bits and clamped, so an extreme extent cannot wrap the 32-bit
    // result. A client height of 800 with an extent of 56 gives 744.
    const std::int64_t top = std::int64_t{client_height} - model.extent;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(top, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

void open_overflow_sheet(Hwnd host, chrome::SidebarModel model) {
    // An open sheet is closed in either case, so a host has at most one. A different group then
    // continues and gets a new sheet.
    if (const auto open = overflow_sheet_of(host)) {
        close_overflow_sheet(host);
        if (open->model.group_id == model.group_id) return;  // the more cell again: it closes
    }
    if (!ws::is_window(host)) return;
    const chrome::WindowDpiScope scale(host);
    const ws::Rect client = ws::client_rect(host);
    const std::int32_t tab_bar_top = overflow_tab_bar_top(host, model, client.height());
    auto geometry = chrome::overflow_geometry(model, client.width(), client.height(), tab_bar_top);
    if (!geometry) return;
    if (!register_overflow_class()) return;
    ws::CreateParams params;
    params.class_name = std::string(kTabbarOverflowClass);
    params.style = ws::WS_POPUP;
    // The layered style is what update_layered_window needs, and the tool window style keeps the
    // sheet off the taskbar. The owner set below keeps it above the host and destroys it together
    // with the host.
    params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
    params.x = 0;
    params.y = 0;
    params.width = client.width();
    params.height = client.height();
    params.owner = host;
    auto created = ws::create_window(params);
    if (!created) {
        log::warn(kTabbarOverflowTarget, "TabBar overflow sheet creation failed: {}", ws::to_string(created.error()));
        return;
    }
    OverflowSheetState state;
    state.model = std::move(model);
    state.geometry = std::move(*geometry);
    state.started = ws::current_clock()->now();
    state.sheet = *created;
    state.host = host;
    // Stored before the timer starts, because the procedure can do nothing for a sheet whose
    // record it cannot find. Messages sent during creation see no state and get the default
    // answers.
    window_host()->put(host, state);
    // The first frame is in place before the window is shown, so it does not appear without
    // content.
    paint_overflow_sheet(state.sheet, state, 0.0f);
    // A popup is positioned in screen coordinates, so the host's client origin is converted before
    // the sheet is laid over it.
    const ws::Point origin = ws::client_to_screen(host, {0, 0});
    (void)ws::set_window_pos(state.sheet, ws::HWND_TOP, origin.x, origin.y, client.width(), client.height(),
                             ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    (void)ws::set_timer(state.sheet, kOverflowAnimationTimer, kOverflowAnimationMs);
}

}  // namespace orvane::windows
