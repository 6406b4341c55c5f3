#pragma once
// One file sent to a URL, raw or as a multipart/form-data body, over the
// host's HTTP client (libcurl).
//
// The request is checked before anything is sent (its refusals are
// InvalidRequest failures). The body is streamed from the file in chunks and
// never held whole: a multipart body is the form fields and the file part's
// head, the file, and the closing boundary, under a boundary of "orvane-" and
// 64 random hexadecimal digits, with its exact Content-Length. Redirects are
// followed here, at most 10, each hop asked of the network-access hook before
// it is sent and again once connected (network_access.h); 301, 302 and 303 go
// on as a GET without body, 307 and 308 send the body again. An answer outside
// 200..299 fails with "http status <code>: <body text>" (": <body text>" only
// when the trimmed body is not empty), also when it came before the body was
// all sent; a 2xx answer to a body the client did not take whole fails with
// the body's own Connection failure.
//
// Progress goes to the sink on the transfer's thread, which must never wait:
// Started {0, total} first, a Progress once the multipart head is out, then
// one after a chunk whenever more than 32767 bytes or 120 ms passed since the
// last one, and a last one at the end of the body.
// A stop request ends the transfer with "Upload canceled" (class Canceled).
//
// Blocks the calling thread for the whole transfer: run it on a blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "orvane/transfer/network_access.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class UploadBodyMode : std::uint8_t { Multipart = 0, Raw = 1 };

struct UploadRequest {
    std::string url;
    std::filesystem::path file_path;
    std::optional<std::string> file_name;     // the file part's name, trimmed; none or blank: the path's last component, else "upload.bin"
    std::string field_name = "file";          // the file part's form field
    std::optional<std::string> content_type;  // none: "application/octet-stream"
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> form_fields;  // multipart only
    UploadBodyMode body_mode = UploadBodyMode::Multipart;
    std::string method = "POST";  // POST, PUT or PATCH
    std::chrono::milliseconds request_timeout{90'000};  // the whole exchange; at least 1 ms is used
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: the client's default
    std::size_t buffer_size = 65536;                          // bytes read from the file at a time, at least 16384
    // Asked before every hop and after every connect; none: the client alone decides.
    std::shared_ptr<const NetworkAccessHook> network_access;
};

struct UploadResponse {
    std::uint16_t status_code = 0;
    std::string body;

    friend bool operator==(const UploadResponse&, const UploadResponse&) = default;
};

// Request body bytes handed to the client so far, of the body's whole length.
struct UploadProgress {
    enum class Form : std::uint8_t { Started, Progress };
    Form form = Form::Progress;
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
};
using UploadProgressSink = std::function<void(const UploadProgress&)>;

// Refusals: "upload url cannot be empty", "upload filePath must point to a
// regular file", "raw upload does not support form fields", "upload fieldName
// cannot contain control characters", "upload fileName cannot contain control
// characters", "upload mimeType cannot contain control characters", "upload
// form field names cannot contain control characters", "upload form field
// values cannot contain control characters", "upload header names and values
// cannot contain control characters". Body failures: "read upload file failed:
// ...", "upload file was truncated during transfer with N bytes remaining"
// (LocalFile), "upload request body closed before prefix was sent" / "during
// file transfer" / "before trailer was sent" (Connection). Failures from the
// body on carry the bytes sent and the body's length.
std::expected<UploadResponse, UploadFailure> run_upload(const UploadRequest& request, const UploadProgressSink& progress,
                                                         std::stop_token stop = {});

// Response bodies are kept up to this many bytes; a longer one fails.
inline constexpr std::size_t kMaxUploadResponseBytes = std::size_t{16} << 20;

}  // namespace orvane::transfer
