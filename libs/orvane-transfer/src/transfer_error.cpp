#include "orvane/transfer/transfer_error.h"

#include <algorithm>
#include <initializer_list>

#include "orvane/base/text.h"

namespace orvane::transfer {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

std::string to_string(const TransferError& error) {
    static constexpr std::string_view kPrefixes[] = {
        "invalid parameter: ", "resource not found: ", "unsupported operation: ", "runtime error: ",
        "i/o error: ",         "json error: ",         "settings error: ",
    };
    return std::string(kPrefixes[static_cast<std::size_t>(error.kind)]) + error.message;
}

TransferFailureClass classify_download_error(std::string_view message) {
    const std::string m = base::ascii_lower(base::trim_white_space(message));
    if (contains_any(m, {"download canceled", "download paused", "operation canceled", "operation cancelled"}))
        return TransferFailureClass::Canceled;
    if (contains_any(m, {"timeout"})) return TransferFailureClass::Timeout;
    if (contains_any(m, {"dns", "unreachable", "no route", "network unavailable"})) return TransferFailureClass::Network;
    if (contains_any(m, {"connection", "connect", "broken pipe", "tls", "unexpected eof", "early eof"}))
        return TransferFailureClass::Connection;
    if (contains_any(m, {"access denied", "not allowed"})) return TransferFailureClass::PermissionDenied;
    return TransferFailureClass::Other;
}

bool classify_transfer_error(std::string_view message) {
    const std::string m = base::ascii_lower(message);
    // A stop the user asked for, or a refusal, is never tried again.
    if (contains_any(m, {"download canceled", "download paused", "operation canceled", "operation cancelled",
                         "request canceled", "request cancelled", "user canceled", "user cancelled",
                         "connection refused", "actively refused"}))
        return false;
    return contains_any(m, {"timeout", "tempor", "connection reset", "connection aborted", "connection closed",
                            "connect error", "broken pipe", "unexpected eof", "early eof", "body stream",
                            "incomplete message", "dns", "unreachable", "no route", "tls", "handshake",
                            "refused stream", "goaway", "network"});
}

TransferFailureClass classify_upload_error(std::string_view message) {
    const std::string m = base::ascii_lower(base::trim_white_space(message));
    if (m == "aborted" || m == "upload canceled") return TransferFailureClass::Canceled;
    if (contains_any(m, {"timeout"})) return TransferFailureClass::Timeout;
    if (contains_any(m, {"dns", "unreachable", "network unavailable", "no route"})) return TransferFailureClass::Network;
    if (contains_any(m, {"connection", "connect", "broken pipe", "tls", "unexpected eof", "early eof"}))
        return TransferFailureClass::Connection;
    if (m.starts_with("http status ")) return TransferFailureClass::HttpStatus;
    if (contains_any(m, {"access denied", "not allowed"})) return TransferFailureClass::PermissionDenied;
    return TransferFailureClass::Other;
}

bool is_retryable_http_status(std::uint16_t status) {
    switch (status) {
        case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
        default: return false;
    }
}

UploadFailure upload_failure(std::string_view client_error, bool denied) {
    return {std::string(client_error),
            denied ? TransferFailureClass::PermissionDenied : classify_upload_error(client_error)};
}

}  // namespace orvane::transfer
