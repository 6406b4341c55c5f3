#pragma once
// The transfer layer's two kinds of trouble: a TransferError for an operation
// that refuses or cannot run, and a failure class for a download or upload
// that ran and failed, with the text classifiers that decide the class and
// whether a download failure is worth another attempt.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::transfer {

struct TransferError {
    enum class Kind : std::uint8_t {
        InvalidParameter,
        ResourceNotFound,
        UnsupportedOperation,
        Runtime,
        Io,        // the message is the I/O error's text
        Json,      // the message is the JSON error's text
        Settings,  // the message is the settings error's text
    };
    Kind kind = Kind::Runtime;
    std::string message;

    friend bool operator==(const TransferError&, const TransferError&) = default;
};

// "invalid parameter: ", "resource not found: ", "unsupported operation: ",
// "runtime error: ", "i/o error: ", "json error: ", "settings error: " + message.
std::string to_string(const TransferError& error);
inline std::string fmt_transfer_error(const TransferError& error) { return to_string(error); }

// One byte that callers (the script API) map to their own error codes.
enum class TransferFailureClass : std::uint8_t {
    InvalidRequest = 0,
    Conflict = 1,
    LocalFile = 1,  // uploads: the local file cannot be read or ended early
    Timeout = 2,
    Network = 3,
    HttpStatus = 4,
    Connection = 5,
    PermissionDenied = 6,
    Canceled = 7,
    Other = 8,
};

// The class of a download failure from its text (trimmed, ASCII lower-cased).
TransferFailureClass classify_download_error(std::string_view message);
// Whether a download failure with this text is worth another attempt
// (lower-cased, not trimmed).
bool classify_transfer_error(std::string_view message);
// The class of an upload failure from its text (trimmed, ASCII lower-cased).
TransferFailureClass classify_upload_error(std::string_view message);

// 408, 425, 429, 500, 502, 503 and 504: the statuses a download retries.
bool is_retryable_http_status(std::uint16_t status);

struct UploadFailure {
    std::string message;
    TransferFailureClass failure_class = TransferFailureClass::Other;
    // Request body bytes handed to the client when it failed, and the body's
    // whole length (0 where the failure comes before the body).
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t total_bytes = 0;

    friend bool operator==(const UploadFailure&, const UploadFailure&) = default;
};

// An upload's failure from the client's error: PermissionDenied when the
// client refused the request (`denied`), else classified from the text.
UploadFailure upload_failure(std::string_view client_error, bool denied);

}  // namespace orvane::transfer
