#include "browser_windows.h"
#include "x_buttons.h"

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/keysyms.h>

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace ostrel::winsys {

namespace {

constexpr std::string_view kWindowClass = "OstrelBrowserWindow";
// The browser's own first title; it names the window until the browser gives it one.
constexpr std::string_view kUntitled = "DevTools";
constexpr Color kUndrawn = Color::rgb(0xFFFFFF);
// The windows' thread sleeps until a message comes: a stop wakes it with one.
constexpr std::chrono::hours kNoMessage{24};

// One browser window as a window of ours; the window's user data points here.
struct Mirror {
    x11::OffscreenDisplay* display = nullptr;
    std::uint32_t window = 0;  // on the browser's display
    Hwnd hwnd = Hwnd::Null;
    Rect rect;  // where the browser's window lies on its display
    Image image;
    std::string title;
    Point pointer;         // the pointer's last place in the window
    bool inside = false;   // the person's pointer is over it
};

void point(Mirror& mirror, LParam l, int button = 0, bool press = false) {
    mirror.pointer = {lparam_x(l), lparam_y(l)};
    mirror.display->send_pointer({mirror.rect.left + mirror.pointer.x, mirror.rect.top + mirror.pointer.y}, button,
                                 press);
}

LResult window_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    auto* mirror = reinterpret_cast<Mirror*>(user_data(hwnd));
    if (!mirror) return def_window_proc(hwnd, msg, w, l);
    switch (msg) {
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            auto paint = begin_paint(hwnd);
            if (!paint) return 0;
            auto& canvas = paint->canvas();
            canvas.clear(kUndrawn);
            if (!mirror->image.empty())
                canvas.draw_image(mirror->image, {0, 0, double(mirror->image.width), double(mirror->image.height)});
            return 0;
        }
        case WM_SIZE: {
            // The person sized it: the browser's window takes the size and draws anew.
            const Size size{std::int32_t(low_word(std::uintptr_t(l))), std::int32_t(low_word(std::uintptr_t(l) >> 16))};
            if (size.width > 0 && size.height > 0 &&
                (size.width != mirror->rect.width() || size.height != mirror->rect.height()))
                mirror->display->resize_window(mirror->window, size);
            return 0;
        }
        case WM_CLOSE:
            // The browser closes its window, and ours goes when it has.
            mirror->display->close_window(mirror->window);
            return 0;
        case WM_SETFOCUS:
            mirror->display->activate_window(mirror->window);
            return 0;
        case WM_MOUSEMOVE:
            if (!mirror->inside) {
                // Above the pages' windows there, so the pointer reaches it.
                mirror->inside = true;
                (void)track_mouse_event(hwnd, TME_LEAVE);
                mirror->display->activate_window(mirror->window);
            }
            point(*mirror, l);
            return 0;
        case WM_MOUSELEAVE:
            // Below the pages' windows again: it covers them on the browser's
            // display, where the pointer over a page goes to the page.
            mirror->inside = false;
            if (capture() != hwnd) mirror->display->lower_window(mirror->window);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // A drag goes on outside the window, as on the browser's display.
            (void)set_capture(hwnd);
            mirror->display->activate_window(mirror->window);
            point(*mirror, l, x_button_of(msg), true);
            return 0;
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP:
            point(*mirror, l, x_button_of(msg), false);
            (void)release_capture();
            if (!client_rect(hwnd).contains(mirror->pointer)) {
                // A drag that ended outside: the pointer has left it.
                mirror->inside = false;
                mirror->display->lower_window(mirror->window);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            // X has no wheel: each notch is a press and release of button 4 (up) or 5 (down).
            const std::int32_t delta = high_word_signed(w);
            const int button = delta > 0 ? 4 : 5;
            const int notches = std::max(1, std::abs(delta) / WHEEL_DELTA);
            const Point at{mirror->rect.left + mirror->pointer.x, mirror->rect.top + mirror->pointer.y};
            for (int i = 0; i < notches; ++i) {
                mirror->display->send_pointer(at, button, true);
                mirror->display->send_pointer(at, button, false);
            }
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // The browser's window types the characters of its keys itself.
            if (const auto keysym = x11::keysym_for_vk(static_cast<std::uint32_t>(w)))
                mirror->display->send_key(keysym, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN);
            return 0;
        case WM_CHAR:
        case WM_SYSCHAR: return 0;
        default: return def_window_proc(hwnd, msg, w, l);
    }
}

bool register_window_class() {
    if (class_registered(kWindowClass)) return true;
    WindowClass c;
    c.name = std::string(kWindowClass);
    c.proc = window_proc;
    return register_class(std::move(c)).has_value() || class_registered(kWindowClass);
}

Image image_of(x11::OffscreenDisplay::Frame& frame) {
    Image image;
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != std::size_t(frame.width) * std::size_t(frame.height))
        return image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels = std::move(frame.pixels);  // opaque, so premultiplied as they are
    return image;
}

}  // namespace

struct BrowserWindows::State {
    std::shared_ptr<x11::OffscreenDisplay> display;
    std::unique_ptr<x11::OffscreenDisplay::Watch> watch;
    std::jthread thread;
    ThreadId thread_id = ThreadId::None;

    // The latest news of each window not yet taken by the windows' thread: a
    // browser drawing faster than we show keeps one picture waiting, not a queue.
    std::mutex mutex;
    std::map<std::uint32_t, x11::OffscreenDisplay::Popup> pending;
    bool posted = false;

    std::map<std::uint32_t, std::unique_ptr<Mirror>> mirrors;  // the windows' thread only

    void arrived(x11::OffscreenDisplay::Popup window) {
        {
            std::lock_guard lock(mutex);
            pending[window.window] = std::move(window);
            if (posted) return;
            posted = true;
        }
        (void)post_thread_task(thread_id, [this] { take_pending(); });
    }

    void take_pending() {
        std::map<std::uint32_t, x11::OffscreenDisplay::Popup> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(pending);
            posted = false;
        }
        for (auto& [id, window] : taken) apply(std::move(window));
    }

    void end(Mirror& mirror) {
        (void)set_user_data(mirror.hwnd, 0);
        if (is_window(mirror.hwnd)) (void)destroy_window(mirror.hwnd);
    }

    void apply(x11::OffscreenDisplay::Popup window) {
        auto it = mirrors.find(window.window);
        Image image = image_of(window.frame);
        if (!window.shown || image.empty()) {
            if (it == mirrors.end() || window.shown) return;
            end(*it->second);
            mirrors.erase(it);
            return;
        }
        // Only the developer tools' window ("DevTools - <page>", once it is
        // titled) is the person's: a page's new window shows elsewhere for a
        // moment before it is placed, and must not come up front on its own.
        if (it == mirrors.end() && !window.title.starts_with(kUntitled)) return;
        std::string title = window.title.empty() ? std::string(kUntitled) : std::move(window.title);
        if (it == mirrors.end()) {
            if (!register_window_class()) return;
            auto mirror = std::make_unique<Mirror>();
            mirror->display = display.get();
            mirror->window = window.window;
            mirror->rect = window.rect;
            mirror->image = std::move(image);
            mirror->title = title;
            CreateParams params;
            params.class_name = std::string(kWindowClass);
            params.title = title;
            params.style = WS_OVERLAPPEDWINDOW;
            params.width = window.rect.width();
            params.height = window.rect.height();
            auto hwnd = create_window(params);
            if (!hwnd) return;
            mirror->hwnd = *hwnd;
            (void)set_user_data(*hwnd, reinterpret_cast<std::uintptr_t>(mirror.get()));
            // It comes up front with the keys, as the browser's own window would.
            (void)show_window(*hwnd, SW_SHOWNORMAL);
            (void)set_focus(*hwnd);
            mirrors.emplace(window.window, std::move(mirror));
            return;
        }
        Mirror& mirror = *it->second;
        mirror.rect = window.rect;
        mirror.image = std::move(image);
        if (title != mirror.title) {
            mirror.title = title;
            (void)set_window_text(mirror.hwnd, title);
        }
        (void)invalidate_rect(mirror.hwnd, std::nullopt, false);
    }

    void end_all() {
        for (auto& [id, mirror] : mirrors) end(*mirror);
        mirrors.clear();
    }
};

std::unique_ptr<BrowserWindows> BrowserWindows::start(std::shared_ptr<x11::OffscreenDisplay> display,
                                                      std::function<bool(Rect)> wanted) {
    if (!display) return nullptr;
    auto state = std::make_shared<State>();
    state->display = std::move(display);
    std::promise<ThreadId> started;
    auto thread_id = started.get_future();
    State* raw = state.get();
    state->thread = std::jthread([raw, &started](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "browser-windows");
        started.set_value(current_thread_id());
        // A stop wakes the wait with a message: the queue takes posts until
        // this thread has ended, and the stop is set before the wake is
        // posted, so the loop sees it once the wait returns. An idle host's
        // thread sleeps instead of looking for the stop four times a second.
        const std::stop_callback wake(stop, [id = current_thread_id()] { (void)post_thread_task(id, [] {}); });
        while (!stop.stop_requested()) {
            (void)wait_message(kNoMessage);
            (void)pump_pending();
        }
        raw->end_all();
    });
    state->thread_id = thread_id.get();
    state->watch = state->display->watch_windows(std::move(wanted), [raw](x11::OffscreenDisplay::Popup window) {
        raw->arrived(std::move(window));
    });
    return std::unique_ptr<BrowserWindows>(new BrowserWindows(std::move(state)));
}

BrowserWindows::BrowserWindows(std::shared_ptr<State> state) : state_(std::move(state)) {}

BrowserWindows::~BrowserWindows() {
    // No news comes once the watch has gone; then the thread ends its windows.
    state_->watch.reset();
    state_->thread.request_stop();  // wakes it at once
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace ostrel::winsys
