#pragma once
// Web-view sessions and their registry.
//
// Callers never make engine objects themselves: they describe the web view they
// want with a WebViewBuilder and call create(), which registers the request,
// hands the work to the web-view UI thread, waits (at most 30 s) until that work
// has run and returns a PendingWebView. The outcome is published through the
// request's WebViewSessionState; wait_webview_ready gives it.
//
// Creates of one webtag are serialised; creates of different webtags run in
// parallel up to the UI thread, which makes their web views one at a time.
//
// A live web view is a WebViewSession, stored in the process-wide WebView
// registry under its webtag until its owner calls destroy_webview. The webtag of
// a request must be canonical (canonical_webtag): anything else is refused.
//
// Failures of a create are published, never returned by create():
//   InvalidCreateOptions "download callback is only supported in browser profile;
//       use WebViewBuilder::browser(webtag).on_download(...).create()"
//   InvalidCreateOptions "scheme '{}' is reserved for Orvane Apple bridge transport"
//   InvalidCreateOptions "webtag '{}' is not canonical; use '{}'"
//   InvalidCreateOptions "webview already exists with different options: key={} existing={} requested={}"
//   InvalidCreateOptions "webview already exists and callback registrations are immutable: key={} options={}"
//   WebView "webview destroyed before ready"
//   WebView "WebView UI thread did not reply: timed out waiting on channel"  (creation deadline)
//   WebView "Windows WebView native-view host is not installed", "WebView engine is not installed",
//   and the native-view host's and the engine's creation errors.
#include <orvane/webview/callbacks.h>
#include <orvane/webview/command.h>
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/delegate.h>
#include <orvane/webview/options.h>
#include <orvane/webview/platform_webview.h>
#include <orvane/webview/ui_state.h>
#include <orvane/webview/web_message_ingress.h>

#include <orvane/messaging/channel.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::webview {

class WebViewSession;

using SchemeHandlerMap = std::map<std::string, std::shared_ptr<CustomSchemeHandler>, std::less<>>;

// The registrations of one request that still have to reach its web view.
struct WebViewCallbacks {
    SchemeHandlerMap scheme_handlers;
    NavigationHandler navigation_handler;
    NewWindowHandler new_window_handler;
    DownloadHandler download_handler;
    FileChooserHandler file_chooser_handler;
    std::shared_ptr<PageWebViewDelegate> delegate;

    bool any() const noexcept {
        return !scheme_handlers.empty() || navigation_handler || new_window_handler || download_handler ||
               file_chooser_handler || delegate;
    }
};

// The outcome of a create request.
using WebViewResult = std::expected<std::shared_ptr<WebViewSession>, WebViewError>;

// The state of one create request: its terminal result, whether it was
// destroyed, and the ready channel that carries the result. Any thread.
class WebViewSessionState {
public:
    WebViewSessionState() = default;
    WebViewSessionState(const WebViewSessionState&) = delete;
    WebViewSessionState& operator=(const WebViewSessionState&) = delete;

    // The first result wins; nothing is published after destroy.
    void publish_result(WebViewResult result);
    // Marks the state destroyed; with no result yet the result becomes WebView
    // "webview destroyed before ready". Sends the stored result again. Once only.
    void publish_destroyed();
    std::optional<WebViewResult> terminal_result() const;
    bool is_destroyed() const;

    // A receiver that has seen nothing yet.
    messaging::WatchReceiver<std::optional<WebViewResult>> subscribe() const { return ready_.subscribe(); }

private:
    messaging::WatchSender<std::optional<WebViewResult>> ready_;
    mutable std::mutex mutex_;
    std::optional<WebViewResult> result_;
    bool destroyed_ = false;
};

// What WebViewBuilder::create returns.
struct PendingWebView {
    std::string webtag;
    messaging::WatchReceiver<std::optional<WebViewResult>> ready;
    std::shared_ptr<WebViewSessionState> state;
};

// Waits for the request's result: its terminal result, else the ready value,
// else the next change of the ready channel. A channel closed with no result
// gives WebView "webview ready channel unexpectedly closed". Blocks the thread.
WebViewResult wait_webview_ready(PendingWebView& pending);
// The same as a coroutine that does not block its thread.
asio::awaitable<WebViewResult> async_wait_webview_ready(PendingWebView pending);

// Describes a web view to create. Setters replace an earlier value.
class WebViewBuilder {
public:
    explicit WebViewBuilder(std::string webtag);
    // The same with the browser profile.
    static WebViewBuilder browser(std::string webtag);

    WebViewBuilder& set_delegate(std::shared_ptr<PageWebViewDelegate> delegate);
    WebViewBuilder& on_navigation(NavigationHandler handler);
    WebViewBuilder& on_new_window(NewWindowHandler handler);
    WebViewBuilder& on_download(DownloadHandler handler);
    WebViewBuilder& on_file_chooser(FileChooserHandler handler);
    // A second registration of the same scheme replaces the handler.
    WebViewBuilder& register_scheme(std::string scheme, std::shared_ptr<CustomSchemeHandler> handler);
    WebViewBuilder& data_mode(WebViewDataMode mode);
    WebViewBuilder& surface_owned(bool owned);

    // The options this builder asks for.
    EffectiveWebViewCreateOptions effective_options() const;

    // Runs the create path on the calling thread (any thread, the UI thread
    // included) and consumes the builder's registrations. Blocks until the UI
    // thread has made (or failed to make) the web view, at most the creation
    // deadline (30 s); never fails by itself.
    //
    // An existing web view of the webtag is reused when the request has equal
    // options and no registrations; otherwise the request is refused and the
    // existing web view keeps its registrations and navigation state.
    PendingWebView create();

private:
    std::string webtag_;
    WebViewCallbacks callbacks_;
    bool browser_profile_ = false;
    WebViewDataMode data_mode_ = WebViewDataMode::ProfileDefault;
    bool surface_owned_ = false;
};

// The fields a WebViewSession is made from.
struct WebViewSessionInit {
    std::string webtag;  // canonical
    std::shared_ptr<WebViewCommandQueue> command_queue;
    std::shared_ptr<WebViewParent> parent;
    std::uint64_t ui_key = 0;
    WindowHandle host_window = WindowHandle::Null;
    bool composition_hosted = false;
    EffectiveWebViewCreateOptions options;
    std::uint64_t native_identity = 0;
};

// A live web view: the implementation object behind PlatformWebView. Dropping
// the last reference posts one Close for it. Its registrations are installed
// once, by its creation; afterwards only the delegate changes (to none).
class WebViewSession final : public PlatformWebView {
public:
    explicit WebViewSession(WebViewSessionInit init);
    ~WebViewSession() override;
    WebViewSession(const WebViewSession&) = delete;
    WebViewSession& operator=(const WebViewSession&) = delete;

    const std::string& webtag() const noexcept { return init_.webtag; }
    const std::shared_ptr<WebViewCommandQueue>& command_queue() const noexcept { return init_.command_queue; }
    const std::shared_ptr<WebViewParent>& parent() const noexcept { return init_.parent; }
    std::uint64_t ui_key() const noexcept { return init_.ui_key; }
    WindowHandle host_window() const noexcept { return init_.host_window; }
    bool composition_hosted() const noexcept { return init_.composition_hosted; }
    const EffectiveWebViewCreateOptions& options() const noexcept { return init_.options; }
    std::uint64_t native_identity() const noexcept { return init_.native_identity; }
    WebViewAddress address() const { return {init_.command_queue, init_.ui_key}; }
    // The queue of messages its page posts (open until the session is destroyed or replaced).
    const std::shared_ptr<WebMessageIngress>& web_message_ingress() const noexcept { return ingress_; }

    // Registrations, each read under its own reader lock (a copy is returned).
    std::shared_ptr<PageWebViewDelegate> delegate() const;
    std::shared_ptr<CustomSchemeHandler> scheme_handler(std::string_view scheme) const;
    NavigationHandler navigation_handler() const;
    NewWindowHandler new_window_handler() const;
    DownloadHandler download_handler() const;
    FileChooserHandler file_chooser_handler() const;

    // Installs a request's registrations (the creation task does this once).
    void install_callbacks(WebViewCallbacks callbacks);
    // Sets the delegate to none.
    void clear_delegate();

    // PlatformWebView
    UnitResult load_url(std::string url) override;
    UnitResult load_html(LoadHtmlRequest request) override;
    UnitResult execute_script(std::string script) override;
    asio::awaitable<EvalResult> evaluate_script(std::string script) override;
    asio::awaitable<WebViewResultOf<std::optional<std::string>>> current_url() override;
    UnitResult post_message(std::string message) override;
    // webview_hand_over_message: returns once the engine has the message.
    UnitResult hand_over_message(std::string message);
    UnitResult post_document_message(std::uint64_t document_generation,
                                     std::shared_ptr<DocumentMessageTarget> target,
                                     std::string message) override;
    UnitResult clear_all_browsing_data() override;
    UnitResult set_user_agent(std::optional<std::string> user_agent) override;
    UnitResult reload() override;
    UnitResult go_back() override;
    UnitResult go_forward() override;
    asio::awaitable<WebViewResultOf<std::vector<WebViewCookie>>> cookies() override;
    asio::awaitable<UnitResult> set_cookie(WebViewCookieSetRequest request) override;
    asio::awaitable<UnitResult> delete_cookies(std::string name, std::string domain, std::string path) override;
    asio::awaitable<UnitResult> delete_all_cookies() override;
    asio::awaitable<UnitResult> clear_site_data(std::string site_url, bool clear_caches,
                                                bool clear_site_data) override;
    asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> screenshot() override;
    asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> capture_screenshot(ScreenshotClip clip) override;
    asio::awaitable<UnitResult> start_network_capture() override;
    asio::awaitable<UnitResult> stop_network_capture() override;
    asio::awaitable<WebViewResultOf<NetworkCaptureSnapshot>> network_capture() override;
    asio::awaitable<UnitResult> clear_network_capture() override;

private:
    WebViewSessionInit init_;
    std::shared_ptr<WebMessageIngress> ingress_;
    mutable std::shared_mutex delegate_lock_;
    std::shared_ptr<PageWebViewDelegate> delegate_;
    mutable std::shared_mutex schemes_lock_;
    SchemeHandlerMap scheme_handlers_;
    mutable std::shared_mutex navigation_lock_;
    NavigationHandler navigation_handler_;
    mutable std::shared_mutex new_window_lock_;
    NewWindowHandler new_window_handler_;
    mutable std::shared_mutex download_lock_;
    DownloadHandler download_handler_;
    mutable std::shared_mutex file_chooser_lock_;
    FileChooserHandler file_chooser_handler_;
};

// ---------------------------------------------------------------- registry
// Any thread.

// The live web view registered under exactly this text, or null.
std::shared_ptr<WebViewSession> find_webview(std::string_view webtag);

// The live web view of `webtag` whose native identity is `native_identity`, or null.
std::shared_ptr<WebViewSession> find_current_webview_session(std::string_view webtag,
                                                             std::uint64_t native_identity);

// Every registered webtag, sorted by byte value.
std::vector<std::string> list_webview_keys();

// Every live web view, in webtag order.
std::vector<std::shared_ptr<WebViewSession>> list_webviews();

// Ends a web view its owner created: when `session` is still the one registered
// under `webtag`, it leaves the registry, its message ingress is closed, its
// navigation normaliser is removed,
// its request state is marked destroyed, it is hidden and its Close is posted,
// and its delegate is cleared. Otherwise nothing happens.
void destroy_webview(std::string_view webtag, const std::shared_ptr<WebViewSession>& session);

// Sets the session's delegate to none.
void clear_webview_delegate(WebViewSession& session);

// The web view whose profile holds the browser's site data: among live web views
// with the browser profile and the profile's own data, the one with the lowest
// webtag. None: WebView "website data requires a live WebView2 profile".
WebViewResult webview_profile_for_site_data();

// Stores a created session under its webtag (the creation task), closing the
// message ingress of a previous entry and releasing it outside the lock.
void store_webview(std::shared_ptr<WebViewSession> session);

}  // namespace orvane::webview
