#include "desktop_window.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include "orvane/log/logging.h"
#include "orvane/windows/message_loop.h"

namespace orvane::windows::detail {

namespace ws = ostrel::winsys;

namespace {

constexpr std::string_view kLogTarget = "orvane_windows_sdk::window_host";
constexpr const char* kHostWindowClass = "OrvaneWebViewParent";
// Until the chrome paints, the client area shows the window background.
constexpr ws::Color kBackground = ws::Color::rgb(0xF3F3F3);

ws::LResult host_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_PAINT: {
        if (auto paint = ws::begin_paint(hwnd)) paint->canvas().clear(kBackground);
        return 0;
    }
    case ws::WM_DESTROY:
        // The last host window is gone: the host ends as a closed main window does.
        post_quit_message(0);
        ws::post_quit_message(0);
        return 0;
    default: return ws::def_window_proc(hwnd, msg, w, l);
    }
}

void run_desktop(std::string title) {
    pthread_setname_np(pthread_self(), "orvane-desktop");
    (void)ws::register_class({kHostWindowClass, ws::CS_DBLCLKS, &host_window_proc, kBackground, ws::CursorId::Arrow});
    const auto monitor = ws::monitor_from_point(ws::cursor_pos(), ws::MONITOR_DEFAULTTOPRIMARY);
    const ws::Rect r = monitor ? default_host_window_rect(monitor->work, monitor->dpi) : ws::Rect{0, 0, 1200, 800};
    ws::CreateParams params;
    params.class_name = kHostWindowClass;
    params.title = std::move(title);
    params.style = ws::WS_OVERLAPPEDWINDOW;
    params.x = r.left, params.y = r.top, params.width = r.width(), params.height = r.height();
    auto hwnd = ws::create_window(params);
    if (!hwnd) {
        log::warn(kLogTarget, "host window creation failed: {}", ws::to_string(hwnd.error()));
        return;
    }
    ws::show_window(*hwnd, ws::SW_SHOW);
    ws::run_message_loop();
}

}  // namespace

ws::Rect default_host_window_rect(const ws::Rect& work, unsigned dpi) {
    const double scale = std::max(96u, dpi) / 96.0;
    const int W = std::max(1, work.width()), H = std::max(1, work.height());
    const double w_dip = std::round(std::max(std::min(0.85 * W / scale, 1200.0), std::min(W / scale, 480.0)));
    const double h_dip = std::round(std::max(std::min(0.85 * H / scale, 800.0), std::min(H / scale, 480.0)));
    const int width = std::clamp(int(std::lround(w_dip * scale)), 1, W);
    const int height = std::clamp(int(std::lround(h_dip * scale)), 1, H);
    return ws::Rect::from_xywh(work.left + std::max(0, W - width) / 2, work.top + std::max(0, H - height) / 2, width,
                               height);
}

bool start_desktop_window(std::string title) {
    if (!ws::x11::display_configured()) return false;
    auto presenter = ws::x11::Presenter::start();
    if (!presenter) {
        log::warn(kLogTarget, "no usable display, running headless: {}", ws::to_string(presenter.error()));
        return false;
    }
    // Leaked on purpose: the window thread runs until the process ends.
    static auto* const kept = presenter->release();
    (void)kept;
    std::jthread(run_desktop, std::move(title)).detach();
    return true;
}

}  // namespace orvane::windows::detail
