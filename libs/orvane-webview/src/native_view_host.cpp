/*
 * Holds the installed native-view host in the shared WebView state and implements a headless host
 * that keeps its books in memory. The headless host hands out counter values as window handles,
 * maps each to its webtag, and guards its maps and counter with one mutex.
 */
#include <orvane/webview/native_view_host.h>

#include "log_targets.h"
#include "webview_state.h"

#include <orvane/log/logging.h>

namespace orvane::webview {
void install_webview_native_view_host(std::shared_ptr<WebViewNativeViewHost> host) {
    // A null host is ignored, so it cannot use up the single installation.
    if (!host) return;
    // set_once reports false when a host is already there; the first one stays.
    if (!detail::StateRef()->installed.set_once(&detail::Installed::native_view_host, std::move(host)))
        orvane::log::warn(kTargetWebview, "WebView native-view host is already installed; ignoring replacement");
}

std::shared_ptr<WebViewNativeViewHost> webview_native_view_host() {
    return detail::StateRef()->installed.get(&detail::Installed::native_view_host);
}

std::expected<WindowHandle, WebViewError> HeadlessNativeViewHost::create_parent_window(
    std::string_view webtag) {
    std::lock_guard lock(mutex_);
    // Handles come from a counter and are not reused after release, so a stale handle cannot match
    // a newer parent.
    const auto handle = next_handle_++;
    parents_.emplace(handle, std::string(webtag));
    return static_cast<WindowHandle>(handle);
}

void HeadlessNativeViewHost::release_parent_window(std::string_view, WindowHandle window) {
    std::lock_guard lock(mutex_);
    parents_.erase(static_cast<std::uintptr_t>(window));
}

std::expected<bool, WebViewError> HeadlessNativeViewHost::retire_parent_window(WindowHandle) {
    return false;
}

bool HeadlessNativeViewHost::is_parent_usable(WindowHandle) { return true; }

bool HeadlessNativeViewHost::handle_accelerator_key(std::string_view, std::uint32_t) { return false; }

std::expected<WebViewBounds, WebViewError> HeadlessNativeViewHost::parent_initial_bounds(
    WindowHandle parent) {
    std::lock_guard lock(mutex_);
    // Bounds exist only between create and release; an unknown or released handle gives the error.
    if (!parents_.contains(static_cast<std::uintptr_t>(parent)))
        return std::unexpected(WebViewError::web_view("Windows WebView parent has no webtag"));
    return WebViewBounds{0, 0, width_, height_};
}

void HeadlessNativeViewHost::new_window_refused(std::string_view webtag) {
    std::lock_guard lock(mutex_);
    ++refused_[std::string(webtag)];
}

std::size_t HeadlessNativeViewHost::refused_window_count(std::string_view webtag) const {
    std::lock_guard lock(mutex_);
    const auto it = refused_.find(std::string(webtag));
    // A webtag without refusals counts as zero and gets no map entry.
    return it == refused_.end() ? 0 : it->second;
}

std::size_t HeadlessNativeViewHost::live_parent_count() const {
    std::lock_guard lock(mutex_);
    return parents_.size();
}

std::size_t HeadlessNativeViewHost::live_parent_count(std::string_view webtag) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison adds 1 or 0, so several parents of one webtag are all counted.
    for (const auto& [handle, tag] : parents_) n += tag == webtag;
    return n;
}

}  // namespace orvane::webview
