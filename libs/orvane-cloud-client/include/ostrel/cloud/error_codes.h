#pragma once
// The cloud client's nine error codes: every error of a cloud-function call is
// reduced to one of them from its script error code text ("E_NOT_FOUND", ...).
// Callers branch on the code; the command line prints its name in front of the
// message. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::cloud {

enum class CloudErrorCode : std::uint8_t {
    Usage = 0,               // "usage", from "E_INVALID_ARG"
    NotFound = 1,            // "not_found", from "E_NOT_FOUND"
    Permission = 2,          // "permission", from "E_PERMISSION_DENIED"
    DelegateNotAllowed = 3,  // "delegate_not_allowed": Permission refined by the error's data
    Timeout = 4,             // "timeout", from "E_TIMEOUT"
    Unavailable = 5,         // "unavailable", from "E_NETWORK"
    Unsupported = 6,         // "unsupported", from "E_NOT_SUPPORTED"
    Internal = 7,            // "internal", from "E_INTERNAL"
    Failed = 8,              // "failed": any other text, the empty one included
};

// Exact byte comparison: no trimming, no case folding. Never gives
// DelegateNotAllowed.
CloudErrorCode cloud_error_code_from_text(std::string_view code_text);

// The refinement applied when an error carries a data object: Permission
// becomes DelegateNotAllowed when the data's `kind`, trimmed, is "platform"
// and its `code`, trimmed, is "DELEGATE_NOT_ALLOWED". Every other code, kind
// or detail code leaves `code` as it is. Absent members are none.
CloudErrorCode refine_delegate_not_allowed(CloudErrorCode code, const std::optional<std::string>& data_kind,
                                           const std::optional<std::string>& data_code);

// "usage", "not_found", ...
std::string_view cloud_error_code_name(CloudErrorCode code);

// One line for the command line: "(name): detail: message", "(name): detail"
// when the trimmed message is empty, "(name): message" without a detail code
// (a blank detail counts as none). Message and detail are trimmed.
std::string cloud_error_line(CloudErrorCode code, std::string_view message,
                             const std::optional<std::string>& detail_code);

}  // namespace ostrel::cloud
