#pragma once
// WebViewNativeViewHost: the six operations through which the WebView host
// reaches the window host. The window host installs one implementation at
// start-up; until then every use behaves as "not installed". Until the window
// host exists, the app installs HeadlessNativeViewHost.
//
// Operations are called on the web-view UI thread; implementations do their
// window work on the thread that owns host windows.
#include <orvane/webview/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::webview {

class WebViewNativeViewHost {
public:
    virtual ~WebViewNativeViewHost() = default;

    // 1. Makes the host window that will parent the web view of this webtag.
    virtual std::expected<WindowHandle, WebViewError> create_parent_window(std::string_view webtag) = 0;
    // 2. Destroys a parent window that will not be used (failed creation, finished close).
    virtual void release_parent_window(std::string_view webtag, WindowHandle window) = 0;
    // 3. Parks the controllers of a parent window that is going away; true while
    //    the retirement is still in progress.
    virtual std::expected<bool, WebViewError> retire_parent_window(WindowHandle parent) = 0;
    // 4. False while the window is being retired.
    virtual bool is_parent_usable(WindowHandle window) = 0;
    // 5. Offers a key pressed inside a web view to the host's accelerators; true
    //    when handled.
    virtual bool handle_accelerator_key(std::string_view webtag, std::uint32_t virtual_key) = 0;
    // 6. Where the web view of that parent appears first. A parent without a
    //    webtag gives WebView "Windows WebView parent has no webtag".
    virtual std::expected<WebViewBounds, WebViewError> parent_initial_bounds(WindowHandle parent) = 0;
    // 7. Says on the web view's window that a new window its page asked for
    //    was refused; nothing where the host has no windows.
    virtual void new_window_refused(std::string_view webtag) { (void)webtag; }
    // 8. The page of the web view of this webtag, parented by `parent`, goes
    //    to a document it was let go to (UI thread, before the browser is told).
    virtual void page_navigating(std::string_view webtag, WindowHandle parent) {
        (void)webtag;
        (void)parent;
    }
};

// Installs the host for the rest of the process; a second installation (or a
// null host) is ignored with a log line. Any thread.
void install_webview_native_view_host(std::shared_ptr<WebViewNativeViewHost> host);

// The installed host, or null.
std::shared_ptr<WebViewNativeViewHost> webview_native_view_host();

// A native-view host without windows: parent handles are numbers from a counter,
// each remembered with its webtag until released; every parent is usable,
// retirement finishes at once, no key is an accelerator, and every web view
// appears at (0, 0) with the configured size. Thread-safe.
class HeadlessNativeViewHost final : public WebViewNativeViewHost {
public:
    explicit HeadlessNativeViewHost(std::int32_t width = 1280, std::int32_t height = 800)
        : width_(width), height_(height) {}

    std::expected<WindowHandle, WebViewError> create_parent_window(std::string_view webtag) override;
    void release_parent_window(std::string_view webtag, WindowHandle window) override;
    std::expected<bool, WebViewError> retire_parent_window(WindowHandle parent) override;
    bool is_parent_usable(WindowHandle window) override;
    bool handle_accelerator_key(std::string_view webtag, std::uint32_t virtual_key) override;
    std::expected<WebViewBounds, WebViewError> parent_initial_bounds(WindowHandle parent) override;
    // With no window to say it on, a refused new window is only counted.
    void new_window_refused(std::string_view webtag) override;

    // How many new windows were refused to that webtag's pages.
    std::size_t refused_window_count(std::string_view webtag) const;
    // How many parent windows exist (made, not yet released), in all or for one webtag.
    std::size_t live_parent_count() const;
    std::size_t live_parent_count(std::string_view webtag) const;

private:
    std::int32_t width_;
    std::int32_t height_;
    mutable std::mutex mutex_;
    std::uintptr_t next_handle_ = 0x1000;
    std::unordered_map<std::uintptr_t, std::string> parents_;
    std::unordered_map<std::string, std::size_t> refused_;
};

}  // namespace orvane::webview
