#include <curl/curl.h>
#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/http_client.h"
#include "orvane/transfer/http_stream.h"

namespace orvane::transfer {
namespace {

constexpr long kStreamMaxRedirects = 10;
constexpr std::size_t kStreamMaxHeaderBytes = 64 * 1024;
constexpr const char* kStreamProtocols = "http,https";
// Loopback never goes through a proxy.
constexpr long kStreamBufferBytes = 256 * 1024;
constexpr const char* kNoProxy = "localhost,127.0.0.0/8,::1";

struct Stream {
    const HttpStreamHandlers* handlers = nullptr;
    CURL* easy = nullptr;
    HttpStreamHead head;
    std::size_t header_bytes = 0;
    bool head_delivered = false;
    std::optional<std::string> stopped;

    std::optional<std::string> deliver_head() {
        if (head_delivered) return std::nullopt;
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<std::uint16_t>(status);
        return handlers->on_head ? handlers->on_head(head) : std::nullopt;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::size_t length = size * count;
    s->header_bytes += length;
    if (s->header_bytes > kStreamMaxHeaderBytes) {
        s->stopped = "reply headers too large";
        return 0;
    }
    const std::string_view line(data, length);
    // Each answer (redirects, interim answers) starts its own list.
    if (line.starts_with("HTTP/")) {
        s->head.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    s->head.headers.emplace_back(base::ascii_lower(base::trim_white_space(line.substr(0, colon))),
                                 std::string(base::trim_white_space(line.substr(colon + 1))));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::size_t length = size * count;
    if (auto stop = s->deliver_head()) {
        s->stopped = std::move(stop);
        return CURL_WRITEFUNC_ERROR;
    }
    if (s->handlers->interrupt)
        if (auto stop = s->handlers->interrupt()) {
            s->stopped = std::move(stop);
            return CURL_WRITEFUNC_ERROR;
        }
    if (s->handlers->on_body)
        if (auto stop = s->handlers->on_body(std::span<const char>(data, length))) {
            s->stopped = std::move(stop);
            return CURL_WRITEFUNC_ERROR;
        }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Stream*>(user);
    if (!s->handlers->interrupt) return 0;
    if (auto stop = s->handlers->interrupt()) {
        s->stopped = std::move(stop);
        return 1;
    }
    return 0;
}

template <class T>
bool set_option(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

std::string client_text(CURLcode code, const char* error_buffer) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "request timeout";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "dns error: " + detail;
        case CURLE_COULDNT_CONNECT: return "connect error: " + detail;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return "tls error: " + detail;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return "connection closed early: " + detail;
        default: return "request failed: " + detail;
    }
}

struct StreamSlist {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct StreamEasy {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

std::optional<std::string> HttpStreamHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::expected<void, HttpStreamFailure> http_stream(const HttpStreamRequest& request, const HttpStreamHandlers& handlers) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    std::unique_ptr<curl_slist, StreamSlist> headers;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || contains_control_character(name) || contains_control_character(value) ||
            name.find(':') != std::string::npos)
            return std::unexpected(HttpStreamFailure{fmt::format("invalid header: {}", base::lossy_utf8(name)), true});
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::unexpected(HttpStreamFailure{"cannot build the request headers"});
        (void)headers.release();
        headers.reset(grown);
    }
    std::unique_ptr<CURL, StreamEasy> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpStreamFailure{"cannot create an HTTP transfer"});
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Stream s;
    s.handlers = &handlers;
    s.easy = h;
    const auto whole = request.request_timeout.count() > 0
                           ? request.request_timeout
                           : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultTransferTimeout);
    bool ok = set_option(h, CURLOPT_URL, request.url.c_str()) && set_option(h, CURLOPT_PROTOCOLS_STR, kStreamProtocols) &&
              set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, kStreamProtocols) && set_option(h, CURLOPT_FOLLOWLOCATION, 1L) &&
              set_option(h, CURLOPT_MAXREDIRS, kStreamMaxRedirects) && set_option(h, CURLOPT_NOSIGNAL, 1L) &&
              set_option(h, CURLOPT_NOPROXY, kNoProxy) && set_option(h, CURLOPT_ERRORBUFFER, error_buffer) &&
              set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count())) &&
              set_option(h, CURLOPT_HEADERFUNCTION, &on_header) && set_option(h, CURLOPT_HEADERDATA, &s) &&
              set_option(h, CURLOPT_WRITEFUNCTION, &on_body) && set_option(h, CURLOPT_WRITEDATA, &s) &&
              set_option(h, CURLOPT_NOPROGRESS, 0L) && set_option(h, CURLOPT_XFERINFOFUNCTION, &on_progress) &&
              set_option(h, CURLOPT_XFERINFODATA, &s) &&
              // Larger pieces: fewer writes to the file for a long body.
              set_option(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    if (ok && request.connect_timeout.count() > 0)
        ok = set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (ok && headers) ok = set_option(h, CURLOPT_HTTPHEADER, headers.get());
    if (!ok) return std::unexpected(HttpStreamFailure{"cannot configure the HTTP transfer"});

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        // An answer without a body still has its head.
        if (auto stop = s.deliver_head()) return std::unexpected(HttpStreamFailure{*stop, false, true, true});
        return {};
    }
    if (s.stopped) return std::unexpected(HttpStreamFailure{*s.stopped, false, true, s.head_delivered});
    const bool refused = code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT;
    return std::unexpected(HttpStreamFailure{client_text(code, error_buffer), refused, false, s.head_delivered});
}

}  // namespace orvane::transfer
