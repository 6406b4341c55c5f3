/*
 * Downloads a URL into a file on the blocking pool and hands the outcome to a one-shot channel.
 * start_http_download opens the file, takes its size as the resume point and sets up the curl
 * handle; the pool task then runs run_transfer. Meanwhile curl calls on_header, on_body and
 * on_progress, which share one Transfer: the header callback stores the range start that the body
 * callback checks before its first write. With a partial file, the rename to the destination comes
 * last.
 */
#include "update/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "ovapp/lossy_text.h"
#include "update/blocking_pool.h"

namespace orvane::ovapp::detail {
namespace {

namespace fs = std::filesystem;

constexpr long kMaxRedirects = 10;
// Set for the first URL and for redirects alike, so a redirect cannot lead to another scheme such
// as file or ftp.
constexpr const char* kAllowedProtocols = "http,https";

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

void global_init() {
    // Concurrent first callers wait here until the one initialisation is done, so no handle is
    // created before it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Folds ASCII letters only, whatever the locale; header names may arrive in any case.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = text[i];
        auto b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// State of one download. curl keeps raw pointers to this object and to error_buffer, so it must
// stay at one address until the transfer ends.
struct Transfer {
    HttpDownloadRequest request;
    std::unique_ptr<CURL, EasyDeleter> easy;
    int fd = -1;
    fs::path file;              // where the body goes
    std::int64_t resume_from = 0;
    // Writes pass this position explicitly, so the descriptor's own file position plays no part.
    std::int64_t offset = 0;    // next write position
    bool body_started = false;
    std::optional<std::int64_t> range_start;  // of the current answer's Content-Range
    std::string local_error;
    messaging::OneshotSender<HttpDownloadOutcome> sender;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // Closes the file on the paths where run_transfer has not taken the descriptor over and
        // left -1 here.
        if (fd >= 0) ::close(fd);
    }
};

// curl calls this for each header line, those of redirect answers included. A return value other
// than the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new answer, so a range from an earlier one, such as a redirect,
        // must not carry over.
        t->range_start.reset();
    } else if (starts_with_ignore_case(line, "content-range:")) {
        // 14 is the length of "content-range:". From "Content-Range: bytes 500-999/1000" the
        // digits read below give a start of 500.
        auto value = line.substr(14);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (starts_with_ignore_case(value, "bytes ")) {
            value.remove_prefix(6);
            std::int64_t start = 0;
            bool digits = false;
            while (!value.empty() && value.front() >= '0' && value.front() <= '9') {
                start = start * 10 + (value.front() - '0');
                value.remove_prefix(1);
                digits = true;
            }
            if (digits) t->range_start = start;
        }
    }
    return size * count;
}

// Returning 0 for a non-empty chunk makes curl stop with CURLE_WRITE_ERROR; local_error then
// carries the cause to failure_text.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The first chunk decides between appending and starting over, as the final status is known by
    // then.
    if (!t->body_started) {
        t->body_started = true;
        long status = 0;
        curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (t->resume_from > 0 && status == 206) {
            // An empty range_start compares unequal too, so a 206 without a readable Content-Range
            // is refused before it can touch the bytes already on disk.
            if (t->range_start != t->resume_from) {
                t->local_error = "unexpected content range in resumed download";
                return 0;
            }
            t->offset = t->resume_from;
        } else {
            // The whole body: start the file over.
            if (::ftruncate(t->fd, 0) != 0) {
                t->local_error = fmt::format("{}: {}", lossy_path_text(t->file), errno_text(errno));
                return 0;
            }
            t->offset = 0;
        }
    }
    std::size_t done = 0;
    // pwrite may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    while (done < length) {
        const auto written = ::pwrite(t->fd, data + done, length - done, t->offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            t->local_error = fmt::format("{}: {}", lossy_path_text(t->file), errno_text(errno));
            return 0;
        }
        done += static_cast<std::size_t>(written);
        t->offset += written;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero return aborts the transfer, so a dropped receiver or a stopping pool takes effect
    // at the next progress call, not at once.
    return (!t->sender.receiver_alive() || blocking_pool_stopping()) ? 1 : 0;
}

std::string curl_text(const Transfer& t, CURLcode code) {
    // curl does not fill the buffer for every error; the generic text stands in then.
    if (t.error_buffer[0] != '\0') return t.error_buffer;
    return curl_easy_strerror(code);
}

// The failure text of a transfer that ended with `code`.
std::string failure_text(Transfer& t, CURLcode code) {
    switch (code) {
        case CURLE_HTTP_RETURNED_ERROR: {
            long status = 0;
            curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
            return fmt::format("http status: {}", status);
        }
        case CURLE_OPERATION_TIMEDOUT: return fmt::format("request timeout: {}", curl_text(t, code));
        case CURLE_WRITE_ERROR:
            // An empty local_error means the write error did not come from on_body's own checks,
            // so curl's text is used.
            if (!t.local_error.empty()) return t.local_error;
            return fmt::format("request failed: {}", curl_text(t, code));
        case CURLE_ABORTED_BY_CALLBACK: return "download cancelled";
        case CURLE_UNSUPPORTED_PROTOCOL: return fmt::format("unsupported protocol: {}", curl_text(t, code));
        case CURLE_URL_MALFORMAT: return fmt::format("invalid url: {}", curl_text(t, code));
        case CURLE_TOO_MANY_REDIRECTS: return fmt::format("too many redirects: {}", curl_text(t, code));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return fmt::format("certificate check failed: {}", curl_text(t, code));
        default: return fmt::format("request failed: {}", curl_text(t, code));
    }
}

HttpDownloadOutcome run_transfer(Transfer& t) {
    const CURLcode code = curl_easy_perform(t.easy.get());
    if (code != CURLE_OK) {
        // An empty partial file is no start for a later attempt.
        struct stat st {};
        // A partial file that holds bytes is kept, and the next start resumes from its size.
        if (t.request.partial && ::fstat(t.fd, &st) == 0 && st.st_size == 0) {
            std::error_code ignored;
            fs::remove(*t.request.partial, ignored);
        }
        return std::unexpected(failure_text(t, code));
    }
    if (!t.body_started) {
        // An empty answer: a resumed file is not complete because of it.
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // With 500 bytes on disk, an empty 200 answer cuts the file to 0, while an empty 206
        // leaves the 500 in place.
        if (status != 206 && ::ftruncate(t.fd, 0) != 0)
            return std::unexpected(fmt::format("{}: {}", lossy_path_text(t.file), errno_text(errno)));
    }
    const int fd = std::exchange(t.fd, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return std::unexpected(fmt::format("{}: {}", lossy_path_text(t.file), errno_text(errno)));
    // Renaming after the sync and close means the destination name never points at a half-written
    // body on this path.
    if (t.request.partial) {
        std::error_code ec;
        fs::rename(*t.request.partial, t.request.destination, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", lossy_path_text(t.request.destination), ec.message()));
    }
    return {};
}

// curl_easy_setopt is variadic and converts nothing, so number options must be passed as long,
// hence the 1L and the casts at the calls.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

std::expected<messaging::OneshotReceiver<HttpDownloadOutcome>, std::string> start_http_download(
    HttpDownloadRequest request) {
    global_init();
    auto channel = messaging::oneshot<HttpDownloadOutcome>();
    auto transfer = std::make_unique<Transfer>();
    auto& t = *transfer;
    t.sender = std::move(channel.first);
    // Both paths are read before request is moved from on the next line.
    t.file = request.partial ? *request.partial : request.destination;
    t.request = std::move(request);

    // A partial file is opened without O_TRUNC because its present size is the resume point.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (t.request.partial ? 0 : O_TRUNC);
    t.fd = ::open(t.file.c_str(), flags, 0644);
    if (t.fd < 0) return std::unexpected(fmt::format("{}: {}", lossy_path_text(t.file), errno_text(errno)));
    if (t.request.partial) {
        struct stat st {};
        // If the size cannot be read or this is not a regular file, resume_from stays 0 and the
        // whole body is requested.
        if (::fstat(t.fd, &st) == 0 && S_ISREG(st.st_mode)) t.resume_from = st.st_size;
    }

    t.easy.reset(curl_easy_init());
    CURL* easy = t.easy.get();
    if (!easy) return std::unexpected("cannot create an HTTP transfer");
    // The chain stops at the first option refused. FAILONERROR keeps the body of an error answer
    // out of the file, and NOSIGNAL keeps curl from using signals, which do not suit pool threads.
    bool ok = set(easy, CURLOPT_URL, t.request.url.c_str()) && set(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) &&
              set(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) && set(easy, CURLOPT_FOLLOWLOCATION, 1L) &&
              set(easy, CURLOPT_MAXREDIRS, kMaxRedirects) && set(easy, CURLOPT_NOSIGNAL, 1L) &&
              set(easy, CURLOPT_FAILONERROR, 1L) && set(easy, CURLOPT_ERRORBUFFER, t.error_buffer) &&
              set(easy, CURLOPT_HEADERFUNCTION, on_header) && set(easy, CURLOPT_HEADERDATA, &t) &&
              set(easy, CURLOPT_WRITEFUNCTION, on_body) && set(easy, CURLOPT_WRITEDATA, &t) &&
              set(easy, CURLOPT_NOPROGRESS, 0L) && set(easy, CURLOPT_XFERINFOFUNCTION, on_progress) &&
              set(easy, CURLOPT_XFERINFODATA, &t);
    if (ok && t.request.request_timeout.count() > 0)
        ok = set(easy, CURLOPT_TIMEOUT, static_cast<long>(t.request.request_timeout.count()));
    if (ok && t.request.connect_timeout.count() > 0)
        ok = set(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.request.connect_timeout.count()));
    std::string range;
    if (ok && t.resume_from > 0) {
        // A 500-byte partial file asks for "500-", everything from byte 500 on. curl copies the
        // string, so range may go out of scope before the transfer runs.
        range = fmt::format("{}-", t.resume_from);
        ok = set(easy, CURLOPT_RANGE, range.c_str());
    }
    if (!ok) return std::unexpected("cannot configure the HTTP transfer");

    // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to curl stay
    // valid.
    post_blocking([transfer = std::move(transfer)]() mutable {
        auto outcome = run_transfer(*transfer);
        // The sender is taken out first so that the file and the curl handle are released before
        // the receiver learns the outcome.
        auto sender = std::move(transfer->sender);
        transfer.reset();
        (void)sender.send(std::move(outcome));
    });
    return std::move(channel.second);
}

}  // namespace orvane::ovapp::detail
