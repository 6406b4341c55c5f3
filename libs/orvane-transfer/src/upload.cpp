#include "orvane/transfer/upload.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>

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
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// The body as the client pulls it: the multipart head, the file in chunks,
// the closing boundary. Counts every byte it hands over and reports progress.
class BodyWriter {
public:
    BodyWriter(std::string prefix, std::string trailer, std::FILE* file, std::uint64_t file_size, std::size_t chunk,
               const UploadProgressSink& progress)
        : prefix_(std::move(prefix)), trailer_(std::move(trailer)), file_(file), file_size_(file_size),
          total_(prefix_.size() + file_size + trailer_.size()), chunk_(chunk), progress_(progress) {}

    std::uint64_t total() const { return total_; }
    std::uint64_t uploaded() const { return uploaded_; }
    bool done() const { return stage_ == Stage::Done; }
    const std::optional<UploadFailure>& error() const { return error_; }

    void report_started() const { report(UploadProgress::Form::Started); }

    // From the start again (every hop that carries the body).
    void rewind() {
        std::rewind(file_);
        stage_ = Stage::Prefix;
        at_ = 0;
        uploaded_ = 0;
        remaining_ = file_size_;
        last_count_ = 0;
        last_time_ = std::chrono::steady_clock::now();
        error_.reset();
        settle();
    }

    // The failure the body met when the client stopped taking it early.
    UploadFailure cut_off() const {
        const char* text = stage_ == Stage::Prefix ? "upload request body closed before prefix was sent"
                           : stage_ == Stage::File ? "upload request body closed during file transfer"
                                                   : "upload request body closed before trailer was sent";
        return failure(text, TransferFailureClass::Connection);
    }

    UploadFailure failure(std::string text, TransferFailureClass kind) const {
        return UploadFailure{std::move(text), kind, uploaded_, total_};
    }

    // CURLOPT_READFUNCTION's answer for a buffer of `room` bytes. The client
    // asks no more once it has the announced length, so the writer moves past
    // each piece as soon as it is handed over.
    std::size_t read(char* buffer, std::size_t room) {
        std::size_t n = 0;
        switch (stage_) {
            case Stage::Prefix:
                n = copy_piece(prefix_, buffer, room);
                if (at_ == prefix_.size()) {
                    uploaded_ = prefix_.size();
                    report_now();
                }
                break;
            case Stage::File: {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, chunk_, room}));
                n = std::fread(buffer, 1, want, file_);
                if (n == 0) {
                    error_ = std::ferror(file_)
                                 ? failure(fmt::format("read upload file failed: {}", std::strerror(errno)),
                                           TransferFailureClass::LocalFile)
                                 : failure(fmt::format("upload file was truncated during transfer with {} bytes remaining",
                                                       remaining_),
                                           TransferFailureClass::LocalFile);
                    return CURL_READFUNC_ABORT;
                }
                uploaded_ += n;
                remaining_ -= n;
                const auto now = std::chrono::steady_clock::now();
                if (uploaded_ - last_count_ > 32767 || now - last_time_ >= std::chrono::milliseconds(120)) report_now();
                break;
            }
            case Stage::Trailer:
                n = copy_piece(trailer_, buffer, room);
                if (at_ == trailer_.size()) uploaded_ = total_;
                break;
            case Stage::Done: return 0;
        }
        settle();
        return n;
    }

private:
    enum class Stage : std::uint8_t { Prefix, File, Trailer, Done };

    std::size_t copy_piece(const std::string& piece, char* buffer, std::size_t room) {
        const std::size_t n = std::min(room, piece.size() - at_);
        std::memcpy(buffer, piece.data() + at_, n);
        at_ += n;
        return n;
    }

    // Past every piece that is all handed over (or empty).
    void settle() {
        if (stage_ == Stage::Prefix && at_ == prefix_.size()) {
            stage_ = Stage::File;
            at_ = 0;
        }
        if (stage_ == Stage::File && remaining_ == 0) stage_ = Stage::Trailer;
        if (stage_ == Stage::Trailer && at_ == trailer_.size()) finish();
    }

    void finish() {
        stage_ = Stage::Done;
        if (uploaded_ != last_count_) report_now();
    }

    void report_now() {
        last_count_ = uploaded_;
        last_time_ = std::chrono::steady_clock::now();
        report(UploadProgress::Form::Progress);
    }

    void report(UploadProgress::Form form) const {
        if (progress_) progress_({form, form == UploadProgress::Form::Started ? 0 : uploaded_, total_});
    }

    std::string prefix_;
    std::string trailer_;
    std::FILE* file_;
    std::uint64_t file_size_;
    std::uint64_t total_;
    std::uint64_t chunk_;
    const UploadProgressSink& progress_;
    Stage stage_ = Stage::Prefix;
    std::size_t at_ = 0;
    std::uint64_t uploaded_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint64_t last_count_ = 0;
    std::chrono::steady_clock::time_point last_time_{};
    std::optional<UploadFailure> error_;
};

struct UploadExchange {
    const UploadRequest* request = nullptr;
    std::stop_token stop;
    BodyWriter* body_writer = nullptr;
    std::string body;
    bool body_too_large = false;
    bool stopped = false;
    std::optional<std::string> refusal;  // the hook's, at connect time
    std::string hop_host;
    bool started = false;  // the start is told once the policy let the first peer through
};

void report_started_once(UploadExchange& x) {
    if (std::exchange(x.started, true)) return;
    x.body_writer->report_started();
}

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<UploadExchange*>(user)->body_writer->read(buffer, size * count);
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<UploadExchange*>(user);
    const std::size_t length = size * count;
    if (x->body.size() + length > kMaxUploadResponseBytes) {
        x->body_too_large = true;
        return 0;
    }
    x->body.append(data, length);
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<UploadExchange*>(user);
    // An upload still running when the process ends stops too.
    if (x->stop.stop_requested() || messaging::blocking_pool_stopping()) {
        x->stopped = true;
        return 1;
    }
    return 0;
}

int on_connected(void* user, char* primary_ip, char*, int, int) {
    auto* x = static_cast<UploadExchange*>(user);
    if (auto allowed = x->request->network_access->check_connected(x->hop_host, primary_ip ? primary_ip : ""); !allowed) {
        x->refusal = std::move(allowed.error().text);
        return CURL_PREREQFUNC_ABORT;
    }
    report_started_once(*x);
    return CURL_PREREQFUNC_OK;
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
std::expected<Slist, std::string> build_headers(const UploadRequest& request, const std::string& content_type,
                                                bool same_origin, bool with_body) {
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
    const bool caller_typed = request.body_mode == UploadBodyMode::Raw && has_header(request, "content-type");
    if (with_body && !caller_typed && !append("Content-Type: " + content_type))
        return std::unexpected("cannot build the request headers");
    if (!append("Expect:")) return std::unexpected("cannot build the request headers");
    return list;
}

// "orvane-" and 32 random bytes in hexadecimal.
std::optional<std::string> make_boundary() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    std::string boundary = "orvane-";
    for (const unsigned char b : bytes) boundary += fmt::format("{:02x}", b);
    return boundary;
}

std::string resolved_file_name(const UploadRequest& request) {
    if (request.file_name) {
        const auto trimmed = base::trim_white_space(*request.file_name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const auto last = request.file_path.filename().string();
    return !last.empty() && base::is_valid_utf8(last) ? last : std::string("upload.bin");
}

std::string file_type(const UploadRequest& request) {
    if (request.content_type) {
        const auto trimmed = base::trim_white_space(*request.content_type);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "application/octet-stream";
}

struct BodyPieces {
    std::string prefix;
    std::string trailer;
    std::string content_type;
};

BodyPieces multipart_pieces(const UploadRequest& request, const std::string& boundary) {
    BodyPieces pieces;
    for (const auto& [name, value] : request.form_fields)
        pieces.prefix += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                                     escape_quoted_header_value(name), value);
    pieces.prefix += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary,
        escape_quoted_header_value(request.field_name), escape_quoted_header_value(resolved_file_name(request)),
        file_type(request));
    pieces.trailer = fmt::format("\r\n--{}--\r\n", boundary);
    pieces.content_type = "multipart/form-data; boundary=" + boundary;
    return pieces;
}

UploadFailure status_failure(long status, std::string_view body, const BodyWriter& writer) {
    const auto decoded = base::lossy_utf8(body);
    const auto text = base::trim_white_space(decoded);
    auto message = text.empty() ? fmt::format("http status {}", status) : fmt::format("http status {}: {}", status, text);
    return writer.failure(std::move(message), TransferFailureClass::HttpStatus);
}

}  // namespace

std::expected<UploadResponse, UploadFailure> run_upload(const UploadRequest& request, const UploadProgressSink& progress,
                                                         std::stop_token stop) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
    if (stop.stop_requested()) return std::unexpected(UploadFailure{"Upload canceled", TransferFailureClass::Canceled});

    // Opened first, then measured: exactly that many file bytes are sent.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(request.file_path.c_str(), "rb"));
    if (!file) return refuse("upload filePath must point to a regular file");
    std::error_code size_error;
    const auto size = std::filesystem::file_size(request.file_path, size_error);
    if (size_error) return refuse("upload filePath must point to a regular file");

    BodyPieces pieces;
    if (request.body_mode == UploadBodyMode::Multipart) {
        const auto boundary = make_boundary();
        if (!boundary) return std::unexpected(UploadFailure{"cannot make the multipart boundary", TransferFailureClass::Other});
        pieces = multipart_pieces(request, *boundary);
    } else {
        pieces.content_type = file_type(request);
    }
    const std::size_t chunk = std::clamp<std::size_t>(request.buffer_size, 16384, 2 << 20);
    BodyWriter writer(std::move(pieces.prefix), std::move(pieces.trailer), file.get(), size, chunk, progress);
    const auto total = writer.total();
    const auto fail = [&](std::string text, TransferFailureClass kind) {
        return std::unexpected(writer.failure(std::move(text), kind));
    };

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return fail("cannot create an HTTP transfer", TransferFailureClass::Other);
    CURL* h = easy.get();
    UploadExchange x;
    x.request = &request;
    x.stop = stop;
    x.body_writer = &writer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const bool hooked = request.network_access != nullptr;
    const auto timeout = std::max<long>(1, static_cast<long>(request.request_timeout.count()));

    bool ok = set_option(h, CURLOPT_PROTOCOLS_STR, kUploadProtocols) && set_option(h, CURLOPT_FOLLOWLOCATION, 0L) &&
              set_option(h, CURLOPT_NOSIGNAL, 1L) && set_option(h, CURLOPT_ERRORBUFFER, error_buffer) &&
              set_option(h, CURLOPT_TIMEOUT_MS, timeout) && set_option(h, CURLOPT_USERAGENT, "VeskJS/0.6.4") &&
              set_option(h, CURLOPT_WRITEFUNCTION, &collect_body) && set_option(h, CURLOPT_WRITEDATA, &x) &&
              set_option(h, CURLOPT_NOPROGRESS, 0L) && set_option(h, CURLOPT_XFERINFOFUNCTION, &on_progress) &&
              set_option(h, CURLOPT_XFERINFODATA, &x) && set_option(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(chunk)) &&
              set_option(h, CURLOPT_POST, 1L) && set_option(h, CURLOPT_READFUNCTION, &read_body) && set_option(h, CURLOPT_READDATA, &x) &&
              set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    // With a hook the connected peer must be the server whose address it checks.
    if (ok && hooked)
        ok = set_option(h, CURLOPT_NOPROXY, "*") && set_option(h, CURLOPT_PREREQFUNCTION, &on_connected) && set_option(h, CURLOPT_PREREQDATA, &x);
    if (ok && request.connect_timeout)
        ok = set_option(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(request.connect_timeout->count())));
    if (ok && request.method != "POST") ok = set_option(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!ok) return fail("cannot configure the HTTP transfer", TransferFailureClass::Other);

    const std::string url = std::string(base::trim_white_space(request.url));
    const std::string first_origin = url_origin(url);
    std::string hop = url;
    bool with_body = true;
    Slist headers;
    // A refused upload tells of no start: its first step is the refusal.
    if (!hooked) report_started_once(x);
    for (long hops = 0;; ++hops) {
        if (hooked)
            if (auto allowed = request.network_access->check_url(hop); !allowed)
                return fail(std::move(allowed.error().text), TransferFailureClass::PermissionDenied);
        x.hop_host = url_host_text(hop);
        auto built = build_headers(request, pieces.content_type, url_origin(hop) == first_origin, with_body);
        if (!built) return fail(built.error(), TransferFailureClass::Other);
        headers = std::move(*built);
        if (!set_option(h, CURLOPT_URL, hop.c_str()) || !set_option(h, CURLOPT_HTTPHEADER, headers.get()))
            return fail("cannot configure the HTTP transfer", TransferFailureClass::Other);
        if (with_body) writer.rewind();
        x.body.clear();
        error_buffer[0] = '\0';

        const CURLcode code = curl_easy_perform(h);
        if (x.stopped || (code != CURLE_OK && stop.stop_requested())) return fail("Upload canceled", TransferFailureClass::Canceled);
        if (x.refusal) return fail(*x.refusal, TransferFailureClass::PermissionDenied);
        // The file's own failures come first: the exchange only broke off because of them.
        if (with_body && writer.error()) return std::unexpected(*writer.error());
        if (x.body_too_large)
            return fail("response larger than " + std::to_string(kMaxUploadResponseBytes) + " bytes", TransferFailureClass::Other);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            // An answer that came before the client gave up on the body (such
            // as an early 413) says more than the broken-off send.
            if (status >= 300 && with_body && !writer.done()) return std::unexpected(status_failure(status, x.body, writer));
            auto failed = upload_failure(stream_client_text(code, error_buffer), false);
            failed.uploaded_bytes = writer.uploaded();
            failed.total_bytes = total;
            return std::unexpected(std::move(failed));
        }

        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (is_redirect(static_cast<std::uint16_t>(status)) && location != nullptr) {
            if (hops + 1 > kMaxUploadRedirects)
                return fail("request failed: Maximum (10) redirects followed", TransferFailureClass::Other);
            hop = location;
            // 307 and 308 keep the method and the body; the others go on as a GET.
            if (status != 307 && status != 308 && with_body) {
                with_body = false;
                if (!set_option(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)) || !set_option(h, CURLOPT_HTTPGET, 1L))
                    return fail("cannot configure the HTTP transfer", TransferFailureClass::Other);
            }
            continue;
        }
        if (status < 200 || status > 299) return std::unexpected(status_failure(status, x.body, writer));
        if (with_body && !writer.done()) return std::unexpected(writer.cut_off());
        return UploadResponse{static_cast<std::uint16_t>(status), std::move(x.body)};
    }
}

}  // namespace orvane::transfer
