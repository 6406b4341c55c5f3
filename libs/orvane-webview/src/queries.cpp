#include <orvane/webview/queries.h>
#include <orvane/webview/site_uri.h>

#include <orvane/base/base64url.h>
#include <orvane/base/text.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <array>

namespace orvane::webview {

std::optional<ParsedUri> parse_uri(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return std::nullopt;
    ParsedUri uri;
    if (text.front() == '/' && !text.starts_with("//")) return uri;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme.front())) return std::nullopt;
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    uri.scheme = base::ascii_lower(scheme);
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return uri;
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    uri.authority = std::string(authority);
    std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    uri.host = std::string(host);
    return uri;
}

namespace {

Clock::duration reply_limit() { return webview_time_limits().command_reply; }
Clock::duration devtools_limit() { return webview_time_limits().devtools_reply; }

EvalResult eval_failure(CallFailure failure) {
    switch (failure) {
        case CallFailure::BusyOnUiThread:
            return std::unexpected(WebViewEvalError{WebViewEvalError::Kind::Platform,
                                                    "Cannot evaluate JavaScript from WebView UI thread"});
        case CallFailure::NoReply: return std::unexpected(WebViewEvalError{WebViewEvalError::Kind::Destroyed, {}});
        case CallFailure::TimedOut: break;
    }
    return std::unexpected(WebViewEvalError{WebViewEvalError::Kind::Timeout, {}});
}

auto make_evaluate(std::string script) {
    return [script = std::move(script)](ReplySender<EvalResult> tx) mutable -> WebViewCommand {
        return command::EvaluateScript{std::move(script), std::move(tx)};
    };
}

auto make_devtools(std::string method, const nlohmann::ordered_json& params) {
    return [method = std::move(method), text = params.dump()](ResultReply<std::string> tx) mutable -> WebViewCommand {
        return command::CallDevToolsMethod{std::move(method), std::move(text), std::move(tx)};
    };
}

template <class C>
auto make_unit() {
    return [](UnitReply tx) -> WebViewCommand { return C{std::move(tx)}; };
}

constexpr std::string_view kScreenshotLabel = "capture WebView screenshot";

WebViewError screenshot_timeout() {
    return WebViewError::web_view(fmt::format("WebView screenshot timed out: {}", kChannelTimeoutText));
}

auto make_capture_preview() {
    return [](ResultReply<std::vector<std::uint8_t>> tx) -> WebViewCommand {
        return command::CaptureScreenshot{std::move(tx)};
    };
}

std::optional<std::string> trimmed_or_none(std::optional<std::string> url) {
    if (!url) return std::nullopt;
    std::string_view t = orvane::base::trim_white_space(*url);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}


std::string_view strip_leading_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    return s;
}

// Strict standard base64, with this file's own error texts.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    auto bytes = base::base64_decode(text);
    if (bytes) return std::move(*bytes);
    const auto& e = bytes.error();
    switch (e.kind) {
        case base::Base64Error::Kind::InvalidLength: return std::unexpected(fmt::format("invalid length {}", e.offset));
        case base::Base64Error::Kind::Padding: return std::unexpected(fmt::format("invalid padding at offset {}", e.offset));
        case base::Base64Error::Kind::InvalidSymbol:
            return std::unexpected(fmt::format("invalid symbol {} at offset {}", static_cast<int>(e.byte), e.offset));
        case base::Base64Error::Kind::TrailingBits:
            return std::unexpected(fmt::format("non-zero trailing bits in symbol at offset {}", e.offset));
    }
    return std::unexpected(e.to_string());
}

}  // namespace

EvalResult evaluate_script_blocking(const WebViewAddress& view, std::string script) {
    auto r = send_and_wait<EvalResult>(view, make_evaluate(std::move(script)), reply_limit());
    if (!r) return eval_failure(r.error());
    return std::move(*r);
}

asio::awaitable<EvalResult> async_evaluate_script(WebViewAddress view, std::string script) {
    auto make = make_evaluate(std::move(script));
    auto r = co_await async_send_and_wait<EvalResult>(std::move(view), std::move(make), reply_limit());
    if (!r) co_return eval_failure(r.error());
    co_return std::move(*r);
}

std::expected<std::string, WebViewError> run_devtools_method(const WebViewAddress& view, std::string method,
                                                             const nlohmann::ordered_json& params) {
    return call_webview<std::string>(view, kDevToolsLabel, make_devtools(std::move(method), params), devtools_limit());
}

asio::awaitable<std::expected<std::string, WebViewError>> async_run_devtools_method(WebViewAddress view,
                                                                                    std::string method,
                                                                                    nlohmann::ordered_json params) {
    auto make = make_devtools(std::move(method), params);
    auto r = co_await async_call_webview<std::string>(std::move(view), kDevToolsLabel, std::move(make),
                                                      devtools_limit());
    co_return r;
}

std::expected<std::vector<std::uint8_t>, WebViewError> capture_preview_png(const WebViewAddress& view) {
    auto r = send_and_wait<std::expected<std::vector<std::uint8_t>, WebViewError>>(view, make_capture_preview(),
                                                                                   devtools_limit());
    if (!r) {
        if (r.error() == CallFailure::TimedOut) return std::unexpected(screenshot_timeout());
        return std::unexpected(webview_call_error(r.error(), kScreenshotLabel));
    }
    return std::move(*r);
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, WebViewError>> async_capture_preview_png(
    WebViewAddress view) {
    auto r = co_await async_send_and_wait<std::expected<std::vector<std::uint8_t>, WebViewError>>(
        std::move(view), make_capture_preview(), devtools_limit());
    if (!r) {
        if (r.error() == CallFailure::TimedOut) co_return std::unexpected(screenshot_timeout());
        co_return std::unexpected(webview_call_error(r.error(), kScreenshotLabel));
    }
    co_return std::move(*r);
}

asio::awaitable<std::expected<std::optional<std::string>, WebViewError>> async_current_url(WebViewAddress view) {
    auto r = co_await async_call_webview<std::optional<std::string>>(
        std::move(view), "read current WebView URL",
        [](ResultReply<std::optional<std::string>> tx) -> WebViewCommand { return command::ReadUrl{std::move(tx)}; },
        reply_limit());
    if (!r) co_return std::unexpected(r.error());
    co_return trimmed_or_none(std::move(*r));
}

asio::awaitable<std::expected<std::vector<WebViewCookie>, WebViewError>> async_list_cookies(WebViewAddress view) {
    co_return co_await async_call_webview<std::vector<WebViewCookie>>(
        std::move(view), "list WebView cookies",
        [](ResultReply<std::vector<WebViewCookie>> tx) -> WebViewCommand {
            return command::ListCookies{std::move(tx)};
        },
        reply_limit());
}

asio::awaitable<UnitResult> async_set_cookie(WebViewAddress view, WebViewCookieSetRequest request) {
    // Named before the co_await: g++ 12 mishandles capturing temporaries inside it.
    auto make = [request = std::move(request)](UnitReply tx) mutable -> WebViewCommand {
        return command::SetCookie{std::move(request), std::move(tx)};
    };
    auto r = co_await async_call_webview<void>(std::move(view), kSyncCommandLabel, std::move(make), reply_limit());
    co_return r;
}

asio::awaitable<UnitResult> async_delete_cookies(WebViewAddress view, std::string name, std::string domain,
                                                 std::string path) {
    auto make = [name = std::move(name), domain = std::move(domain), path = std::move(path)](UnitReply tx) mutable
        -> WebViewCommand {
        return command::DeleteCookies{std::move(name), std::move(domain), std::move(path), std::move(tx)};
    };
    auto r = co_await async_call_webview<void>(std::move(view), kSyncCommandLabel, std::move(make), reply_limit());
    co_return r;
}

asio::awaitable<UnitResult> async_delete_all_cookies(WebViewAddress view) {
    co_return co_await async_call_webview<void>(std::move(view), kSyncCommandLabel,
                                                make_unit<command::DeleteAllCookies>(), reply_limit());
}

asio::awaitable<UnitResult> async_clear_site_data(WebViewAddress view, std::string site_url, bool clear_caches,
                                                  bool clear_site_data) {
    const auto site = parse_uri(site_url);
    if (!site) co_return std::unexpected(WebViewError::web_view("site data URL is invalid"));
    if (site->host.empty()) co_return std::unexpected(WebViewError::web_view("site data URL has no host"));
    const std::string expected_host = base::ascii_lower(strip_leading_dots(site->host));
    if (site->scheme != "http" && site->scheme != "https")
        co_return std::unexpected(WebViewError::web_view("site data URL must use HTTP or HTTPS"));

    auto read_url = async_current_url(view);
    auto current = co_await std::move(read_url);
    if (!current) co_return std::unexpected(current.error());
    if (!*current) co_return std::unexpected(WebViewError::web_view("current WebView has no website URL"));
    const auto shown = parse_uri(**current);
    if (!shown || base::ascii_lower(shown->host) != expected_host)
        co_return std::unexpected(WebViewError::web_view("current website changed before its data could be cleared"));

    if (clear_site_data) {
        auto list = async_list_cookies(view);
        auto cookies = co_await std::move(list);
        if (!cookies) co_return std::unexpected(cookies.error());
        for (const auto& cookie : *cookies) {
            const std::string domain = base::ascii_lower(strip_leading_dots(cookie.domain));
            const bool matches = cookie.host_only
                                     ? domain == expected_host
                                     : domain == expected_host || expected_host.ends_with("." + domain);
            if (!matches) continue;
            auto task = async_delete_cookies(view, cookie.name, cookie.domain, cookie.path);
            auto deleted = co_await std::move(task);
            if (!deleted) co_return deleted;
        }
    }

    std::vector<std::string_view> types;
    if (clear_site_data)
        for (auto t : {"file_systems", "indexeddb", "local_storage", "websql", "service_workers"}) types.push_back(t);
    if (clear_caches)
        for (auto t : {"appcache", "cache_storage"}) types.push_back(t);
    if (types.empty()) co_return UnitResult{};

    if (!site->authority) co_return std::unexpected(WebViewError::web_view("site data URL has no authority"));
    nlohmann::ordered_json params;
    params["origin"] = fmt::format("{}://{}", site->scheme, *site->authority);
    params["storageTypes"] = fmt::format("{}", fmt::join(types, ","));
    auto task = async_run_devtools_method(std::move(view), "Storage.clearDataForOrigin", std::move(params));
    auto cleared = co_await std::move(task);
    if (!cleared) co_return std::unexpected(cleared.error());
    co_return UnitResult{};
}

nlohmann::ordered_json screenshot_params(const ScreenshotClip& clip) {
    double x = 0, y = 0, width = 0, height = 0;
    if (auto* v = std::get_if<ScreenshotClip::Viewport>(&clip.area)) {
        width = v->width;
        height = v->height;
    } else if (auto* r = std::get_if<ScreenshotClip::Rect>(&clip.area)) {
        x = r->x;
        y = r->y;
        width = r->width;
        height = r->height;
    }
    nlohmann::ordered_json area;
    area["x"] = x;
    area["y"] = y;
    area["width"] = width;
    area["height"] = height;
    area["scale"] = 1;
    nlohmann::ordered_json params;
    params["format"] = "png";
    params["captureBeyondViewport"] = true;
    params["fromSurface"] = true;
    params["clip"] = std::move(area);
    return params;
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, WebViewError>> async_capture_screenshot(
    WebViewAddress view, ScreenshotClip clip) {
    auto reply = co_await async_call_webview<std::string>(
        std::move(view), kDevToolsLabel, make_devtools("Page.captureScreenshot", screenshot_params(clip)),
        webview_time_limits().capture_reply);
    if (!reply) co_return std::unexpected(reply.error());
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(*reply);
    } catch (const nlohmann::json::exception& e) {
        co_return std::unexpected(WebViewError::web_view(fmt::format("bad screenshot reply: {}", e.what())));
    }
    auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
    if (!parsed.is_object() || data == parsed.end() || !data->is_string())
        co_return std::unexpected(WebViewError::web_view("screenshot reply has no data"));
    auto bytes = base64_decode(data->get_ref<const std::string&>());
    if (!bytes) co_return std::unexpected(WebViewError::web_view(fmt::format("bad screenshot data: {}", bytes.error())));
    co_return std::move(*bytes);
}

asio::awaitable<UnitResult> async_start_network_capture(WebViewAddress view) {
    co_return co_await async_call_webview<void>(std::move(view), kSyncCommandLabel,
                                                make_unit<command::StartNetworkCapture>(), reply_limit());
}

asio::awaitable<UnitResult> async_stop_network_capture(WebViewAddress view) {
    co_return co_await async_call_webview<void>(std::move(view), kSyncCommandLabel,
                                                make_unit<command::StopNetworkCapture>(), reply_limit());
}

asio::awaitable<std::expected<NetworkCaptureSnapshot, WebViewError>> async_network_capture(WebViewAddress view) {
    co_return co_await async_call_webview<NetworkCaptureSnapshot>(
        std::move(view), "read network capture",
        [](ResultReply<NetworkCaptureSnapshot> tx) -> WebViewCommand {
            return command::ReadNetworkCapture{std::move(tx)};
        },
        reply_limit());
}

asio::awaitable<UnitResult> async_clear_network_capture(WebViewAddress view) {
    co_return co_await async_call_webview<void>(std::move(view), kSyncCommandLabel,
                                                make_unit<command::ClearNetworkCapture>(), reply_limit());
}

}  // namespace orvane::webview
