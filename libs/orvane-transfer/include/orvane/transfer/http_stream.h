#pragma once
// A streamed GET over the host's HTTP client (libcurl): the answer is handed
// over as it arrives, for downloads that resume, pause and stream to disk.
// http and https only, redirects followed (10 at most), certificates checked,
// proxies from the environment except for loopback addresses. Blocks the
// calling thread for the whole transfer: run it on a blocking pool or a
// thread of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::transfer {

struct HttpStreamRequest {
    std::string url;
    // Sent as given; a name or value holding a control character (CR, LF, ...)
    // is refused before anything is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
    std::chrono::milliseconds request_timeout{0};  // the whole transfer; 0: an hour
};

// The final answer's status and header fields (names lower-cased, values trimmed).
struct HttpStreamHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of a lower-case name.
    std::optional<std::string> header(std::string_view name) const;
};

// Each handler may stop the transfer by giving a text, which becomes the
// failure's text.
struct HttpStreamHandlers {
    // Once, before any byte of the final answer's body.
    std::function<std::optional<std::string>(const HttpStreamHead&)> on_head;
    std::function<std::optional<std::string>(std::span<const char>)> on_body;
    // Asked for every piece and at least once a second while waiting.
    std::function<std::optional<std::string>()> interrupt;
};

struct HttpStreamFailure {
    std::string text;
    bool refused = false;    // the request was not allowed (scheme, header): never retried
    bool stopped = false;    // a handler gave the text
    bool head_seen = false;  // the failure came after on_head
};

// Texts of failures the client finds itself: "request timeout", "dns error: ...",
// "connect error: ...", "tls error: ...", "connection closed early: ..." (the
// answer broke off), "request failed: ...".
std::expected<void, HttpStreamFailure> http_stream(const HttpStreamRequest& request, const HttpStreamHandlers& handlers);

}  // namespace orvane::transfer
