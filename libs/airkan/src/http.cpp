#include "ostrel/tv/http.h"

#include <utility>

#include <fmt/format.h>

#include "orvane/transfer/http_client.h"

namespace ostrel::tv {
namespace {

namespace transfer = orvane::transfer;

HttpError from_transfer(transfer::HttpFailure failure) {
    HttpError e;
    e.text = std::move(failure.text);
    e.body_bytes = failure.body_bytes;
    switch (failure.kind) {
        case transfer::HttpFailureKind::Timeout: e.kind = HttpError::Kind::Timeout; break;
        case transfer::HttpFailureKind::Connect: e.kind = HttpError::Kind::Connect; break;
        case transfer::HttpFailureKind::Body: e.kind = HttpError::Kind::Body; break;
        case transfer::HttpFailureKind::Other: e.kind = HttpError::Kind::Other; break;
    }
    return e;
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "<unknown status code>";
    }
}

}  // namespace

std::expected<HttpReply, HttpError> HttpClient::get(const std::string& url) const {
    HttpRequest request;
    request.url = url;
    return send(request);
}

std::expected<HttpReply, HttpError> HttpClient::send(const HttpRequest& request) const {
    transfer::HttpExchangeRequest exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    exchange.headers = request.headers;
    if (request.body) {
        exchange.body = [&source = request.body](std::span<char> out) -> std::expected<std::size_t, transfer::HttpFailure> {
            auto got = source(out);
            if (!got) return std::unexpected(transfer::HttpFailure{transfer::HttpFailureKind::Other, got.error().message()});
            return *got;
        };
        exchange.body_length = request.body_length;
    }
    exchange.max_bytes = request.max_bytes;
    exchange.on_head = request.on_head;
    exchange.connect_timeout = connect_timeout_;
    exchange.request_timeout = request.timeout.count() > 0 ? request.timeout : request_timeout_;
    exchange.follow_redirects = false;
    exchange.use_proxy = false;
    auto reply = transfer::http_exchange(exchange);
    if (!reply) return std::unexpected(from_transfer(std::move(reply.error())));
    return HttpReply{reply->status, std::move(reply->body)};
}

std::string status_text(std::uint16_t status) { return fmt::format("{} {}", status, reason_phrase(status)); }

TvError tv_error_from_http(std::string_view context, HttpError error) {
    TvErrorKind kind = TvErrorKind::Unreachable;
    switch (error.kind) {
        case HttpError::Kind::Timeout: kind = TvErrorKind::Timeout; break;
        case HttpError::Kind::Connect: kind = TvErrorKind::Unreachable; break;
        case HttpError::Kind::Body: kind = TvErrorKind::Protocol; break;
        case HttpError::Kind::Other: kind = TvErrorKind::Unreachable; break;
    }
    TvError e(kind, fmt::format("{}: {}", context, error.text));
    e.source = std::make_shared<const TvErrorCause>(
        TvErrorCause{std::move(error.text), error.kind == HttpError::Kind::Timeout, std::nullopt});
    return e;
}

}  // namespace ostrel::tv
