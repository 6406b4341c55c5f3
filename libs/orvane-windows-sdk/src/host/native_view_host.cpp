#include "host/native_view_host.h"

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

}  // namespace orvane::windows
