#include "client/cloud_http.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <chrono>
#include <span>

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/display_language.h"

namespace ostrel::cloud {

namespace {
constexpr std::size_t kMaxReplyBytes = 8u * 1024 * 1024;
constexpr std::chrono::seconds kConnectTimeout{10};
}  // namespace

bool has_control_character(std::string_view value) {
    return std::ranges::any_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::optional<std::string> header_with_control_character(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (has_control_character(value)) return name;
    return std::nullopt;
}

std::string cloud_user_agent() {
    auto version = orvane::app_context::product_version();
    return version && !has_control_character(*version) ? "Ostrel/" + *version : std::string("Ostrel");
}

std::optional<orvane::transfer::HttpFailure> prepare_cloud_request(orvane::transfer::HttpExchangeRequest& request) {
    using orvane::transfer::HttpFailure;
    using orvane::transfer::HttpFailureKind;
    if (auto bad = header_with_control_character(request.headers))
        return HttpFailure{HttpFailureKind::Other, "invalid header value: " + *bad, 0};
    if (request.max_bytes == 0) request.max_bytes = kMaxReplyBytes;
    if (request.connect_timeout.count() == 0) request.connect_timeout = kConnectTimeout;
    request.follow_redirects = false;
    return std::nullopt;
}

asio::awaitable<std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>> cloud_exchange(
    orvane::transfer::HttpExchangeRequest request) {
    using orvane::transfer::HttpFailure;
    using orvane::transfer::HttpFailureKind;
    using Outcome = std::expected<orvane::transfer::HttpResponse, HttpFailure>;
    if (auto refused = prepare_cloud_request(request)) co_return std::unexpected(std::move(*refused));
    std::move_only_function<Outcome()> job = [request = std::move(request)]() -> Outcome {
        return orvane::transfer::http_exchange(request);
    };
    auto outcome = co_await orvane::messaging::on_blocking_pool<Outcome>(std::move(job));
    if (!outcome) co_return std::unexpected(HttpFailure{HttpFailureKind::Other, "the blocking pool is stopping", 0});
    co_return std::move(*outcome);
}

asio::awaitable<std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>> cloud_post(
    std::string url, HttpHeaders headers, std::string body, std::chrono::milliseconds request_timeout) {
    orvane::transfer::HttpExchangeRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body_length = body.size();
    auto shared = std::make_shared<std::string>(std::move(body));
    auto sent = std::make_shared<std::size_t>(0);
    request.body = [shared, sent](std::span<char> out) -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
        const std::size_t n = std::min(out.size(), shared->size() - *sent);
        std::copy_n(shared->data() + *sent, n, out.data());
        *sent += n;
        return n;
    };
    request.request_timeout = request_timeout;
    co_return co_await cloud_exchange(std::move(request));
}

std::optional<std::string> reply_header(const orvane::transfer::HttpResponse& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers)
        if (key == name) return value;
    return std::nullopt;
}

bool bearer_endpoint_allowed(std::string_view url) {
    std::string lower(url);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("https://")) return true;
    if (!lower.starts_with("http://")) return false;
    if (orvane::ovapp::dev_ws_enabled()) return true;
    std::string_view host = std::string_view(lower).substr(7);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    // A dotted IPv4 address whose first octet is 127.
    int dots = 0;
    for (const char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3 && host.starts_with("127.");
}

ApiError refused_endpoint_error(std::string_view endpoint_name) {
    return ApiError::make("E_NOT_SUPPORTED",
                          "Cloud " + std::string(endpoint_name) + " endpoint must use HTTPS (or loopback HTTP).");
}

}  // namespace ostrel::cloud
