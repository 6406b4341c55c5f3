#pragma once
// Helpers over libcurl that its transfers share: options on a handle, URL
// parsing with curl_url, origins with default ports, Location values
// against the URL that answered, status lines, and the worded client failures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace orvane::transfer {
inline namespace curl_url_helpers {

// One option on an easy handle; false where libcurl refuses it.
template <class T>
bool set_option(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

inline UrlHandle parse_url(const std::string& url) {
    UrlHandle handle(curl_url());
    if (handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        handle.reset();
    return handle;
}

inline std::optional<std::string> url_part(const UrlHandle& url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (!url || curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
}

// The host as the URL names it (an IPv6 literal keeps its brackets).
inline std::string url_host_text(const std::string& url) { return url_part(parse_url(url), CURLUPART_HOST).value_or(""); }

// Scheme, host and port (the scheme's default when none is given).
inline std::string url_origin(const std::string& url) {
    const auto handle = parse_url(url);
    return url_part(handle, CURLUPART_SCHEME).value_or("") + "://" + url_part(handle, CURLUPART_HOST).value_or("") +
           ":" + url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

// A Location value against the URL that answered with it.
inline std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    auto handle = parse_url(base);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url_part(handle, CURLUPART_URL);
}

// The status of a status line ("HTTP/1.1 302 Found"), 0 when it has none.
inline std::uint16_t status_of(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    std::uint16_t status = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
    }
    return status;
}

inline bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

inline std::string stream_client_text(CURLcode code, const char* error_buffer) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "timeout: " + detail;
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
        case CURLE_GOT_NOTHING: return "connection reset: " + detail;
        default: return "request failed: " + detail;
    }
}

}  // namespace curl_url_helpers
}  // namespace orvane::transfer
