#include "host/native_view_host.h"

#include <mutex>
#include <set>

#include <ostrel/winsys/window_system.h>

#include "host/shortcuts.h"
#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct Retired {
    std::mutex mutex;
    std::set<std::uintptr_t> windows;
};
Retired& retired() {
    static auto* r = new Retired();
    return *r;
}

}  // namespace

std::expected<WindowHandle, webview::WebViewError> HostNativeViewHost::create_parent_window(std::string_view webtag) {
    auto created = create_host_window(std::string(webtag));
    if (!created) return std::unexpected(webview::WebViewError::web_view(created.error()));
    return *created;
}

void HostNativeViewHost::release_parent_window(std::string_view, WindowHandle window) { destroy_host_window(window); }

// Web views here are not drawn into their parent (their pixels are taken from
// the engine), so no controller waits to be parked: retiring only marks it.
std::expected<bool, webview::WebViewError> HostNativeViewHost::retire_parent_window(WindowHandle parent) {
    std::lock_guard lock(retired().mutex);
    retired().windows.insert(std::uintptr_t(parent));
    return false;
}

bool HostNativeViewHost::is_parent_usable(WindowHandle window) {
    std::lock_guard lock(retired().mutex);
    return !retired().windows.contains(std::uintptr_t(window));
}

bool HostNativeViewHost::handle_accelerator_key(std::string_view webtag, std::uint32_t virtual_key) {
    return handle_webview_accelerator(webtag, virtual_key);
}

std::expected<webview::WebViewBounds, webview::WebViewError> HostNativeViewHost::parent_initial_bounds(
    WindowHandle parent) {
    if (!window_owner_key(parent)) return std::unexpected(webview::WebViewError::web_view("Windows WebView parent has no webtag"));
    const auto r = ws::client_rect(to_hwnd(parent));
    return webview::WebViewBounds{r.left, r.top, r.right, r.bottom};
}

void forget_retired_window(WindowHandle window) {
    std::lock_guard lock(retired().mutex);
    retired().windows.erase(std::uintptr_t(window));
}

}  // namespace orvane::windows
