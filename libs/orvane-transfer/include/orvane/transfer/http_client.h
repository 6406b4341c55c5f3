#pragma once
// The host's one HTTP client, over libcurl: http and https only, redirects
// included (10 at most), certificates checked, every answer capped in bytes
// and every transfer in time.
//
// Both calls block the calling thread for the whole transfer: run them on a
// blocking pool or a thread of their own, never on a UI or async-runtime
// thread. Nothing is shared between calls; any thread may make them.
//
// Failures are HttpError values. Their texts (package downloads classify them
// for their retries, see orvane/ovapp/update/package_download.h): "http
// status: {code}" for a download answered with 400 or more, "request timeout:
// ..." when a time limit passed, "request failed: ..." for connection and
// transfer faults; anything else (a refused protocol, a certificate that does
// not check out, an answer over its byte cap, a local write failure, an
// unexpected range in a resumed answer) is worded without those prefixes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/limits.h"

namespace orvane::transfer {

// A download or GET that failed: its kind and its text.
struct HttpError {
    enum class Kind : std::uint8_t {
        Setup,       // "cannot create an HTTP transfer", "cannot configure the HTTP transfer"
        File,        // "{path}: {system error}": the output file (ELOOP when a link stands at its name)
        HttpStatus,  // "http status: {code}"
        Timeout,     // "request timeout: ..."
        Request,     // "request failed: ...": connection and transfer faults
        Refused,     // "unsupported protocol: ...", "invalid url: ...", "too many redirects: ...",
                     // "certificate check failed: ..."
        TooLarge,    // "download larger than expected: more than {max_bytes} bytes",
                     // "response larger than {max_bytes} bytes"
        Range,       // "unexpected content range in resumed download"
        Cancelled,   // "download cancelled"
    };
    Kind kind = Kind::Request;
    std::string text;
    friend bool operator==(const HttpError&, const HttpError&) = default;
};
inline const std::string& to_string(const HttpError& error) { return error.text; }

// The time limit of a whole transfer when a request names none (0).
inline constexpr std::chrono::seconds kDefaultTransferTimeout{3600};

struct HttpDownloadRequest {
    std::string url;
    std::filesystem::path destination;
    // When set, the body goes into this file, resuming from its size with a
    // byte range (an answer without a range starts it over), and the file is
    // renamed to `destination` once complete. Otherwise the body is written
    // to `destination` directly, replacing its content. Either file is opened
    // without following a link at its name.
    std::optional<std::filesystem::path> partial;
    std::chrono::seconds request_timeout{0};  // the whole transfer; 0: kDefaultTransferTimeout
    std::chrono::seconds connect_timeout{0};  // 0: the client's default
    // The file's expected size, or a cap: a body that would make the file
    // longer fails the transfer with "download larger than expected: more
    // than {max_bytes} bytes" (also when a Content-Length says so up front).
    std::uint64_t max_bytes = base::kMaxDownloadBytes;
};

using HttpDownloadOutcome = std::expected<void, HttpError>;

// One download to a file: opened and configured by `open`, carried out by
// `run`. Movable; one thread at a time.
class HttpDownload {
public:
    // Opens the output file and sets the transfer up. Errors (nothing
    // started): File when the file cannot be opened, Setup when the client
    // cannot be set up.
    static std::expected<HttpDownload, HttpError> open(HttpDownloadRequest request);

    HttpDownload(HttpDownload&&) noexcept;
    HttpDownload& operator=(HttpDownload&&) noexcept;
    ~HttpDownload();

    // Carries the transfer out. `cancelled`, when given, is asked about once a
    // second and more often while bytes arrive; true ends the transfer with
    // Cancelled. A failed transfer that left the partial file empty
    // removes it. Call once.
    HttpDownloadOutcome run(const std::function<bool()>& cancelled = {});

private:
    struct Transfer;
    explicit HttpDownload(std::unique_ptr<Transfer> transfer) noexcept;
    std::unique_ptr<Transfer> transfer_;
};

struct HttpGetRequest {
    std::string url;
    std::size_t max_bytes = 0;                // the body's cap
    std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
    std::chrono::milliseconds stall_timeout{0};    // no byte for this long fails; 0: no limit
    std::chrono::seconds request_timeout{0};       // the whole transfer; 0: kDefaultTransferTimeout
};

// An answer of any status, with its whole body (content and transfer
// encodings undone).
struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // http_exchange only: the final answer's header lines, names in lower
    // case, values trimmed, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;

    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// A GET held in memory. Errors: the kinds above, TooLarge for a body over
// the cap.
std::expected<HttpResponse, HttpError> http_get(const HttpGetRequest& request);

// Why an exchange failed, for callers that branch on it.
enum class HttpFailureKind : std::uint8_t {
    Timeout,  // a time limit passed (connecting included)
    Connect,  // no connection could be made
    Body,     // the answer broke off or passed a cap ("reply too large", "reply headers too large")
    Other,    // building or sending the request, and everything else
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    std::string text;
    // Body bytes the answer had brought, the piece that passed a cap counted.
    std::uint64_t body_bytes = 0;
};

// One request of any method, for peers that need exact control of the
// exchange: headers as given, a body pulled in pieces, redirects and proxies
// only when asked for. Blocks like the calls above.
struct HttpExchangeRequest {
    std::string method = "GET";
    std::string url;
    // Sent as given; a value holding CR, LF or NUL fails the request (Other,
    // "invalid header value: {name}") before anything is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body, when there is one: fills a piece of the span, giving its length
    // (0 at the end) or a failure, whose text ends the transfer (Other).
    std::function<std::expected<std::size_t, HttpFailure>(std::span<char>)> body;
    std::uint64_t body_length = 0;                 // with a body: its exact length
    std::size_t max_bytes = 0;                     // the reply body's cap
    std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
    std::chrono::milliseconds request_timeout{0};  // the whole exchange; 0: kDefaultTransferTimeout
    bool follow_redirects = true;                  // false: a 3xx is the answer
    bool use_proxy = true;                         // false: none, also none from the environment
    // When set, sees the final answer's head before any body byte is kept: its
    // status and the body length it announces (none when it announces none).
    // False ends the exchange there: the answer comes back with that status
    // and an empty body, the body never read.
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> announced)> on_head;
};

// Answers of any status with their whole body (no encoding undone).
std::expected<HttpResponse, HttpFailure> http_exchange(const HttpExchangeRequest& request);

}  // namespace orvane::transfer
