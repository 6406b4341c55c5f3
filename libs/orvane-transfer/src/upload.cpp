#include "orvane/transfer/upload.h"

#include <algorithm>
#include <cstdio>

#include <curl/curl.h>

#include "curl_url.h"
#include "orvane/base/text.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/transfer/upload_text.h"

namespace orvane::transfer {
namespace {

constexpr long kMaxUploadRedirects = 10;
constexpr const char* kUploadProtocols = "http,https";

std::unexpected<UploadFailure> refuse(std::string text) {
    return std::unexpected(UploadFailure{std::move(text), TransferFailureClass::InvalidRequest});
}

// Every request text that goes into a header line or a part head.
std::expected<void, UploadFailure> check_request(const UploadRequest& request) {
    if (base::trim_white_space(request.url).empty()) return refuse("upload url cannot be empty");
    std::error_code error;
    if (!std::filesystem::is_regular_file(request.file_path, error))
        return refuse("upload filePath must point to a regular file");
    if (request.body_mode == UploadBodyMode::Raw && !request.form_fields.empty())
        return refuse("raw upload does not support form fields");
    if (contains_control_characters(request.field_name)) return refuse("upload fieldName cannot contain control characters");
    if (contains_control_characters(request.file_name)) return refuse("upload fileName cannot contain control characters");
    if (contains_control_characters(request.content_type))
        return refuse("upload mimeType cannot contain control characters");
    for (const auto& [name, value] : request.form_fields) {
        if (contains_control_characters(name)) return refuse("upload form field names cannot contain control characters");
        if (contains_control_characters(value))
            return refuse("upload form field values cannot contain control characters");
    }
    for (const auto& [name, value] : request.headers)
        if (name.empty() || name.find(':') != std::string::npos || contains_control_characters(name) ||
            contains_control_characters(value))
            return refuse("upload header names and values cannot contain control characters");
    return {};
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct Exchange {
    const UploadRequest* request = nullptr;
    const UploadProgressSink* progress = nullptr;
    std::stop_token stop;
    std::FILE* raw = nullptr;  // raw mode: the file, rewound before every hop
    std::string body;
    bool body_too_large = false;
    bool stopped = false;
    std::optional<std::string> refusal;  // the hook's, at connect time
    std::string hop_host;
    std::uint64_t last_reported = ~std::uint64_t{0};
};

std::size_t read_raw(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t want = std::min(size * count, x->request->buffer_size);
    const std::size_t got = std::fread(buffer, 1, want, x->raw);
    if (got == 0 && std::ferror(x->raw)) return CURL_READFUNC_ABORT;
    return got;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (x->body.size() + length > kMaxUploadResponseBytes) {
        x->body_too_large = true;
        return 0;
    }
    x->body.append(data, length);
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* x = static_cast<Exchange*>(user);
    // An upload still running when the process ends stops too.
    if (x->stop.stop_requested() || messaging::blocking_pool_stopping()) {
        x->stopped = true;
        return 1;
    }
    const auto now = static_cast<std::uint64_t>(std::max<curl_off_t>(0, ulnow));
    if (ultotal > 0 && now != x->last_reported && *x->progress) {
        x->last_reported = now;
        (*x->progress)({UploadProgress::Form::Sending, now, static_cast<std::uint64_t>(ultotal)});
    }
    return 0;
}

int on_connected(void* user, char* primary_ip, char*, int, int) {
    auto* x = static_cast<Exchange*>(user);
    if (auto allowed = x->request->network_access->check_connected(x->hop_host, primary_ip ? primary_ip : ""); !allowed) {
        x->refusal = std::move(allowed.error());
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool is_reserved_header(std::string_view lower_name, UploadBodyMode mode) {
    for (std::string_view reserved : {"content-length", "host", "referer", "transfer-encoding", "user-agent"})
        if (lower_name == reserved) return true;
    return mode == UploadBodyMode::Multipart && lower_name == "content-type";
}

bool has_header(const UploadRequest& request, std::string_view lower_name) {
    return std::ranges::any_of(request.headers, [&](const auto& h) { return base::ascii_lower(h.first) == lower_name; });
}

// The request's headers (credentials only on the first origin), the raw
// body's type, and no 100-continue wait.
std::expected<Slist, std::string> build_headers(const UploadRequest& request, bool same_origin, bool with_body) {
    Slist list;
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        const auto lower = base::ascii_lower(name);
        if (!same_origin && (lower == "cookie" || lower == "authorization")) continue;
        // The client owns these; a multipart body owns its type and boundary.
        if (is_reserved_header(lower, request.body_mode)) continue;
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected("cannot build the request headers");
    }
    if (with_body && request.body_mode == UploadBodyMode::Raw && !has_header(request, "content-type") &&
        !append("Content-Type: " + request.content_type.value_or("application/octet-stream")))
        return std::unexpected("cannot build the request headers");
    if (!append("Expect:")) return std::unexpected("cannot build the request headers");
    return list;
}

std::expected<std::unique_ptr<curl_mime, MimeFree>, std::string> build_form(CURL* easy, const UploadRequest& request) {
    std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(easy));
    if (!mime) return std::unexpected("cannot build the multipart body");
    for (const auto& [name, value] : request.form_fields) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (!part || curl_mime_name(part, name.c_str()) != CURLE_OK ||
            curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
            return std::unexpected("cannot build the multipart body");
    }
    curl_mimepart* file = curl_mime_addpart(mime.get());
    const auto file_name = request.file_name.value_or("upload.bin");
    const auto type = request.content_type.value_or("application/octet-stream");
    if (!file || curl_mime_name(file, request.field_name.c_str()) != CURLE_OK ||
        curl_mime_filedata(file, request.file_path.c_str()) != CURLE_OK ||
        curl_mime_filename(file, file_name.c_str()) != CURLE_OK || curl_mime_type(file, type.c_str()) != CURLE_OK)
        return std::unexpected("cannot build the multipart body");
    return mime;
}

}  // namespace

std::expected<UploadResponse, UploadFailure> run_upload(const UploadRequest& request, const UploadProgressSink& progress,
                                                         std::stop_token stop) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
    if (stop.stop_requested()) return std::unexpected(UploadFailure{"Upload canceled", TransferFailureClass::Canceled});

    std::error_code size_error;
    const auto size = std::filesystem::file_size(request.file_path, size_error);
    if (size_error) return refuse("upload filePath must point to a regular file");
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return std::unexpected(UploadFailure{"cannot create an HTTP transfer", TransferFailureClass::Other});
    CURL* h = easy.get();
    Exchange x;
    x.request = &request;
    x.progress = &progress;
    x.stop = stop;
    std::unique_ptr<std::FILE, FileClose> raw;
    std::unique_ptr<curl_mime, MimeFree> form;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const bool hooked = request.network_access != nullptr;
    const auto timeout = std::max<long>(1, static_cast<long>(request.request_timeout.count()));

    bool ok = set(h, CURLOPT_PROTOCOLS_STR, kUploadProtocols) && set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
              set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_ERRORBUFFER, error_buffer) &&
              set(h, CURLOPT_TIMEOUT_MS, timeout) && set(h, CURLOPT_USERAGENT, "VeskJS/0.6.4") &&
              set(h, CURLOPT_WRITEFUNCTION, &collect_body) && set(h, CURLOPT_WRITEDATA, &x) &&
              set(h, CURLOPT_NOPROGRESS, 0L) && set(h, CURLOPT_XFERINFOFUNCTION, &on_progress) &&
              set(h, CURLOPT_XFERINFODATA, &x) &&
              set(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(request.buffer_size, 16384, 2 << 20)));
    // With a hook the connected peer must be the server whose address it checks.
    if (ok && hooked)
        ok = set(h, CURLOPT_NOPROXY, "*") && set(h, CURLOPT_PREREQFUNCTION, &on_connected) && set(h, CURLOPT_PREREQDATA, &x);
    if (ok && request.connect_timeout)
        ok = set(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(request.connect_timeout->count())));
    if (ok && request.body_mode == UploadBodyMode::Raw) {
        raw.reset(std::fopen(request.file_path.c_str(), "rb"));
        if (!raw) return refuse("upload filePath must point to a regular file");
        x.raw = raw.get();
        ok = set(h, CURLOPT_POST, 1L) && set(h, CURLOPT_READFUNCTION, &read_raw) && set(h, CURLOPT_READDATA, &x) &&
             set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (ok) {
        auto built = build_form(h, request);
        if (!built) return std::unexpected(UploadFailure{built.error(), TransferFailureClass::Other});
        form = std::move(*built);
        ok = set(h, CURLOPT_MIMEPOST, form.get());
    }
    if (ok && request.method != "POST") ok = set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!ok) return std::unexpected(UploadFailure{"cannot configure the HTTP transfer", TransferFailureClass::Other});

    const std::string url = std::string(base::trim_white_space(request.url));
    const std::string first_origin = url_origin(url);
    std::string hop = url;
    bool with_body = true;
    Slist headers;
    for (long hops = 0;; ++hops) {
        if (hooked)
            if (auto allowed = request.network_access->check_url(hop); !allowed)
                return std::unexpected(UploadFailure{std::move(allowed.error()), TransferFailureClass::PermissionDenied});
        x.hop_host = url_host_text(hop);
        auto built = build_headers(request, url_origin(hop) == first_origin, with_body);
        if (!built) return std::unexpected(UploadFailure{built.error(), TransferFailureClass::Other});
        headers = std::move(*built);
        if (!set(h, CURLOPT_URL, hop.c_str()) || !set(h, CURLOPT_HTTPHEADER, headers.get()))
            return std::unexpected(UploadFailure{"cannot configure the HTTP transfer", TransferFailureClass::Other});
        if (x.raw) std::rewind(x.raw);
        x.body.clear();
        error_buffer[0] = '\0';

        const CURLcode code = curl_easy_perform(h);
        if (x.stopped || (code != CURLE_OK && stop.stop_requested()))
            return std::unexpected(UploadFailure{"Upload canceled", TransferFailureClass::Canceled});
        if (x.refusal) return std::unexpected(UploadFailure{*x.refusal, TransferFailureClass::PermissionDenied});
        if (x.body_too_large)
            return std::unexpected(UploadFailure{"response larger than " + std::to_string(kMaxUploadResponseBytes) + " bytes",
                                                 TransferFailureClass::Other});
        if (code != CURLE_OK) return std::unexpected(upload_failure(stream_client_text(code, error_buffer), false));

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (is_redirect(static_cast<std::uint16_t>(status)) && location != nullptr) {
            if (hops + 1 > kMaxUploadRedirects)
                return std::unexpected(UploadFailure{"request failed: Maximum (10) redirects followed", TransferFailureClass::Other});
            hop = location;
            // 307 and 308 keep the method and the body; the others go on as a GET.
            if (status != 307 && status != 308 && with_body) {
                with_body = false;
                if (!set(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)) || !set(h, CURLOPT_HTTPGET, 1L))
                    return std::unexpected(UploadFailure{"cannot configure the HTTP transfer", TransferFailureClass::Other});
            }
            continue;
        }
        if (status >= 400)
            return std::unexpected(UploadFailure{"http status " + std::to_string(status), TransferFailureClass::HttpStatus});
        curl_off_t sent = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
        const auto body_bytes = static_cast<std::uint64_t>(std::max<curl_off_t>(0, sent));
        if (progress) progress({UploadProgress::Form::Sent, body_bytes, body_bytes});
        return UploadResponse{static_cast<std::uint16_t>(status), std::move(x.body)};
    }
}

}  // namespace orvane::transfer
