#pragma once
// A streamed GET over the host's HTTP client (libcurl), for downloads that
// resume, pause and stream to disk. The exchange runs on a thread of its own
// (never the shared pool): the answer's head comes first, then its body in
// pieces through a channel that holds two (bytes that arrive while both wait
// join the last, up to 256 KiB); the thread waits for room, so a slow reader
// holds back the reading of the body instead of piling it up.
// Dropping the stream ends the transfer.
//
// http and https only, redirects followed (10 at most) and held to the same
// schemes, certificates checked, proxies from the environment except for
// loopback addresses, no Accept-Encoding, the user agent "VeskJS/0.6.4" unless
// a header names one. With a network-access hook (network_access.h) the stream
// follows the redirects itself, asking the hook about each hop and about each
// connected address, uses no proxy, and drops the cookie and authorization
// headers once a hop leaves the first URL's origin.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/transfer/network_access.h"

namespace orvane::transfer {

inline constexpr std::string_view kDefaultUserAgent = "VeskJS/0.6.4";

struct HttpStreamRequest {
    std::string url;
    // Sent as given; a pair the client cannot send as a header (an empty
    // name, a name with ':' or a control character, a value with a control
    // character other than tab) is left out.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
    // No answer head within this time fails with "request timeout"; a body
    // that brings no byte for as long fails with "timeout: ...". 0: an hour.
    std::chrono::milliseconds request_timeout{0};
    // Asked before every hop and after every connect; none: the client alone decides.
    std::shared_ptr<const NetworkAccessHook> network_access;
};

// The final answer's status and header fields (names lower-cased, values trimmed).
struct HttpStreamHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of a lower-case name.
    std::optional<std::string> header(std::string_view name) const;
};

// Texts of failures the client finds itself: "request timeout" (no head in
// time), "timeout: ..." (a stall), "dns error: ...", "connect error: ..."
// (which keeps the system's "Connection refused"), "tls error: ...",
// "connection reset: ..." (the answer broke off), "request failed: ...".
struct HttpStreamFailure {
    std::string text;
    bool refused = false;      // a scheme other than http/https, or the hook's refusal: never retried
    bool unbuildable = false;  // the url does not parse: nothing was sent
    bool stopped = false;      // the caller's stop gave the text
};

class HttpStream {
public:
    // A stop check: a text ends the wait it is asked in.
    using Stop = std::function<std::optional<std::string>()>;

    // Starts the exchange on its own thread.
    static HttpStream start(HttpStreamRequest request);

    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;
    ~HttpStream();

    // Wakes a waiting head() or next() so that it asks its stop again; callable
    // from any thread, also after the stream is gone (then it does nothing).
    std::function<void()> waker() const;

    // Waits for the answer's head, a failure, or a stop.
    std::expected<HttpStreamHead, HttpStreamFailure> head(const Stop& stop);
    // Waits for the next piece of the body (none at its end), a read error,
    // or a stop (`stopped`, the stop's text).
    std::expected<std::optional<std::string>, HttpStreamFailure> next(const Stop& stop);

    struct Shared;

private:
    explicit HttpStream(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::transfer
