#include "host/native_view_host.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/window_system.h>

#include "host/layout_pass.h"
#include "host/placement.h"
#include "host/shortcuts.h"
#include "orvane/log/logging.h"
#include "host/host_window.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Marks a retired parent window in its HostWindow.
struct RetiredParent {};

}  // namespace

std::expected<WindowHandle, webview::WebViewError> HostNativeViewHost::create_parent_window(std::string_view webtag) {
    auto created = create_host_window(std::string(webtag));
    if (!created) return std::unexpected(webview::WebViewError::web_view(created.error()));
    return *created;
}

void HostNativeViewHost::release_parent_window(std::string_view webtag, WindowHandle window) {
    release_own_window(window, webtag);
}

// Web views here are not drawn into their parent (their pixels are taken from
// the engine), so no controller waits to be parked: retiring only marks it.
// The app window stays in use for the other pages.
std::expected<bool, webview::WebViewError> HostNativeViewHost::retire_parent_window(WindowHandle parent) {
    if (main_window_handle() != parent) (void)window_host()->window(to_hwnd(parent))->make<RetiredParent>();
    return false;
}

bool HostNativeViewHost::is_parent_usable(WindowHandle window) {
    const auto w = window_host()->find(to_hwnd(window));
    return !w || !is_retired_parent(*w);
}

bool is_retired_parent(HostWindow& window) { return window.has<RetiredParent>(); }

bool HostNativeViewHost::handle_accelerator_key(std::string_view webtag, std::uint32_t virtual_key) {
    return handle_webview_accelerator(webtag, virtual_key);
}

std::expected<webview::WebViewBounds, webview::WebViewError> HostNativeViewHost::parent_initial_bounds(
    WindowHandle parent) {
    const auto key = window_owner_key(parent);
    if (!key) return std::unexpected(webview::WebViewError::web_view("Windows WebView parent has no webtag"));
    const auto r = first_surface_rect(parent, *key);
    log::debug(kWindowHostTarget, "web view {} made at {},{} {}x{}", *key, r.left, r.top, r.width(), r.height());
    return webview::WebViewBounds{r.left, r.top, r.right, r.bottom};
}

void forget_retired_window(HostWindow& window) { (void)window.take<RetiredParent>(); }

namespace {

// The notice shows for three seconds: a page that asks again and again while
// it shows (a loop of opens) does not make it again each time.
constexpr auto kRefusedNoticeQuiet = std::chrono::seconds(3);

struct RefusedWindowNotice {
    std::mutex mutex;
    std::function<void(WindowHandle)> show;
    std::optional<WindowHandle> last_window;
    ws::Clock::time_point last_at;
};

std::shared_ptr<RefusedWindowNotice> refused_window_notice() { return window_host()->own<RefusedWindowNotice>(); }

}  // namespace

void install_refused_window_notice(std::function<void(WindowHandle window)> show) {
    const auto notice = refused_window_notice();
    std::lock_guard lock(notice->mutex);
    notice->show = std::move(show);
}

RefusedWindowTexts refused_window_texts(bool chinese) {
    if (chinese) return {"已阻止弹出窗口", "此网页未经点击就要求打开一个窗口。"};
    return {"Pop-up blocked", "The page asked to open a window without a click."};
}

void HostNativeViewHost::page_navigating(std::string_view webtag, WindowHandle parent) {
    attach_loading_webview(parent, webtag);
}

void HostNativeViewHost::new_window_refused(std::string_view webtag) {
    const auto registered = window_for_key(webtag);
    if (!registered) return;
    // A tab still loading sits in a hidden window of its own: the notice goes
    // where the person looks, the main window.
    const ws::Hwnd root = ws::root(to_hwnd(*registered));
    auto window = std::optional<WindowHandle>(to_handle(root));
    if (!ws::is_window_visible(root)) window = main_window_handle();
    if (!window) return;
    std::function<void(WindowHandle)> show;
    {
        const auto notice = refused_window_notice();
        const auto now = ws::current_clock()->now();
        std::lock_guard lock(notice->mutex);
        if (notice->last_window == window && now - notice->last_at < kRefusedNoticeQuiet) return;
        notice->last_window = window;
        notice->last_at = now;
        show = notice->show;
    }
    if (show) show(*window);
}

}  // namespace orvane::windows
