#pragma once
// The two page hooks the window host installs at start-up: the first-frame hook
// (the page lifecycle calls it once, when the first page of the home mini-app
// has drawn; it reveals the main host window) and the page web-view hook (the
// platform's surface layer calls it to learn when a page's web view is ready).
//
// What they need of the window host, the mini-app manager and the page
// lifecycle comes through the two source interfaces below.
//
// Threads: any thread. on_first_frame waits on a thread of its own
// ("orvane-windows-first-frame") and changes the window on the window's
// thread. when_page_webview_ready calls back on the caller's thread when the
// web view is ready already, else from a task spawned through the source;
// nothing of it blocks a thread while a web view is being made.
#include <ostrel/winsys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows::components {

// ---- first frame

class FirstFrameWindowHost {
public:
    virtual ~FirstFrameWindowHost() = default;
    // The app's window in front (the main host window, or the window of the
    // app's page shown over it) when it exists, passes the window check and is
    // not minimized.
    virtual std::optional<ostrel::winsys::Hwnd> usable_main_window() = 0;
    // The surface key the window belongs to, when it has one.
    virtual std::optional<std::string> owner_key(ostrel::winsys::Hwnd window) = 0;
    // Records the surface as shown in the window host's visibility map.
    virtual void set_surface_visibility(std::string_view key, bool shown) = 0;
};

// Set by the first on_first_frame, never cleared: until then the window host
// may keep the home mini-app's window hidden.
bool first_frame_started() noexcept;

// Sets the flag; with a usable main window, waits 180 ms on a named thread,
// then on the window's thread shows it without moving, sizing or reordering it,
// brings it to the top, makes it the foreground window and records its
// surface as shown.
void on_first_frame(std::shared_ptr<FirstFrameWindowHost> host);

// ---- page web view

// A page web view's readiness: ready, or ready with an error text.
struct WebViewReadiness {
    std::optional<std::string> error;
    friend bool operator==(const WebViewReadiness&, const WebViewReadiness&) = default;
};

// What the callback gets: the page and its readiness, or nothing.
struct PageWebViewReady {
    std::string webtag;
    WebViewReadiness readiness;
};
using PageWebViewCallback = std::function<void(std::optional<PageWebViewReady>)>;

// A page as the page lifecycle holds it.
class PageWebViewState {
public:
    virtual ~PageWebViewState() = default;
    // The readiness watch's value; none while the web view is not ready.
    virtual std::optional<WebViewReadiness> readiness() = 0;
    virtual bool has_webview() = 0;
    // Whether the page makes its web view only when asked.
    virtual bool creates_on_demand() = 0;
    virtual void start_webview_creation() = 0;
    // Calls `done` once with the watch's value: at once when it holds one,
    // else on the thread that publishes it (which may hold the page's locks:
    // `done` only hands the value on). Never blocks the caller.
    virtual void on_readiness(std::function<void(WebViewReadiness)> done) = 0;
};

class PageWebViewSource {
public:
    virtual ~PageWebViewSource() = default;
    // The page of `webtag` in the running app `app_id` whose current session
    // instance is `instance`; null when the app is not running, the instances
    // differ or the page is not found.
    virtual std::shared_ptr<PageWebViewState> find_page(std::string_view app_id, std::uint64_t instance,
                                                        std::string_view webtag) = 0;
    // Runs `task` on the async runtime.
    virtual void spawn(std::function<void()> task) = 0;
};

// Calls `callback` exactly once: with the page when its web view is ready (at
// once when it is already), with nothing when the page cannot be found or is
// gone by the time its web view is ready.
void when_page_webview_ready(const std::shared_ptr<PageWebViewSource>& source, std::string_view webtag,
                             PageWebViewCallback callback);

// The running host's source, installed once at start-up; a second
// installation is refused (false).
bool install_page_webview_source(std::shared_ptr<PageWebViewSource> source);
std::shared_ptr<PageWebViewSource> installed_page_webview_source();

// when_page_webview_ready with the installed source; without one the callback
// gets nothing at once.
void with_page_webview(std::string_view webtag, PageWebViewCallback callback);

}  // namespace orvane::windows::components
