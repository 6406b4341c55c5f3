#pragma once
// The operations behind PlatformWebView's coroutines: script evaluation,
// DevTools methods, the current URL, cookies, site data, screenshots and
// network capture. Each sends its command(s) through the command bridge with
// its own operation text and time limit:
//
//   evaluate_script      EvaluateScript     10 s  (WebViewEvalError, see below)
//   run_devtools_method  CallDevToolsMethod  4 s  "run CDP command"
//   capture_screenshot   CallDevToolsMethod 60 s  "run CDP command" (beyond the viewport)
//   current_url          ReadUrl            10 s  "read current WebView URL"
//   list_cookies         ListCookies        10 s  "list WebView cookies"
//   screenshot           CaptureScreenshot   4 s  "capture WebView screenshot"; its time-out
//                                                 reads "WebView screenshot timed out: {}"
//   network_capture      ReadNetworkCapture 10 s  "read network capture"
//   the others                              10 s  "run synchronous WebView command"
//
// The blocking forms may be called from any thread; the coroutines run on any
// Asio executor and never block it.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/types.h>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvane::webview {

inline constexpr std::string_view kDevToolsLabel = "run CDP command";

// The script's completion value. On the busy UI thread: Platform "Cannot evaluate
// JavaScript from WebView UI thread" (nothing sent); reply channel closed:
// Destroyed; time limit: Timeout; the engine's evaluation error as it comes.
EvalResult evaluate_script_blocking(const WebViewAddress& view, std::string script);
asio::awaitable<EvalResult> async_evaluate_script(WebViewAddress view, std::string script);

// The JSON text of the method's result. `params` is sent as compact JSON.
std::expected<std::string, WebViewError> run_devtools_method(const WebViewAddress& view, std::string method,
                                                             const nlohmann::ordered_json& params);
asio::awaitable<std::expected<std::string, WebViewError>> async_run_devtools_method(
    WebViewAddress view, std::string method, nlohmann::ordered_json params);

// The visible content as PNG bytes (blocking form of screenshot).
std::expected<std::vector<std::uint8_t>, WebViewError> capture_preview_png(const WebViewAddress& view);
asio::awaitable<std::expected<std::vector<std::uint8_t>, WebViewError>> async_capture_preview_png(
    WebViewAddress view);

asio::awaitable<std::expected<std::optional<std::string>, WebViewError>> async_current_url(WebViewAddress view);
asio::awaitable<std::expected<std::vector<WebViewCookie>, WebViewError>> async_list_cookies(WebViewAddress view);
asio::awaitable<UnitResult> async_set_cookie(WebViewAddress view, WebViewCookieSetRequest request);
asio::awaitable<UnitResult> async_delete_cookies(WebViewAddress view, std::string name, std::string domain,
                                                 std::string path);
asio::awaitable<UnitResult> async_delete_all_cookies(WebViewAddress view);

// Clears one website's data while the web view still shows it. Checks, in order:
// "site data URL is invalid", "site data URL has no host", "site data URL must
// use HTTP or HTTPS", the current URL ("current WebView has no website URL",
// "current website changed before its data could be cleared"); then deletes the
// site's cookies (clear_site_data) and clears its storage through
// "Storage.clearDataForOrigin" ("site data URL has no authority").
asio::awaitable<UnitResult> async_clear_site_data(WebViewAddress view, std::string site_url,
                                                  bool clear_caches, bool clear_site_data);

// A DevTools screenshot of `clip` as PNG: "bad screenshot reply: {}", "screenshot
// reply has no data", "bad screenshot data: {}".
asio::awaitable<std::expected<std::vector<std::uint8_t>, WebViewError>> async_capture_screenshot(
    WebViewAddress view, ScreenshotClip clip);

asio::awaitable<UnitResult> async_start_network_capture(WebViewAddress view);
asio::awaitable<UnitResult> async_stop_network_capture(WebViewAddress view);
asio::awaitable<std::expected<NetworkCaptureSnapshot, WebViewError>> async_network_capture(WebViewAddress view);
asio::awaitable<UnitResult> async_clear_network_capture(WebViewAddress view);

// The parameters of a DevTools screenshot of `clip` (format, captureBeyondViewport,
// fromSurface, clip with scale 1).
nlohmann::ordered_json screenshot_params(const ScreenshotClip& clip);

}  // namespace orvane::webview
