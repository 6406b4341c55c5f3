#include "client/cloud_http.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "orvane/app_context/app_context.h"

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

asio::awaitable<std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>> cloud_post(
    std::string url, HttpHeaders headers, std::string body, std::chrono::milliseconds request_timeout) {
    using orvane::transfer::HttpFailure;
    using orvane::transfer::HttpFailureKind;
    using Outcome = std::expected<orvane::transfer::HttpResponse, HttpFailure>;
    if (auto bad = header_with_control_character(headers))
        co_return std::unexpected(HttpFailure{HttpFailureKind::Other, "invalid header value: " + *bad, 0});
    std::move_only_function<Outcome()> job = [url = std::move(url), headers = std::move(headers),
                                              body = std::move(body), request_timeout]() mutable -> Outcome {
        orvane::transfer::HttpExchangeRequest request;
        request.method = "POST";
        request.url = std::move(url);
        request.headers = std::move(headers);
        request.body_length = body.size();
        std::size_t sent = 0;
        request.body = [&body, &sent](std::span<char> out) -> std::expected<std::size_t, std::string> {
            const std::size_t n = std::min(out.size(), body.size() - sent);
            std::copy_n(body.data() + sent, n, out.data());
            sent += n;
            return n;
        };
        request.max_bytes = kMaxReplyBytes;
        request.connect_timeout = kConnectTimeout;
        request.request_timeout = request_timeout;
        request.follow_redirects = false;
        return orvane::transfer::http_exchange(request);
    };
    auto outcome = co_await orvane::messaging::on_blocking_pool<Outcome>(std::move(job));
    if (!outcome) co_return std::unexpected(HttpFailure{HttpFailureKind::Other, "the blocking pool is stopping", 0});
    co_return std::move(*outcome);
}

}  // namespace ostrel::cloud
