/*
 * Makes HTTP and HTTPS requests through libcurl in three forms: a download to a file that can
 * resume a partial one, a GET collected in memory, and an exchange with request headers, a
 * streamed request body and a check of the answer's head. Each form sets up an easy handle, gives
 * its callbacks a pointer to a state struct and runs the transfer on the calling thread. A
 * callback that stops a transfer notes why in that struct, and the note is looked at before
 * libcurl's own error code. A download takes two steps: open prepares the file and the handle,
 * then run moves the bytes and puts the file in place.
 */
#include "orvane/transfer/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "orvane/base/text.h"
#include "curl_url.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;

constexpr long kMaxRedirects = 10;
// Set for the first URL and for redirects alike, so a redirect cannot lead to another scheme such
// as file.
constexpr const char* kAllowedProtocols = "http,https";

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }
std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

// Must come before the first easy handle. The once flag lets transfers begin on several threads
// while libcurl's global setup still runs a single time from here.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The options every transfer shares.
bool set_common(CURL* easy, const std::string& url, char* error_buffer, std::chrono::seconds request_timeout) {
    // Zero or less falls back to the default, because libcurl reads a timeout of 0 as no limit at
    // all.
    const auto whole = request_timeout.count() > 0 ? request_timeout : kDefaultTransferTimeout;
    // The chain stops at the first option that fails, and the caller reports that as a setup
    // error. libcurl keeps the pointer to error_buffer, so the buffer must live as long as the
    // handle is used.
    return set_option(easy, CURLOPT_URL, url.c_str()) && set_option(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) &&
           set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) && set_option(easy, CURLOPT_FOLLOWLOCATION, 1L) &&
           set_option(easy, CURLOPT_MAXREDIRS, kMaxRedirects) && set_option(easy, CURLOPT_NOSIGNAL, 1L) &&
           set_option(easy, CURLOPT_ERRORBUFFER, error_buffer) && set_option(easy, CURLOPT_TIMEOUT, static_cast<long>(whole.count()));
}

std::string curl_text(const char* error_buffer, CURLcode code) {
    // libcurl does not fill the buffer for every error. Callers zero it first, so an empty buffer
    // means only the generic text for the code is there.
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

using Kind = HttpError::Kind;

std::unexpected<HttpError> http_error(Kind kind, std::string text) {
    return std::unexpected(HttpError{kind, std::move(text)});
}

// The callbacks' own reason for stopping a transfer.
struct LocalFailure {
    Kind kind = Kind::File;
    // Empty means no callback stopped the transfer; failure_of tests this and not the kind.
    std::string text;
};

// The failure of a transfer that ended with `code`; `local` is the
// callbacks' own reason, when they stopped it.
HttpError failure_of(CURL* easy, const char* error_buffer, CURLcode code, const LocalFailure& local) {
    // A callback that returns a short count shows up as CURLE_WRITE_ERROR, which says nothing of
    // the cause, so the noted reason wins. Under other codes the note is ignored.
    if (!local.text.empty() && (code == CURLE_WRITE_ERROR || code == CURLE_FILESIZE_EXCEEDED))
        return {local.kind, local.text};
    switch (code) {
        // Comes up only where CURLOPT_FAILONERROR is set, which is the download. http_get leaves
        // it off and hands a 404 back as an ordinary response.
        case CURLE_HTTP_RETURNED_ERROR: {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            return {Kind::HttpStatus, fmt::format("http status: {}", status)};
        }
        case CURLE_OPERATION_TIMEDOUT:
            return {Kind::Timeout, fmt::format("request timeout: {}", curl_text(error_buffer, code))};
        // Follows from on_progress returning 1.
        case CURLE_ABORTED_BY_CALLBACK: return {Kind::Cancelled, "download cancelled"};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {Kind::Refused, fmt::format("unsupported protocol: {}", curl_text(error_buffer, code))};
        case CURLE_URL_MALFORMAT: return {Kind::Refused, fmt::format("invalid url: {}", curl_text(error_buffer, code))};
        case CURLE_TOO_MANY_REDIRECTS:
            return {Kind::Refused, fmt::format("too many redirects: {}", curl_text(error_buffer, code))};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return {Kind::Refused, fmt::format("certificate check failed: {}", curl_text(error_buffer, code))};
        default: return {Kind::Request, fmt::format("request failed: {}", curl_text(error_buffer, code))};
    }
}

// The start of a Content-Range header's "bytes N-M/T", or none.
std::optional<std::int64_t> content_range_start(std::string_view line) {
    // "Content-Range: bytes 500-999/1000" gives 500. The name and the unit are compared in lower
    // case, since servers may write them in either case.
    constexpr std::string_view kName = "content-range:";
    if (line.size() < kName.size() || base::ascii_lower(line.substr(0, kName.size())) != kName) return std::nullopt;
    auto value = base::trim_white_space(line.substr(kName.size()));
    if (value.size() < 6 || base::ascii_lower(value.substr(0, 6)) != "bytes ") return std::nullopt;
    value.remove_prefix(6);
    std::int64_t start = 0;
    bool digits = false;
    while (!value.empty() && value.front() >= '0' && value.front() <= '9') {
        start = start * 10 + (value.front() - '0');
        value.remove_prefix(1);
        digits = true;
    }
    if (!digits) return std::nullopt;
    return start;
}

std::string larger_than_expected(std::uint64_t max_bytes) {
    return fmt::format("download larger than expected: more than {} bytes", max_bytes);
}

}  // namespace

// Lives on the heap behind HttpDownload's unique_ptr. libcurl holds raw pointers to this struct
// and to its error buffer, and they stay valid when the HttpDownload is moved between open and
// run.
struct HttpDownload::Transfer {
    HttpDownloadRequest request;
    Easy easy;
    int fd = -1;
    fs::path file;  // where the body goes
    // Bytes already in the partial file when it was opened; 0 means the whole body is asked for.
    std::int64_t resume_from = 0;
    std::int64_t offset = 0;  // next write position
    // Set by the first body piece, which decides between appending and starting over. If still
    // false after a successful transfer, the answer had no body.
    bool body_started = false;
    std::optional<std::int64_t> range_start;  // of the current answer's Content-Range
    LocalFailure local_error;
    // Points at run's argument and is set only while run is inside libcurl.
    const std::function<bool()>* cancelled = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        // A status line opens a new answer, for instance after a redirect. The range of the answer
        // before it must not be matched against this one's body.
        if (line.starts_with("HTTP/")) {
            t->range_start.reset();
        } else if (auto start = content_range_start(line)) {
            t->range_start = start;
        }
        // Anything but the full count would make libcurl end the transfer.
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        // By the first body piece the final status and its headers are known, so the place to
        // write is settled here once.
        if (!t->body_started) {
            t->body_started = true;
            long status = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            // A server may ignore the range and answer 200 with the whole body. Only a 206 to a
            // resumed request continues the file; the other branch empties it and writes from 0.
            if (t->resume_from > 0 && status == 206) {
                // An absent Content-Range compares unequal too, so a 206 without one is refused.
                // Writing bytes from another position at resume_from would corrupt the file
                // without any sign.
                if (t->range_start != t->resume_from) {
                    t->local_error = {Kind::Range, "unexpected content range in resumed download"};
                    return 0;
                }
                t->offset = t->resume_from;
            } else {
                // The whole body: start the file over.
                if (::ftruncate(t->fd, 0) != 0) {
                    t->local_error = {Kind::File, fmt::format("{}: {}", path_text(t->file), errno_text(errno))};
                    return 0;
                }
                t->offset = 0;
            }
        }
        // Checked before a byte lands: the file never grows past its cap.
        if (static_cast<std::uint64_t>(t->offset) + length > t->request.max_bytes) {
            // The offset includes resumed bytes, so the cap covers the whole file and not just
            // this answer. With a cap of 1000 and 900 bytes in place, a piece of 100 fits, while
            // one of 101 is refused entirely.
            t->local_error = {Kind::TooLarge, larger_than_expected(t->request.max_bytes)};
            return 0;
        }
        std::size_t done = 0;
        // pwrite may take fewer bytes than asked. If 10000 of 16384 are written, the next round
        // sends the remaining 6384 from data + 10000 at the advanced offset.
        while (done < length) {
            const auto written = ::pwrite(t->fd, data + done, length - done, t->offset);
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same write is
                // tried again.
                if (errno == EINTR) continue;
                t->local_error = {Kind::File, fmt::format("{}: {}", path_text(t->file), errno_text(errno))};
                return 0;
            }
            done += static_cast<std::size_t>(written);
            t->offset += written;
        }
        return length;
    }

    // libcurl calls this throughout the transfer, also while no data arrives, so a cancel does not
    // wait for the next body piece. An empty function counts as not cancelled.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        return (t->cancelled && *t->cancelled && (*t->cancelled)()) ? 1 : 0;
    }
};

HttpDownload::HttpDownload(std::unique_ptr<Transfer> transfer) noexcept : transfer_(std::move(transfer)) {}
// The moves and the destructor are defined here, after Transfer, because unique_ptr needs the
// complete type to delete it.
HttpDownload::HttpDownload(HttpDownload&&) noexcept = default;
HttpDownload& HttpDownload::operator=(HttpDownload&&) noexcept = default;
HttpDownload::~HttpDownload() = default;

// Opens the file and configures the handle, but sends nothing before run. On an early return the
// Transfer's destructor closes the file and frees the handle.
std::expected<HttpDownload, HttpError> HttpDownload::open(HttpDownloadRequest request) {
    global_init();
    auto transfer = std::make_unique<Transfer>();
    auto& t = *transfer;
    // Read from the request before the next line moves it away.
    t.file = request.partial ? *request.partial : request.destination;
    t.request = std::move(request);

    // No link at the name is followed: a planted one must not redirect the bytes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (t.request.partial ? 0 : O_TRUNC);
    // O_TRUNC is left out for a partial file, since its present bytes are what a resume builds on.
    // Without one the body goes straight to the destination, which is emptied here.
    t.fd = ::open(t.file.c_str(), flags, 0644);
    if (t.fd < 0) return http_error(Kind::File, fmt::format("{}: {}", path_text(t.file), errno_text(errno)));
    if (t.request.partial) {
        struct stat st {};
        // If the size cannot be read, resume_from stays 0 and the download simply starts from the
        // beginning.
        if (::fstat(t.fd, &st) == 0 && S_ISREG(st.st_mode)) t.resume_from = st.st_size;
        // A partial file longer than the whole cannot be the start of it.
        if (static_cast<std::uint64_t>(t.resume_from) > t.request.max_bytes) {
            if (::ftruncate(t.fd, 0) != 0)
                return http_error(Kind::File, fmt::format("{}: {}", path_text(t.file), errno_text(errno)));
            t.resume_from = 0;
        }
    }

    t.easy.reset(curl_easy_init());
    CURL* easy = t.easy.get();
    if (!easy) return http_error(Kind::Setup, "cannot create an HTTP transfer");
    // curl_off_t is signed, so a larger cap is clamped and does not turn negative. This limit lets
    // libcurl refuse an announced length early; on_body keeps count itself for answers that
    // announce none.
    const auto max_size = static_cast<curl_off_t>(std::min<std::uint64_t>(t.request.max_bytes, INT64_MAX));
    bool ok = set_common(easy, t.request.url, t.error_buffer, t.request.request_timeout) &&
              set_option(easy, CURLOPT_FAILONERROR, 1L) && set_option(easy, CURLOPT_MAXFILESIZE_LARGE, max_size) &&
              set_option(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header) && set_option(easy, CURLOPT_HEADERDATA, &t) &&
              set_option(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) && set_option(easy, CURLOPT_WRITEDATA, &t) &&
              set_option(easy, CURLOPT_NOPROGRESS, 0L) && set_option(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) &&
              set_option(easy, CURLOPT_XFERINFODATA, &t);
    if (ok && t.request.connect_timeout.count() > 0)
        ok = set_option(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.request.connect_timeout.count()));
    std::string range;
    if (ok && t.resume_from > 0) {
        // With 4096 bytes on disk this is "4096-": everything from byte 4096 to the end. The range
        // is sent as a plain option, so checking the answer's start falls to on_body.
        range = fmt::format("{}-", t.resume_from);
        ok = set_option(easy, CURLOPT_RANGE, range.c_str());
    }
    if (!ok) return http_error(Kind::Setup, "cannot configure the HTTP transfer");
    return HttpDownload(std::move(transfer));
}

// Meant for one call per open: the write position, the body_started flag and the file descriptor
// are not set back afterwards.
HttpDownloadOutcome HttpDownload::run(const std::function<bool()>& cancelled) {
    auto& t = *transfer_;
    t.cancelled = &cancelled;
    const CURLcode code = curl_easy_perform(t.easy.get());
    // The caller's function may be gone once run returns, while this struct lives on.
    t.cancelled = nullptr;
    if (code != CURLE_OK) {
        // An empty partial file is no start for a later attempt.
        struct stat st {};
        // A partial file that holds bytes is kept after a failure, so that a later open can resume
        // from its size.
        if (t.request.partial && ::fstat(t.fd, &st) == 0 && st.st_size == 0) {
            std::error_code ignored;
            fs::remove(*t.request.partial, ignored);
        }
        LocalFailure local = t.local_error;
        // libcurl can stop on the announced length before on_body sees a byte. The message is then
        // made here, so both ways of going over the cap read the same.
        if (local.text.empty() && code == CURLE_FILESIZE_EXCEEDED)
            local = {Kind::TooLarge, larger_than_expected(t.request.max_bytes)};
        return std::unexpected(failure_of(t.easy.get(), t.error_buffer, code, local));
    }
    if (!t.body_started) {
        // An empty answer: a resumed file is not complete because of it.
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Any status but 206 stands for the whole content, here an empty one, so bytes left from
        // an earlier attempt have to go. A 206 leaves the partial file as it is.
        if (status != 206 && ::ftruncate(t.fd, 0) != 0)
            return http_error(Kind::File, fmt::format("{}: {}", path_text(t.file), errno_text(errno)));
    }
    // The destructor then finds -1 and does not close the same descriptor twice.
    const int fd = std::exchange(t.fd, -1);
    // The flush comes before the rename, so the destination name never points at contents that
    // were not yet written out. A failing close counts as a failed download as well.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return http_error(Kind::File, fmt::format("{}: {}", path_text(t.file), errno_text(errno)));
    if (t.request.partial) {
        std::error_code ec;
        // Replaces an existing destination in one step, so other readers see either the old file
        // or the finished one.
        fs::rename(*t.request.partial, t.request.destination, ec);
        if (ec) return http_error(Kind::File, fmt::format("{}: {}", path_text(t.request.destination), ec.message()));
    }
    return {};
}

namespace {

struct Collected {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t length = size * count;
    // The body never exceeds max_bytes, so the subtraction cannot wrap, whereas adding the two
    // lengths could. With a cap of 10 and 8 bytes held, a piece of 3 is refused whole.
    if (length > c->max_bytes - c->body.size()) {
        c->too_large = true;
        return 0;
    }
    c->body.append(data, length);
    return length;
}

}  // namespace

// Succeeds for any HTTP status once the answer is complete; the caller has to look at the status.
// An error means that no complete answer within the cap came in.
std::expected<HttpResponse, HttpError> http_get(const HttpGetRequest& request) {
    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return http_error(Kind::Setup, "cannot create an HTTP transfer");
    char error_buffer[CURL_ERROR_SIZE] = {};
    Collected collected{{}, request.max_bytes, false};
    const auto max_size = static_cast<curl_off_t>(std::min<std::uint64_t>(request.max_bytes, INT64_MAX));
    bool ok = set_common(easy.get(), request.url, error_buffer, request.request_timeout) &&
              set_option(easy.get(), CURLOPT_MAXFILESIZE_LARGE, max_size) && set_option(easy.get(), CURLOPT_ACCEPT_ENCODING, "") &&
              set_option(easy.get(), CURLOPT_WRITEFUNCTION, &collect) && set_option(easy.get(), CURLOPT_WRITEDATA, &collected);
    // Passed on in milliseconds here, while the download hands libcurl whole seconds.
    if (ok && request.connect_timeout.count() > 0)
        ok = set_option(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // The option takes whole seconds, so milliseconds are rounded up: 1500 gives (1500 + 999) /
    // 1000 = 2, and 1 gives 1.
    if (ok && request.stall_timeout.count() > 0) {
        // Less than a byte a second for the whole stall time counts as stalled.
        const auto seconds = std::max<long>(1, static_cast<long>((request.stall_timeout.count() + 999) / 1000));
        ok = set_option(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L) && set_option(easy.get(), CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (!ok) return http_error(Kind::Setup, "cannot configure the HTTP transfer");

    const CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) {
        // The flag covers a body that outgrew the cap on the way, the code a length libcurl itself
        // refused. Both give the same message.
        if (collected.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return http_error(Kind::TooLarge, fmt::format("response larger than {} bytes", request.max_bytes));
        return std::unexpected(failure_of(easy.get(), error_buffer, code, {}));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The header list stays empty, as no header callback is set for this request.
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(collected.body), {}};
}

namespace {

// Caps of an exchange's answer head: enough for any real peer.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// State shared by the four callbacks' side and http_exchange for one request. It sits on
// http_exchange's stack, so request and handle are only valid during that call.
struct Exchange {
    const HttpExchangeRequest* request = nullptr;
    CURL* handle = nullptr;
    std::string body;
    std::uint64_t received = 0;
    bool stopped_at_head = false;
    std::size_t header_bytes = 0;
    bool headers_done = false;
    std::vector<std::pair<std::string, std::string>> head;
    std::string local_error;
    HttpFailureKind local_kind = HttpFailureKind::Other;
};

std::size_t exchange_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* e = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Nothing resets this count, so the cap covers the heads of interim and redirect answers
    // together with the final one.
    e->header_bytes += length;
    if (e->header_bytes > kMaxHeaderBytes) {
        e->local_error = "reply headers too large";
        e->local_kind = HttpFailureKind::Body;
        return 0;
    }
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        e->head.clear();  // an interim answer's lines are not the final head's
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        // "Content-Type: text/html" is stored as "content-type" and "text/html". A repeated header
        // keeps one entry for each line, in the order received.
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                  value.back() == '\t'))
            value.remove_suffix(1);
        std::string name(line.substr(0, colon));
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        e->head.emplace_back(std::move(name), std::string(value));
    }
    // The bare line break ends a head. The status and the announced length can be judged now,
    // before any of the body is taken.
    if (length == 2 && data[0] == '\r' && data[1] == '\n') {
        e->headers_done = true;
        long status = 0;
        curl_easy_getinfo(e->handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer (100 Continue) is not the head the caller judges.
        if (e->request->on_head && status >= 200) {
            // libcurl reports -1 when the length is unknown. on_head then gets no value, which
            // differs from an announced length of 0.
            curl_off_t announced = -1;
            curl_easy_getinfo(e->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            const auto length_announced =
                announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced)) : std::nullopt;
            if (!e->request->on_head(static_cast<std::uint16_t>(status), length_announced)) {
                // Returning 0 makes curl_easy_perform fail. This flag tells http_exchange that the
                // stop was the caller's wish and not an error.
                e->stopped_at_head = true;
                return 0;
            }
        }
    }
    return length;
}

std::size_t exchange_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* e = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Counted before the cap check, so the total reported with a failure includes the piece that
    // was refused.
    e->received += length;
    // Checked before a byte is kept: a peer cannot make the reply grow past its cap.
    if (length > e->request->max_bytes - e->body.size()) {
        e->local_error = "reply too large";
        e->local_kind = HttpFailureKind::Body;
        return 0;
    }
    e->body.append(data, length);
    return length;
}

std::size_t exchange_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* e = static_cast<Exchange*>(user);
    auto got = e->request->body(std::span<char>(buffer, size * count));
    if (!got) {
        e->local_error = std::move(got.error().text);
        e->local_kind = HttpFailureKind::Other;
        // Ends the upload at once. Returning 0 instead would tell libcurl that the body was
        // complete.
        return CURL_READFUNC_ABORT;
    }
    // Never reports more than the buffer holds, whatever count the body function returns.
    return std::min(*got, size * count);
}

HttpFailure exchange_failure(const Exchange& e, const char* error_buffer, CURLcode code) {
    // A callback's own reason goes first, because libcurl only knows that a callback stopped it.
    if (!e.local_error.empty()) return {e.local_kind, e.local_error, e.received};
    const std::string text = curl_text(error_buffer, code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return {HttpFailureKind::Timeout, text};
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return {HttpFailureKind::Connect, text};
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_FILESIZE_EXCEEDED: return {HttpFailureKind::Body, text};
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            // Only a break once the answer's head is in is a body failure.
            return {e.headers_done ? HttpFailureKind::Body : HttpFailureKind::Other, text};
        default: return {HttpFailureKind::Other, text};
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::expected<HttpResponse, HttpFailure> http_exchange(const HttpExchangeRequest& request) {
    global_init();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // A line break in a name or value would start a header of its own, and a NUL would cut the
        // line short. The explicit lengths keep the NUL in the searched set. One bad header fails
        // the whole request before anything is sent.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
            name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos)
            return std::unexpected(HttpFailure{HttpFailureKind::Other, fmt::format("invalid header value: {}", name)});
        // libcurl takes "Name:" with nothing after it as an order to drop that header; "Name;" is
        // its form for sending one with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // When the append fails, the old list is untouched and its owner still frees it. On
        // success the returned pointer may be the same list head, so ownership is released before
        // the reset, which would otherwise free the list just extended.
        if (!grown) return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot build the request headers"});
        (void)headers.release();
        headers.reset(grown);
    }
    // A header name with a bare colon removes the header libcurl would add by itself.
    if (request.body) {
        // No waiting for a "100 Continue" that small peers never send.
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (!grown) return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot build the request headers"});
        (void)headers.release();
        headers.reset(grown);
    }

    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot create an HTTP transfer"});
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Exchange e;
    e.request = &request;
    e.handle = h;
    // As in set_common, zero or less means the default and not an endless wait, here in
    // milliseconds.
    const auto whole = request.request_timeout.count() > 0
                           ? request.request_timeout
                           : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultTransferTimeout);
    bool ok = set_option(h, CURLOPT_URL, request.url.c_str()) && set_option(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) &&
              set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) &&
              set_option(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) &&
              set_option(h, CURLOPT_MAXREDIRS, kMaxRedirects) && set_option(h, CURLOPT_NOSIGNAL, 1L) &&
              set_option(h, CURLOPT_ERRORBUFFER, error_buffer) && set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count())) &&
              set_option(h, CURLOPT_HEADERFUNCTION, &exchange_header) && set_option(h, CURLOPT_HEADERDATA, &e) &&
              set_option(h, CURLOPT_WRITEFUNCTION, &exchange_body) && set_option(h, CURLOPT_WRITEDATA, &e);
    if (ok && !request.use_proxy) ok = set_option(h, CURLOPT_PROXY, "");
    if (ok && request.connect_timeout.count() > 0)
        ok = set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (ok && request.body) {
        ok = set_option(h, CURLOPT_UPLOAD, 1L) && set_option(h, CURLOPT_READFUNCTION, &exchange_read) &&
             set_option(h, CURLOPT_READDATA, &e) &&
             set_option(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_length));
    }
    // Replaces only the method word in the request line. CURLOPT_UPLOAD alone would send PUT, so a
    // POST with a body depends on this.
    if (ok && request.method != "GET") ok = set_option(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl does not copy the list. It is declared before the handle, so it is also freed after
    // it.
    if (ok && headers) ok = set_option(h, CURLOPT_HTTPHEADER, headers.get());
    if (!ok) return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot configure the HTTP transfer"});

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    // Looked at before the code, which is an error after such a stop. The caller gets the status
    // and the headers with an empty body.
    if (e.stopped_at_head) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{static_cast<std::uint16_t>(status), {}, std::move(e.head)};
    }
    if (code != CURLE_OK) return std::unexpected(exchange_failure(e, error_buffer, code));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(e.body), std::move(e.head)};
}

}  // namespace orvane::transfer
