#pragma once
// The window host's WebViewNativeViewHost: parent windows for web views are
// host windows (host_window.h); retired windows are kept in a registry until
// they are destroyed.
//
// Threads: every operation may be called from any thread.
#include <functional>
#include <string_view>

#include <orvane/webview/native_view_host.h>


namespace orvane::windows {

class HostWindow;

class HostNativeViewHost final : public webview::WebViewNativeViewHost {
public:
    std::expected<WindowHandle, webview::WebViewError> create_parent_window(std::string_view webtag) override;
    void release_parent_window(std::string_view webtag, WindowHandle window) override;
    std::expected<bool, webview::WebViewError> retire_parent_window(WindowHandle parent) override;
    bool is_parent_usable(WindowHandle window) override;
    bool handle_accelerator_key(std::string_view webtag, std::uint32_t virtual_key) override;
    std::expected<webview::WebViewBounds, webview::WebViewError> parent_initial_bounds(WindowHandle parent) override;
    void new_window_refused(std::string_view webtag) override;
    void page_navigating(std::string_view webtag, WindowHandle parent) override;
};

// What says on a page's host window that a new window its page asked for was
// refused (the chrome's notice); installed at start, any thread.
void install_refused_window_notice(std::function<void(WindowHandle window)> show);

// The notice's words, in English or Chinese.
struct RefusedWindowTexts {
    std::string_view title;
    std::string_view message;
};
RefusedWindowTexts refused_window_texts(bool chinese);

// A destroyed window leaves the retirement registry (its handle may name a new window).
void forget_retired_window(HostWindow& window);
// Whether the window was retired as a web view's parent.
bool is_retired_parent(HostWindow& window);

}  // namespace orvane::windows
