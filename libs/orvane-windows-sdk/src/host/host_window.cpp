#include "host/host_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <orvane/windows/contract_registries.h>

#include "host/app_window_frame.h"
#include "host/chrome_frame.h"
#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "host/about_box.h"
#include "host/desktop_entry.h"
#include "host/dev_mark.h"
#include "host/edge_resize.h"
#include "host/refresh_bar.h"
#include "host/shortcuts.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "chrome_ui/sidebar_width.h"
#include "host/group_registry.h"
#include "host/launch.h"
#include "host/layout_pass.h"
#include "chrome_ui/overlay_registries.h"
#include "host/native_view_host.h"
#include "host/placement.h"
#include "host/session_pages.h"
#include "surfaces/surface_buttons.h"
#include "host/surface_registries.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/overlay_sync.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/windows/message_loop.h"
#include "tray/tray_icon.h"
#include "host/visibility_worker.h"
#include "host/message_window.h"
#include "host/window_host.h"
#include "orvane/windows/chrome/support.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::string_view kWindowHostLog = "orvane_windows_sdk::window_host";
// Until the chrome paints, the client area shows the window background.
constexpr ws::Color kBackground = ws::Color::rgb(0xF3F3F3);
constexpr std::uint32_t kCustomChromeStyle = 0x800F0000;  // WS_POPUP | WS_SYSMENU | WS_THICKFRAME | MIN | MAX
constexpr std::uint32_t kTrayPopupExStyle = 0x88;         // WS_EX_TOPMOST | WS_EX_TOOLWINDOW
// Headless, the page's pixels come from engine screenshots only: taken again at
// this period while shown. On a display the page's live frames bring its
// changes, and the timer runs only until the page's first frame is in.
constexpr std::uintptr_t kFrameTimerId = 0x5A30;
constexpr std::uint32_t kFramePeriodMs = 500;
// A moved or resized app window's frame is saved once it has kept still this long.
constexpr std::uintptr_t kFrameSaveTimerId = 0x5A31;
constexpr std::uint32_t kFrameSaveDelayMs = 1000;
constexpr auto kAttachPoll = 100ms;
constexpr int kAttachAttempts = 1200;  // two minutes: a cold browser on a busy machine

struct Settings {
    std::mutex mutex;
    std::string title;
    std::optional<WindowHandle> main_window;
    std::optional<WindowHandle> tray_popup;
    std::atomic<bool> message_only{false};
    std::atomic<bool> hide_dock_icon{false};
};
std::shared_ptr<Settings> settings() { return window_host()->own<Settings>(); }

struct Registries {
    std::mutex key_mutex;
    std::unordered_map<std::string, WindowHandle, TextKeyHash, std::equal_to<>> key_to_window;
};
std::shared_ptr<Registries> registries() { return window_host()->own<Registries>(); }

// ---------------------------------------------------------------- the UI thread's window queue

// The web-view UI thread's loop waits on its own wake channel, so its window
// queue is pumped by a UI task that the queue's wake hook schedules.
std::atomic<bool> g_pump_pending{false};
thread_local std::optional<std::chrono::steady_clock::time_point> t_timer_pump_at;

void pump_window_queue();

void schedule_pump() {
    if (g_pump_pending.exchange(true, std::memory_order_acq_rel)) return;
    webview::run_on_ui_thread([] { pump_window_queue(); });
}

void pump_window_queue() {
    g_pump_pending.store(false, std::memory_order_release);
    ws::pump_pending();
    // Timers become due without a wake: pump again when the earliest is due.
    const auto due = ws::next_timer_due();
    if (!due || (t_timer_pump_at && *t_timer_pump_at <= *due)) return;
    t_timer_pump_at = *due;
    webview::schedule_ui_timer_task(*due, [] {
        t_timer_pump_at.reset();
        pump_window_queue();
    });
}


// ---------------------------------------------------------------- a host window's records

// The key the window was made for.
struct WindowKey {
    std::string key;
};
// The group key the window shows, when it was given one.
struct GroupOwnerKey {
    std::string key;
};
// A window made for a web view that has not taken it yet.
struct AwaitingWebView {};
// The page the window shows, and whether a frame of it has been drawn yet.
struct ShownPage {
    std::shared_ptr<ws::WebViewContent> content;
    std::string webtag;  // its web view's
    std::shared_ptr<std::atomic<bool>> drawn = std::make_shared<std::atomic<bool>>(false);
    // While the app window opens, its page is not drawn: until the first
    // layout after the show, its place is the whole client, over the chrome.
    bool held = false;
};

std::optional<std::string> own_key(HostWindow& window) {
    if (auto r = window.copy<WindowKey>()) return std::move(r->key);
    return std::nullopt;
}

// ---------------------------------------------------------------- the window procedure

// The boundary: from WM_NCCREATE to WM_NCDESTROY the window's user-data slot
// holds a reference to its HostWindow, so the object lives as long as the
// window even when another WindowHost is installed meanwhile (tests do).
using HostWindowRef = std::shared_ptr<HostWindow>;
HostWindow* host_of(ws::Hwnd hwnd) {
    const auto* ref = reinterpret_cast<const HostWindowRef*>(ws::user_data(hwnd));
    return ref ? ref->get() : nullptr;
}

bool is_main_window(ws::Hwnd hwnd) {
    const auto s = settings();
    std::lock_guard lock(s->mutex);
    return s->main_window == to_handle(hwnd);
}

// The window's key while it is the window registered for it.
std::optional<std::string> registered_own_key(HostWindow& window) {
    auto key = own_key(window);
    if (!key || window_for_key(*key) != to_handle(window.handle())) return std::nullopt;
    return key;
}

void mark_hidden(HostWindow& window) {
    if (const auto key = registered_own_key(window)) set_surface_visibility(*key, false);
}

bool other_visible_host_window(ws::Hwnd hwnd) {
    const auto windows = registered_key_windows();
    return std::any_of(windows.begin(), windows.end(), [&](WindowHandle w) {
        const auto h = to_hwnd(w);
        return h != hwnd && ws::is_window(h) && ws::is_window_visible(h) && ws::parent(h) == ws::Hwnd::Null;
    });
}

// The close goes to the surface behind the window: the first of the window's
// keys (its group key, then its own) whose surface takes a close, on a thread
// of its own. False when none does.
bool request_surface_close(HostWindow& window) {
    std::vector<std::string> keys;
    for (auto key : {window.copy<GroupOwnerKey>().transform([](GroupOwnerKey k) { return std::move(k.key); }),
                     own_key(window)})
        if (key && std::ranges::find(keys, *key) == keys.end()) keys.push_back(std::move(*key));
    return std::ranges::any_of(keys, [](const std::string& key) { return chrome::run_surface_close_handler(key); });
}

std::atomic<DrawnPageFocus> drawn_page_focus{nullptr};

// The close policy: with a tray the app window hides; when the app asked for a
// tray that the session lacks, the first such close says so and keeps the
// window, since hiding it would lose it; a window of a surface of its own asks
// that surface to close; the app window, or the last visible top-level window,
// ends the message loop with 0; any other window asks its surface, or goes.
std::atomic<TrayAbsenceNotice> tray_absence_notice{nullptr};

void on_close(HostWindow& window) {
    const auto hwnd = window.handle();
    const bool runner = std::getenv("ORVANE_RUNNER") != nullptr;
    if (!runner && (hide_dock_icon() || is_main_window(hwnd))) {
        if (tray_icon_present()) {
            ws::show_window(hwnd, ws::SW_HIDE);
            return;
        }
        if (take_tray_absence_notice()) {
            if (const auto notice = tray_absence_notice.load()) notice(to_handle(hwnd));
            log::info(kWindowHostLog, "no system tray to hide the window in: the close says so and keeps the window");
            return;
        }
    }
    if ((is_framed_window(window) || is_frameless_window(to_handle(hwnd))) && request_surface_close(window)) return;
    const bool ends_process =
        is_main_window(hwnd) || (ws::parent(hwnd) == ws::Hwnd::Null && !other_visible_host_window(hwnd));
    if (!ends_process && request_surface_close(window)) return;
    (void)ws::destroy_window(hwnd);
    if (ends_process) quit_host_app();
}

// Logs the page as shown once: at the compositor's first frame of it, or at
// the frame timer's round that finds a frame for a window it does not draw.
void log_page_shown(std::atomic<bool>& shown, const std::optional<std::string>& key) {
    if (!key || shown.exchange(true)) return;
    log::info(kWindowHostLog, "host window shows the page of {}", *key);
    // What the start put off until a page is on the screen.
    desktop_entry_may_begin(EntryStart::PageShown);
}

// The page as the window draws it: pointer input over it goes to the page,
// and a press there first dismisses the floats an outside tap closes.
class PageContent final : public ws::ContentSource {
public:
    PageContent(std::shared_ptr<ws::WebViewContent> page, ws::Hwnd window, std::shared_ptr<std::atomic<bool>> drawn,
                std::optional<std::string> key)
        : page_(std::move(page)), window_(window), drawn_(std::move(drawn)), key_(std::move(key)) {}
    std::shared_ptr<const ws::Image> frame() override {
        // While the window shows another surface as its main, its own page is
        // not drawn beneath it: until that surface's first frame the window
        // shows its background, never this page's last pixels.
        if (key_ && window_owner_key(to_handle(window_)) != key_) return nullptr;
        auto frame = page_->frame();
        if (frame && drawn_) log_page_shown(*drawn_, key_);
        return frame;
    }
    void pointer(const ws::ContentPointerEvent& event) override {
        if (event.kind == ws::ContentPointerEvent::Kind::Down) {
            (void)dismiss_floats_outside(to_handle(window_));
            // The page takes the keys with the press, as a page in a surface of its own does.
            if (const auto focus = drawn_page_focus.load()) focus(window_);
        }
        page_->pointer(event);
    }
    bool drag(const ws::ContentDragEvent& event) override { return page_->drag(event); }
    std::shared_ptr<ws::AccessibleContent> accessible_content() override {
        // Not while another surface is drawn in its place, as frame() says.
        if (key_ && window_owner_key(to_handle(window_)) != key_) return nullptr;
        return page_->accessible_content();
    }

private:
    std::shared_ptr<ws::WebViewContent> page_;
    ws::Hwnd window_;
    std::shared_ptr<std::atomic<bool>> drawn_;
    std::optional<std::string> key_;
};

// The page sits where the layout put it, inside the chrome; without an owner key it fills the client.
ws::Rect shown_page_bounds(HostWindow& window, const std::optional<std::string>& key) {
    return key ? surface_rect_in_window(placement_frame(message_window(window)), *key) : ws::client_rect(window.handle());
}

// The window's page has been logged as shown (a window without a key logs none).
bool page_shown(HostWindow& window) {
    const bool keyed = own_key(window).has_value();
    bool shown = false;
    (void)window.with_existing<ShownPage>(
        [&](const ShownPage& page) { shown = !page.held && (!keyed || (page.drawn && *page.drawn)); });
    return shown;
}

void place_content(HostWindow& window) {
    const auto hwnd = window.handle();
    std::shared_ptr<ws::WebViewContent> content;
    std::shared_ptr<std::atomic<bool>> drawn;
    bool held = false;
    (void)window.with_existing<ShownPage>([&](const ShownPage& page) {
        content = page.content;
        drawn = page.drawn;
        held = page.held;
    });
    if (!content || held) return;
    const auto key = own_key(window);
    // A window kept hidden while its page shows in the app window only looks
    // for the page's picture: taking it would count it as drawn there, and
    // at each retry bring back live frames that this window never draws,
    // while the window that shows the page had each of them copied for it.
    if (drawn && (ws::is_window_visible(hwnd) ? content->frame() != nullptr : content->has_frame()))
        log_page_shown(*drawn, key);
    const ws::Rect bounds = shown_page_bounds(window, key);
    auto source = std::make_shared<PageContent>(content, hwnd, drawn, key);
    (void)ws::set_content_layer(hwnd, kWebViewLayer, ws::ContentLayer{bounds, {}, true, std::move(source)});
    content->request_refresh();
}

}  // namespace

double window_scale(ws::Hwnd hwnd) { return std::max<std::uint32_t>(96, ws::dpi_for_window(hwnd)) / 96.0; }

std::optional<std::string> page_drawn_by(ws::Hwnd hwnd) {
    const auto window = window_host()->find(hwnd);
    if (!window) return std::nullopt;
    std::optional<std::string> webtag;
    (void)window->with_existing<ShownPage>([&](const ShownPage& page) {
        if (page.content && !page.held && !page.webtag.empty()) webtag = page.webtag;
    });
    // While the window shows another surface as its main, its own page is not drawn beneath it.
    if (const auto key = own_key(*window); webtag && key && window_owner_key(to_handle(hwnd)) != key)
        return std::nullopt;
    return webtag;
}

void follow_shown_page(HostWindow& window) {
    if (!window.has<ShownPage>()) return;
    const auto layer = ws::content_layer(window.handle(), kWebViewLayer);
    if (layer && layer->bounds == shown_page_bounds(window, own_key(window))) return;
    place_content(window);
}

namespace {

// The window's page leaves the registries, unless a newer window holds its key.
void forget_own_key(HostWindow& window) {
    const auto key = own_key(window);
    if (!key) return;
    if (window_for_key(*key) != to_handle(window.handle())) {
        log::debug(kWindowHostLog, "Skipping stale window cleanup for {}; a newer WebView generation is registered", *key);
        return;
    }
    set_surface_visibility(*key, false);
    {
        const auto r = registries();
        std::lock_guard lock(r->key_mutex);
        if (auto it = r->key_to_window.find(*key); it != r->key_to_window.end()) r->key_to_window.erase(it);
    }
    remove_host_window_key(*key);
    forget_session_page(*key);
}

void on_nc_destroy(HostWindow& window) {
    const auto hwnd = window.handle();
    forget_retired_window(window);
    forget_window_placements(window);
    forget_chrome_snapshot(window);
    forget_group_window(window);
    (void)window.take<ShownPage>();
    (void)window.take<GroupOwnerKey>();
    {
        const auto s = settings();
        std::lock_guard lock(s->mutex);
        if (s->main_window == to_handle(hwnd)) s->main_window.reset();
        if (s->tray_popup == to_handle(hwnd)) s->tray_popup.reset();
    }
    forget_own_key(window);
}

// Drawn by the chrome: panel operations are installed and the window has no system frame.
bool is_panel_window(HostWindow& window) { return installed_chrome_panel_ops() && !is_framed_window(window); }

ws::LResult host_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (const auto handled = sidebar_peek_host_message(hwnd, msg, w, l)) return *handled;
    if (msg == ws::WM_NCCREATE) {
        const auto window = window_host()->open(hwnd);
        const auto* create = reinterpret_cast<const ws::CreateStruct*>(l);
        if (const auto* key = create ? reinterpret_cast<const std::string*>(create->create_param) : nullptr)
            window->with<WindowKey>([&](WindowKey& r) { r.key = *key; });
        ws::set_user_data(hwnd, reinterpret_cast<std::uintptr_t>(new HostWindowRef(window)));
        return ws::def_window_proc(hwnd, msg, w, l);
    }
    if (msg == ws::WM_APP_WINDOW_TASK) {
        ws::run_window_task(w);
        return 0;
    }
    HostWindow* const self = host_of(hwnd);
    if (!self) return ws::def_window_proc(hwnd, msg, w, l);
    switch (msg) {
    case ws::WM_CLOSE:
        (void)persist_primary_frame(to_handle(hwnd));
        on_close(*self);
        return 0;
    case ws::WM_SIZE:
        if (w == ws::SIZE_MINIMIZED || !ws::is_window_visible(hwnd)) {
            mark_hidden(*self);
        } else {
            // The web views take the new size, so their pages are laid out again.
            const chrome::WindowDpiScope scale(hwnd);
            run_window_layout_here(message_window(*self));
            // The surface graph's lanes follow the width; not from inside the size message.
            if (main_window_handle() == to_handle(hwnd))
                (void)ws::post_task(hwnd, [] {
                    if (const auto home = chrome::home_control_app_id()) relayout_app_surface(*home);
                });
        }
        place_content(*self);
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_SHOWWINDOW:
        if (!w) mark_hidden(*self);
        else if (const auto key = registered_own_key(*self)) set_surface_visibility(*key, true);
        // A saved maximised frame waits for the window to be shown; not from inside the show.
        if (w) (void)ws::post_task(hwnd, [hwnd] {
            show_pending_maximize(to_handle(hwnd));
            centre_after_update(to_handle(hwnd));
            main_window_shown(to_handle(hwnd));
        });
        update_dev_service_mark(*self);
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_KEYDOWN:
    case ws::WM_SYSKEYDOWN:
    case ws::WM_CHAR:
    case ws::WM_SYSCHAR: return host_key_message(*self, msg, w, l);
    case ws::WM_WINDOWPOSCHANGED:
        update_dev_service_mark(*self);
        // The desktop moves and sizes windows too, with no end of a move to tell us.
        if (ws::is_window_visible(hwnd)) (void)ws::set_timer(hwnd, kFrameSaveTimerId, kFrameSaveDelayMs);
        // A move alone runs no layout pass, yet the owned windows over the
        // host (the tab bar's overflow sheet) must go with it.
        if (const auto* pos = reinterpret_cast<const ws::WindowPos*>(l);
            pos && !(pos->flags & ws::SWP_NOMOVE) && (pos->flags & ws::SWP_NOSIZE)) {
            if (const auto owner = window_owner_key(*self)) chrome::sync_window_overlays(*self, *owner);
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_PAINT:
        if (auto paint = ws::begin_paint(hwnd)) {
            paint->canvas().clear(kBackground);
            if (is_panel_window(*self)) paint_host_chrome(*self, paint->canvas(), paint->paint_rect());
        }
        return 0;
    case ws::WM_MOUSEWHEEL:
        if (is_panel_window(*self)) {
            const auto p = ws::screen_to_client(hwnd, {ws::lparam_x(l), ws::lparam_y(l)});
            if (on_chrome_wheel(*self, p.x, p.y, static_cast<std::int16_t>((w >> 16) & 0xFFFF))) return 0;
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_TIMER:
        if (w == kFrameTimerId) {
            if (ws::x11::display_configured() && page_shown(*self)) ws::kill_timer(hwnd, kFrameTimerId);
            else place_content(*self);
            return 0;
        }
        if (w == kFrameSaveTimerId) {
            ws::kill_timer(hwnd, kFrameSaveTimerId);
            // Only the app window's own frame: a window not yet given the saved one would overwrite it.
            if (primary_window() == to_handle(hwnd)) persist_window_frame_if_visible(hwnd);
            return 0;
        }
        if (w == kRefreshTimerId) {
            refresh_bar_tick(*self);
            return 0;
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_CREATE:
        add_about_item(hwnd);
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_SYSCOMMAND:
        if ((w & 0xFFF0) == kAboutCommand) {
            (void)show_about_box(hwnd, configured_about_content());
            return 0;
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    case ws::WM_NCDESTROY:
        (void)edge_resize_message(*self, msg, w, l, false);
        destroy_caption_controls(*self);
        destroy_tab_bar_overlays(*self);
        remove_dev_service_mark(*self);
        remove_refresh_bars(*self);
        forget_pointer_window(*self);
        on_nc_destroy(*self);
        // Whatever record is left in the window's object goes with it.
        delete reinterpret_cast<HostWindowRef*>(ws::set_user_data(hwnd, 0));
        window_host()->forget(hwnd);
        return ws::def_window_proc(hwnd, msg, w, l);
    default:
        if (const auto handled = edge_resize_message(*self, msg, w, l, is_panel_window(*self))) return *handled;
        if (const auto handled = chrome_pointer_message(*self, msg, w, l)) return *handled;
        return ws::def_window_proc(hwnd, msg, w, l);
    }
}

// ---------------------------------------------------------------- showing the web view

// Restored when minimised, else shown, then raised and brought to the foreground.
void show_and_raise(ws::Hwnd hwnd) {
    ws::show_window(hwnd, ws::is_iconic(hwnd) ? ws::SW_RESTORE : ws::SW_SHOW);
    (void)ws::bring_window_to_top(hwnd);
    (void)ws::set_foreground_window(hwnd);
}

// The own windows of the pages the session of `webtag` left for it: each
// showed its page over the app window, and a left one shows its parked blank
// document there and takes the presses meant for the page below. The app
// window and pages placed as surfaces stay.
void hide_pages_left_behind(std::string_view webtag) {
    const auto main = main_window_handle();
    for (const auto& page : pages_left_behind(webtag)) {
        const auto window = window_for_key(page);
        if (!window || window == main || is_placed_as_surface(page)) continue;
        const auto hwnd = to_hwnd(*window);
        if (!ws::is_window_visible(hwnd) || ws::parent(hwnd) != ws::Hwnd::Null) continue;
        ws::show_window(hwnd, ws::SW_HIDE);
        log::info(kWindowHostLog, "host window hidden for {}: its page was left", page);
    }
}

// UI thread: the page the session's main shows now goes into the app window as
// its group main, so that one window shows the app; the page's own window stays
// hidden. A page placed as a surface is laid out by its presentation instead.
void show_session_page(const std::string& webtag) {
    // A later navigation of the session came first.
    if (session_page_left(webtag)) return;
    const auto main = main_window_handle();
    const auto view = webview::find_webview(webtag);
    // No web view yet: its attach presents it.
    if (!main || !view) return;
    if (!is_placed_as_surface(webtag)) {
        const auto own = window_host()->find(to_hwnd(view->host_window()));
        if (!own || !own->has<ShownPage>()) return;
        if (auto presented = present_group_main(webtag, GroupMainPolicy::Replace); !presented)
            log::warn(kWindowHostLog, "failed to show the page {} in the app window: {}", webtag,
                      to_string(presented.error()));
    }
    hide_pages_left_behind(webtag);
}

// The window shows once its web view exists: the web view's pixels fill the
// client area and are taken again while the window is up.
void attach_webview_when_ready(ws::Hwnd hwnd, std::string key, int attempts_left) {
    if (!ws::is_window(hwnd)) return;
    const auto window = window_host()->find(hwnd);
    if (!window || !window->has<AwaitingWebView>()) return;
    auto session = webview::find_webview(key);
    if (!session || session->host_window() != to_handle(hwnd)) {
        if (attempts_left <= 0) return;
        webview::schedule_ui_timer_task(webview::ui_clock_now() + kAttachPoll, [hwnd, key = std::move(key), attempts_left] {
            attach_webview_when_ready(hwnd, key, attempts_left - 1);
        });
        return;
    }
    (void)window->take<AwaitingWebView>();
    bool is_tray_popup, is_main = false;
    {
        const auto s = settings();
        std::lock_guard lock(s->mutex);
        is_tray_popup = s->tray_popup == to_handle(hwnd);
        if (!is_tray_popup && !s->main_window) {
            s->main_window = to_handle(hwnd);
            is_main = true;
        }
    }
    const bool opens = is_main && !message_only_windows();
    window->with<ShownPage>([&](ShownPage& page) {
        page = ShownPage{std::make_shared<ws::WebViewContent>(session->address(), hwnd), key};
        page.held = opens;
    });
    place_content(*window);
    (void)ws::set_timer(hwnd, kFrameTimerId, kFramePeriodMs);
    if (message_only_windows() || is_tray_popup) return;
    if (!is_main) {
        // Every other web view's own window stays hidden: the presentation
        // flows place it in the app window, or show it as a float or a window
        // of its own. The page its session's main shows goes into the app window.
        log::info(kWindowHostLog, "host window kept hidden for {}", key);
        if (session_current_page(key) == key) show_session_page(key);
        return;
    }
    // The app window opens where the last run left it.
    apply_saved_frame(to_handle(hwnd));
    ws::show_window(hwnd, ws::SW_SHOW);
    // Sized while still hidden, the surface graph has not seen the window's
    // width: laid out now, before the first frame, its size class is right
    // from the start instead of after the first input.
    if (const auto home = chrome::home_control_app_id()) relayout_app_surface(*home);
    window->with<ShownPage>([](ShownPage& page) { page.held = false; });
    place_content(*window);
    log::info(kWindowHostLog, "host window opened for {}", key);
    hide_pages_left_behind(key);
}

std::expected<WindowHandle, std::string> create_on_ui_thread(std::string key) {
    ensure_ui_window_pump();
    install_window_layout_host();
    (void)ws::register_class({std::string(kHostWindowClass), ws::CS_DBLCLKS, &host_window_proc, kBackground,
                              ws::CursorId::Arrow});
    std::optional<std::pair<std::int32_t, std::int32_t>> recorded;
    if (auto size = host::default_window_size()) recorded = std::pair{size->width, size->height};
    ws::CreateParams params;
    params.class_name = std::string(kHostWindowClass);
    if (auto monitor = ws::monitor_from_point(ws::cursor_pos(), ws::MONITOR_DEFAULTTOPRIMARY)) {
        const ws::Rect r = host_window_rect(monitor->work, monitor->dpi, recorded);
        params.x = r.left, params.y = r.top, params.width = r.width(), params.height = r.height();
    } else {
        params.width = recorded ? recorded->first : kDefaultHostWidthDip;
        params.height = recorded ? recorded->second : kDefaultHostHeightDip;
    }
    bool tray_popup = false;
    {
        const auto s = settings();
        std::lock_guard lock(s->mutex);
        tray_popup = hide_dock_icon() && !s->tray_popup;
        params.title = s->title.empty() ? std::string(kHostWindowFallbackTitle) : s->title;
    }
    if (tray_popup) {
        params.ex_style = kTrayPopupExStyle;
        params.style = ws::WS_POPUP;
    } else {
        params.style = installed_chrome_panel_ops() ? kCustomChromeStyle : ws::WS_OVERLAPPEDWINDOW;
    }
    if (message_only_windows()) params.parent = ws::HWND_MESSAGE;
    // Read once, at WM_NCCREATE, into the window's record.
    params.create_param = reinterpret_cast<std::uintptr_t>(&key);
    auto hwnd = ws::create_window(params);
    if (!hwnd) return std::unexpected(fmt::format("CreateWindowExW failed: {}", ws::to_string(hwnd.error())));
    const auto handle = to_handle(*hwnd);
    {
        const auto s = settings();
        std::lock_guard lock(s->mutex);
        if (tray_popup) {
            s->tray_popup = handle;
        } else if (s->tray_popup && ws::is_window(to_hwnd(*s->tray_popup))) {
            ws::show_window(to_hwnd(*s->tray_popup), ws::SW_HIDE);
        }
    }
    // Frame attributes are styling only: their failures do not fail the creation.
    if (tray_popup) {
        (void)ws::set_style(*hwnd, ws::WS_POPUP | (ws::style(*hwnd) & kKeptStyleBits));
        (void)ws::set_window_frame_attributes(*hwnd, {.corners = ws::CornerPreference::Round});
    } else {
        remove_from_framed_set(handle);
        if (installed_chrome_panel_ops()) {
            if (auto framed = apply_custom_chrome_frame(handle); !framed) {
                (void)ws::destroy_window(*hwnd);  // a failed creation leaves no window behind
                return std::unexpected(framed.error().text);
            }
        }
    }
    register_window_for_key(key, handle);
    set_host_window_registered(handle, true);
    set_surface_visibility(key, false);
    HostWindowListenerList listeners;
    {
        auto locked = host_window_listeners();
        listeners = *locked;
    }
    for (const auto& listener : listeners)
        if (listener) (*listener)(handle);
    (void)window_host()->window(*hwnd)->make<AwaitingWebView>();
    attach_webview_when_ready(*hwnd, std::move(key), kAttachAttempts);
    return handle;
}

}  // namespace

void attach_loading_webview(WindowHandle window, std::string_view key) {
    const auto hwnd = to_hwnd(window);
    const auto record = window_host()->find(hwnd);
    if (!record || !record->has<AwaitingWebView>()) return;
    // Posted: the navigation's answer goes to the browser before the attach's first paint.
    webview::run_on_ui_thread([hwnd, key = std::string(key)]() mutable { attach_webview_when_ready(hwnd, std::move(key), 0); });
}

void ensure_ui_window_pump() {
    static thread_local bool installed = false;
    if (installed) return;
    installed = true;
    ws::set_queue_wake_hook(&schedule_pump);
}

// ---------------------------------------------------------------- settings

void set_message_only_windows(bool on) { settings()->message_only.store(on); }
bool message_only_windows() { return settings()->message_only.load(); }
void set_hide_dock_icon(bool on) { settings()->hide_dock_icon.store(on); }
bool hide_dock_icon() { return settings()->hide_dock_icon.load(); }

void set_host_window_title(std::string title) {
    const auto s = settings();
    std::lock_guard lock(s->mutex);
    s->title = std::move(title);
}

std::optional<WindowHandle> main_window_handle() {
    const auto s = settings();
    std::lock_guard lock(s->mutex);
    return s->main_window;
}

std::optional<WindowHandle> front_app_window() {
    const auto main = main_window_handle();
    if (!main) return std::nullopt;
    const auto made_for = window_host()->copy<WindowKey>(to_hwnd(*main));
    const auto current = made_for ? session_current_page(made_for->key) : std::nullopt;
    if (!current || *current == made_for->key || is_placed_as_surface(*current)) return main;
    const auto page = window_for_key(*current);
    if (!page || page == main || !ws::is_window_visible(to_hwnd(*page))) return main;
    return page;
}

std::optional<WindowHandle> tray_popup_window() {
    const auto s = settings();
    std::lock_guard lock(s->mutex);
    return s->tray_popup;
}

// ---------------------------------------------------------------- tasks and registries

bool post_window_task(WindowHandle window, WindowTask task) {
    if (window == WindowHandle::Null) return false;  // the task dies here, unrun
    return ws::post_task(to_hwnd(window), std::move(task));
}

void install_tray_absence_notice(TrayAbsenceNotice notice) { tray_absence_notice.store(notice); }
void install_drawn_page_focus(DrawnPageFocus focus) { drawn_page_focus.store(focus); }

bool post_show_window(WindowHandle window) {
    return post_window_task(window, [w = to_hwnd(window)] { show_and_raise(w); });
}

void show_session_page_window(std::string webtag) {
    note_session_main_page(webtag);
    // Before the first window is up there is none to show or hide: each attach decides.
    const auto main = main_window_handle();
    if (!main || message_only_windows()) return;
    (void)post_window_task(*main, [webtag = std::move(webtag)] { show_session_page(webtag); });
}

std::optional<std::string> window_owner_key(HostWindow& window) {
    if (auto group = window.copy<GroupOwnerKey>()) return std::move(group->key);
    return own_key(window);
}

MessageWindow message_window(HostWindow& window) {
    const auto hwnd = window.handle();
    return MessageWindow{window, window_owner_key(window), ws::is_window(hwnd) ? ws::client_rect(hwnd) : ws::Rect{}};
}

std::optional<std::string> window_owner_key(WindowHandle window) {
    // Any thread: through the WindowHost, which keeps the object while it is read.
    const auto h = to_hwnd(window);
    if (auto group = window_host()->copy<GroupOwnerKey>(h)) return std::move(group->key);
    if (!ws::is_window(h) || ws::class_name(h) != kHostWindowClass) return std::nullopt;
    if (auto own = window_host()->copy<WindowKey>(h)) return std::move(own->key);
    return std::nullopt;
}

void register_window_owner_key(WindowHandle window, std::string key) {
    window_host()->put(to_hwnd(window), GroupOwnerKey{std::move(key)});
}

std::optional<WindowHandle> window_for_key(std::string_view key) {
    std::optional<WindowHandle> window;
    {
        const auto r = registries();
        std::lock_guard lock(r->key_mutex);
        if (auto it = r->key_to_window.find(key); it != r->key_to_window.end()) window = it->second;
    }
    if (!window || !ws::is_window(to_hwnd(*window))) return std::nullopt;
    return window;
}

void register_window_for_key(std::string key, WindowHandle window) {
    const auto r = registries();
    std::lock_guard lock(r->key_mutex);
    r->key_to_window[std::move(key)] = window;
}

std::vector<WindowHandle> registered_key_windows() {
    std::vector<WindowHandle> out;
    const auto r = registries();
    std::lock_guard lock(r->key_mutex);
    for (const auto& [key, w] : r->key_to_window)
        if (std::ranges::find(out, w) == out.end()) out.push_back(w);
    return out;
}

// ---------------------------------------------------------------- host windows

ostrel::winsys::Rect host_window_rect(const ws::Rect& work, std::uint32_t dpi,
                                      std::optional<std::pair<std::int32_t, std::int32_t>> recorded_dip) {
    const double scale = std::max<std::uint32_t>(96, dpi) / 96.0;
    const int W = std::max(1, work.width()), H = std::max(1, work.height());
    double w_dip = kDefaultHostWidthDip, h_dip = kDefaultHostHeightDip;
    if (recorded_dip) {
        w_dip = recorded_dip->first, h_dip = recorded_dip->second;
    } else {
        w_dip = std::round(std::max(std::min(0.85 * W / scale, 1200.0), std::min(W / scale, 480.0)));
        h_dip = std::round(std::max(std::min(0.85 * H / scale, 800.0), std::min(H / scale, 480.0)));
    }
    const int width = static_cast<int>(std::clamp<double>(std::round(w_dip * scale), 1, W));
    const int height = static_cast<int>(std::clamp<double>(std::round(h_dip * scale), 1, H));
    return ws::Rect::from_xywh(work.left + std::max(0, W - width) / 2, work.top + std::max(0, H - height) / 2, width,
                               height);
}

std::expected<WindowHandle, std::string> create_host_window(std::string key) {
    if (webview::on_webview_ui_thread()) return create_on_ui_thread(std::move(key));
    auto reply = std::make_shared<std::promise<std::expected<WindowHandle, std::string>>>();
    auto answer = reply->get_future();
    // The task alone holds the promise: dropped unrun, it breaks it and the wait ends.
    webview::run_on_ui_thread([reply = std::move(reply), key = std::move(key)]() mutable {
        reply->set_value(create_on_ui_thread(std::move(key)));
    });
    // Wait in slices, letting messages sent to this thread through meanwhile.
    for (;;) {
        if (answer.wait_for(10ms) == std::future_status::ready) break;
        ws::Message peeked;
        (void)ws::peek_message(peeked, ws::Hwnd::Null, 0, 0, ws::PM_NOREMOVE);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("WebView UI thread dropped host window creation"));
    }
}

void destroy_host_window(WindowHandle window) {
    const auto h = to_hwnd(window);
    if (!ws::is_window(h)) return;
    if (ws::window_thread(h) == ws::current_thread_id()) {
        (void)ws::destroy_window(h);
        return;
    }
    (void)ws::post_task(h, [h] { (void)ws::destroy_window(h); });
}

namespace {

void release_here(ws::Hwnd hwnd, const std::string& key) {
    if (!ws::is_window(hwnd)) return;
    if (!is_main_window(hwnd)) {
        (void)ws::destroy_window(hwnd);
        return;
    }
    // Destroying it would end the pages shown in it and open a new window.
    const auto window = window_host()->find(hwnd);
    if (!window || own_key(*window) != key) return;
    ws::kill_timer(hwnd, kFrameTimerId);
    (void)ws::remove_content_layer(hwnd, kWebViewLayer);
    (void)window->take<ShownPage>();
    forget_own_key(*window);
    (void)window->take<WindowKey>();
}

}  // namespace

void release_own_window(WindowHandle window, std::string_view key) {
    const auto h = to_hwnd(window);
    if (!ws::is_window(h)) return;
    if (ws::window_thread(h) == ws::current_thread_id()) {
        release_here(h, std::string(key));
        return;
    }
    (void)ws::post_task(h, [h, key = std::string(key)] { release_here(h, key); });
}

}  // namespace orvane::windows
