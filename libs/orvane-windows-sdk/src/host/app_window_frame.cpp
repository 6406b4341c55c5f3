#include "host/app_window_frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/edge_resize.h"
#include "host/host_window.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "chrome_ui/sidebar_width.h"
#include "host/group_registry.h"
#include "host/layout_pass.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::string_view kFrameLog = "orvane_windows_sdk::window_host";

struct FrameState {
    std::mutex mutex;
    std::optional<ws::Hwnd> primary;
    std::atomic<bool> restore_disabled{false};
    std::atomic<bool> applied{false};
    std::atomic<std::uintptr_t> pending_maximize{0};
    std::atomic<bool> centre_after_update{false};
};
// The installed WindowHost's: a test's own host starts with none recorded.
std::shared_ptr<FrameState> frame_state() { return window_host()->own<FrameState>(); }

std::optional<std::int32_t> rounded_i32(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::round(v);
    if (r < double(std::numeric_limits<std::int32_t>::min()) || r > double(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return std::int32_t(r);
}

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

bool top_level(ws::Hwnd hwnd) { return ws::is_window(hwnd) && ws::parent(hwnd) == ws::Hwnd::Null; }

std::optional<ws::Hwnd> recorded_primary() {
    const auto s = frame_state();
    std::lock_guard lock(s->mutex);
    return s->primary;
}

// The size class of the app's primary surface graph; none when the app does
// not run or has nothing presented there yet.
std::optional<ovapp::WindowSizeClass> presented_size_class(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    const auto state = ovapp::surface_state_for(ovapp::kPrimarySurfaceId, app->app_context());
    std::lock_guard lock(state->graph_mutex);
    if (!ovapp::has_main_surface(state->graph)) return std::nullopt;
    return ovapp::surface_size_class(state);
}

}  // namespace

void set_frame_restore_disabled(bool disabled) { frame_state()->restore_disabled = disabled; }

std::optional<ws::Rect> fit_saved_frame(const shell::WindowFrame& frame) {
    const auto left = rounded_i32(frame.x), top = rounded_i32(frame.y);
    const auto right = rounded_i32(frame.x + frame.width), bottom = rounded_i32(frame.y + frame.height);
    if (!left || !top || !right || !bottom) return std::nullopt;
    if (!fits_i32(std::int64_t(*right) - *left) || !fits_i32(std::int64_t(*bottom) - *top)) return std::nullopt;
    const auto monitor = ws::monitor_from_rect({*left, *top, *right, *bottom}, ws::MONITOR_DEFAULTTONEAREST);
    if (!monitor) return std::nullopt;
    const ws::Rect& work = monitor->work;
    const std::int64_t minimum = minimum_window_extent(monitor->dpi ? monitor->dpi : ws::USER_DEFAULT_SCREEN_DPI);
    const std::int64_t work_w = std::max<std::int64_t>(work.width(), 1), work_h = std::max<std::int64_t>(work.height(), 1);
    const std::int64_t width = std::clamp<std::int64_t>(std::int64_t(*right) - *left, std::min(work_w, minimum), work_w);
    const std::int64_t height = std::clamp<std::int64_t>(std::int64_t(*bottom) - *top, std::min(work_h, minimum), work_h);
    // The work area's top-left corner wins over its far edge.
    const std::int64_t x = std::max<std::int64_t>(work.left, std::min<std::int64_t>(*left, work.right - width));
    const std::int64_t y = std::max<std::int64_t>(work.top, std::min<std::int64_t>(*top, work.bottom - height));
    return ws::Rect::from_xywh(std::int32_t(x), std::int32_t(y), std::int32_t(width), std::int32_t(height));
}

void apply_saved_frame(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    const auto s = frame_state();
    if (auto primary = recorded_primary(); primary && *primary != hwnd && !ws::is_window_visible(*primary))
        persist_replaced_primary(to_handle(*primary));

    std::optional<shell::WindowFrame> saved;
    if (!s->restore_disabled) {
        if (auto runtime = shell::active_shell_runtime()) saved = (*runtime)->window_state().window;
    }
    if (saved && shell::window_frame_is_valid(*saved)) {
        bool expected = false;
        const auto rect = fit_saved_frame(*saved);
        if (rect && s->applied.compare_exchange_strong(expected, true)) {
            const auto placed = ws::set_window_pos(hwnd, ws::Hwnd::Null, rect->left, rect->top, rect->width(),
                                                   rect->height(), ws::SWP_NOACTIVATE | ws::SWP_NOZORDER);
            if (!placed) {
                s->applied = false;
            } else if (saved->maximized) {
                s->pending_maximize = std::uintptr_t(hwnd);
                if (ws::is_window_visible(hwnd) && !ws::is_iconic(hwnd)) show_pending_maximize(window);
            }
        }
    }
    {
        std::lock_guard lock(s->mutex);
        s->primary = hwnd;
    }
    sync_home_window_width(window);
}

std::optional<WindowHandle> primary_window() {
    const auto primary = recorded_primary();
    if (!primary || !top_level(*primary)) return std::nullopt;
    return to_handle(*primary);
}

bool persist_primary_frame(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    if (frame_state()->restore_disabled || !top_level(hwnd)) return false;
    if (auto primary = recorded_primary(); primary && *primary != hwnd) return false;
    const auto placement = ws::window_placement(hwnd);
    if (!placement) return false;
    // Positions here are screen pixels for every kind of window: no work-area shift.
    const ws::Rect& r = placement->normal;
    shell::WindowFrame frame{double(r.left), double(r.top), double(r.width()), double(r.height()),
                             placement->show == ws::SW_SHOWMAXIMIZED ||
                                 frame_state()->pending_maximize.load() == std::uintptr_t(hwnd)};
    if (!shell::window_frame_is_valid(frame)) return false;
    auto runtime = shell::active_shell_runtime();
    if (!runtime) {
        if (runtime.error().kind != shell::ShellError::Kind::NotInitialized)
            log::warn(kFrameLog, "could not persist the app window frame: {}", shell::to_string(runtime.error()));
        return false;
    }
    if (auto saved = shell::save_window_frame(**runtime, frame); !saved) {
        log::warn(kFrameLog, "could not persist the app window frame: {}", shell::to_string(saved.error()));
        return false;
    }
    return true;
}

void persist_replaced_primary(WindowHandle window) {
    const auto s = frame_state();
    const ws::Hwnd hwnd = to_hwnd(window);
    if (!s->restore_disabled && recorded_primary() == hwnd && main_window_handle() != window &&
        persist_primary_frame(window))
        s->applied = false;
    std::uintptr_t mine = std::uintptr_t(hwnd);
    s->pending_maximize.compare_exchange_strong(mine, 0);
}

void set_centre_after_update(bool centre) { frame_state()->centre_after_update = centre; }

void centre_after_update(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    const auto s = frame_state();
    if (!s->centre_after_update || !ws::is_window(hwnd) || !ws::is_window_visible(hwnd) || ws::is_iconic(hwnd) ||
        ws::parent(hwnd) != ws::Hwnd::Null)
        return;
    bool expected = true;
    if (!s->centre_after_update.compare_exchange_strong(expected, false)) return;
    if (!s->applied) {
        if (const auto monitor = ws::monitor_from_window(hwnd, ws::MONITOR_DEFAULTTONEAREST)) {
            const ws::Rect& work = monitor->work;
            const ws::Rect at = ws::window_rect(hwnd);
            const std::int32_t dx = (work.width() - at.width()) / 2, dy = (work.height() - at.height()) / 2;
            (void)ws::set_window_pos(hwnd, ws::Hwnd::Null, work.left + (dx >= 1 ? dx : 0),
                                     work.top + (dy >= 1 ? dy : 0), 0, 0, ws::SWP_NOZORDER | ws::SWP_NOSIZE);
        }
    }
    (void)ws::bring_window_to_top(hwnd);
    (void)ws::set_foreground_window(hwnd);
    (void)ws::set_focus(hwnd);
    log::info(kWindowHostTarget, "host window centred and raised after an update");
}

void show_pending_maximize(WindowHandle window) {
    std::uintptr_t mine = std::uintptr_t(to_hwnd(window));
    if (mine == 0 || !frame_state()->pending_maximize.compare_exchange_strong(mine, 0)) return;
    ws::show_window(to_hwnd(window), ws::SW_SHOWMAXIMIZED);
}

void sync_home_window_width(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    if (recorded_primary() != hwnd || is_host_window(window) || !window_owner_key(window) ||
        !ws::is_window_visible(hwnd))
        return;
    const double width = window_width_dip(hwnd);
    const auto home = chrome::home_control_app_id();
    if (!(width > 0) || !home) return;
    const chrome::WindowDpiScope scale(hwnd);
    const auto size_class = presented_size_class(*home);
    const double content = app_content_width(*home);
    const bool changed = host::apply_app_window_width(*home, width, content);
    if (presented_size_class(*home) != size_class)
        (void)shell::runtime::update_chrome_view_state(*home, [](shell::runtime::ChromeViewState& v) {
            v.on_demand_open = false;
        });
    // A new size class may show the sidebar otherwise.
    if (const double now = app_content_width(*home); std::abs(now - content) > 0x1p-52)
        host::set_app_content_width(*home, now);
    if (changed) relayout_app_surface(*home);
}

}  // namespace orvane::windows
