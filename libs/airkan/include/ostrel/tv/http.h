#pragma once
// The HTTP client of the TV pairing library: time limits for connecting and
// for the whole exchange, no proxy (neither configured nor from the
// environment), no redirects, answers capped. Every call blocks the calling
// thread for the whole exchange: run it on a blocking pool
// (orvane/messaging/blocking_pool.h), never on an async runtime's or a UI
// thread. Copies share nothing; any thread may use one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/tv/error.h"

namespace ostrel::tv {

// The cap of a TV's reply body: controller and pairing replies are small.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

// A failure of the client, before it becomes a TvError.
struct HttpError {
    enum class Kind : std::uint8_t { Timeout, Connect, Body, Other };
    Kind kind = Kind::Other;
    std::string text;  // "reply too large" past the request's cap
    std::uint64_t body_bytes = 0;  // body bytes received, the piece that passed the cap counted
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;
    bool success() const { return status >= 200 && status <= 299; }
};

// A request body pulled in pieces: fills a piece of the span and gives its
// length (0 at the end), or an I/O error that fails the request.
using BodySource = std::function<std::expected<std::size_t, std::error_code>(std::span<char>)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    BodySource body;                 // none: no body
    std::uint64_t body_length = 0;   // with a body: sent as its length
    std::chrono::milliseconds timeout{0};  // 0: the client's whole-request time-out
    std::size_t max_bytes = kMaxReplyBytes;  // the reply body's cap
    // When set, judges the answer's status and announced body length before
    // the body is read; false ends the request there with an empty body.
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> announced)> on_head;
};

class HttpClient {
public:
    HttpClient(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds request_timeout)
        : connect_timeout_(connect_timeout), request_timeout_(request_timeout) {}

    // A GET without body or extra headers.
    std::expected<HttpReply, HttpError> get(const std::string& url) const;
    // Any request. A header value holding CR, LF or NUL fails before anything
    // is sent (Other, "invalid header value: {name}").
    std::expected<HttpReply, HttpError> send(const HttpRequest& request) const;

    std::chrono::milliseconds connect_timeout() const { return connect_timeout_; }
    std::chrono::milliseconds request_timeout() const { return request_timeout_; }

private:
    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds request_timeout_;
};

// A status as "503 Service Unavailable"; an unknown one as "599 <unknown status code>".
std::string status_text(std::uint16_t status);

// "{context}: {error text}", the failure as source, the kind by its class:
// Timeout for time-outs, Unreachable for connection failures, Protocol for a
// broken or oversized answer, Unreachable for everything else.
TvError tv_error_from_http(std::string_view context, HttpError error);

}  // namespace ostrel::tv
