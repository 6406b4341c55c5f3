#pragma once
// PlatformWebView: the 23 operations through which the rest of the system works
// with one live web view. Callers hold shared handles to one implementation
// object; dropping the last handle closes the web view (one Close command).
//
// Operations 1-3 and 6-12 return their result directly and block the calling
// thread as their bridge pattern says (command_bridge.h): at most 10 s. The
// others are coroutines for an Asio executor: they send their command when first
// awaited (a coroutine dropped unawaited sends nothing) and wait without
// blocking the thread, up to 10 s (4 s for screenshots). Every failure is a
// WebViewError, except evaluate_script's WebViewEvalError.
//
// Any thread, the web-view UI thread included: there load_html and
// execute_script never wait (the command runs inside the call when the web view
// is idle, after the current command when it is busy), and a waiting operation
// on a web view that is busy at that moment fails at once.
#include <orvane/webview/command.h>
#include <orvane/webview/types.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::webview {

struct LoadHtmlRequest {
    std::string html;
    std::string base_url;
    std::optional<std::string> document_url;  // absent: base_url
    // Sent as the document's Content-Security-Policy response header, and on
    // every later document the view's own scheme serves: a header, unlike a
    // policy written in the markup, cannot be displaced by the markup.
    std::optional<std::string> content_security_policy = std::nullopt;
};

template <class T>
using WebViewResultOf = std::expected<T, WebViewError>;

class PlatformWebView {
public:
    virtual ~PlatformWebView() = default;

    // 1. Navigates (wait).
    virtual UnitResult load_url(std::string url) = 0;
    // 2. Loads a document served under its document URL (post-and-check).
    virtual UnitResult load_html(LoadHtmlRequest request) = 0;
    // 3. Runs a script; off the UI thread returns when it has finished
    //    (post-and-check). Its value is not returned.
    virtual UnitResult execute_script(std::string script) = 0;
    // 4. The JSON value of the script's completion value. Busy UI thread: Platform
    //    "Cannot evaluate JavaScript from WebView UI thread"; no reply: Destroyed;
    //    10 s: Timeout.
    virtual asio::awaitable<EvalResult> evaluate_script(std::string script) = 0;
    // 5. The source URL trimmed, absent when blank ("read current WebView URL").
    virtual asio::awaitable<WebViewResultOf<std::optional<std::string>>> current_url() = 0;
    // 6. Posts a message to the page (wait).
    virtual UnitResult post_message(std::string message) = 0;
    // 7. Posts a message bound to a document generation; always success.
    virtual UnitResult post_document_message(std::uint64_t document_generation,
                                             std::shared_ptr<DocumentMessageTarget> target,
                                             std::string message) = 0;
    // 8. Clears all browsing data of the profile (wait).
    virtual UnitResult clear_all_browsing_data() = 0;
    // 9. Overrides the user agent, or restores the default with none
    //    (validate_user_agent_override, then wait).
    virtual UnitResult set_user_agent(std::optional<std::string> user_agent) = 0;
    // 10-12. Wait. Without history, going back or forward succeeds and does nothing.
    virtual UnitResult reload() = 0;
    virtual UnitResult go_back() = 0;
    virtual UnitResult go_forward() = 0;
    // 13. Every cookie of the profile ("list WebView cookies").
    virtual asio::awaitable<WebViewResultOf<std::vector<WebViewCookie>>> cookies() = 0;
    // 14. Sets one cookie.
    virtual asio::awaitable<UnitResult> set_cookie(WebViewCookieSetRequest request) = 0;
    // 15. Deletes the cookies of that name, domain and path.
    virtual asio::awaitable<UnitResult> delete_cookies(std::string name, std::string domain,
                                                       std::string path) = 0;
    // 16. Deletes every cookie of the profile.
    virtual asio::awaitable<UnitResult> delete_all_cookies() = 0;
    // 17. Clears one website's cookies and storage, or caches, only while the web
    //     view still shows that website.
    virtual asio::awaitable<UnitResult> clear_site_data(std::string site_url, bool clear_caches,
                                                        bool clear_site_data) = 0;
    // 18. The visible content as PNG ("capture WebView screenshot", 4 s).
    virtual asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> screenshot() = 0;
    // 19. A DevTools screenshot of an area as PNG (4 s).
    virtual asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> capture_screenshot(
        ScreenshotClip clip) = 0;
    // 20-23. Network capture.
    virtual asio::awaitable<UnitResult> start_network_capture() = 0;
    virtual asio::awaitable<UnitResult> stop_network_capture() = 0;
    virtual asio::awaitable<WebViewResultOf<NetworkCaptureSnapshot>> network_capture() = 0;
    virtual asio::awaitable<UnitResult> clear_network_capture() = 0;
};

}  // namespace orvane::webview
