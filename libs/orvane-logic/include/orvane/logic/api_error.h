#pragma once
// The error every failing `ov` call gives a script, its business codes with
// their code texts and default messages, and the conversions of the host's
// error types into it.
//
// An ApiError is a vesk host error: the runtime turns it into the script value
// (the class named by `name`, an own `name` unless it is "Error", a
// non-enumerable `code`, an enumerable `data` whose object members come in
// ascending name order).
//
// Families:
//  - business errors: `code` by error_code_name, `message` the code's default
//    message in the current display language, `data` {bizCode, detail}, the
//    detail trimmed and left out when empty;
//  - surface errors: `code` and `data` {code: reason} by SurfaceErrorKind,
//    `message` the caller's text;
//  - plain errors: no data (shell errors).
//
// Threads: any. Nothing here keeps state beyond the logging of the texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/value.h>

namespace orvane::ovapp {
struct OvAppError;
}
namespace orvane::platform {
struct PlatformError;
}
namespace orvane::shell {
struct ShellError;
}

namespace orvane::logic {

using ApiError = vesk::Error;
using BizCode = std::uint32_t;

enum class SurfaceErrorKind : std::uint8_t {
    UnsupportedPlacement,  // E_NOT_SUPPORTED, "unsupported_placement"
    Denied,                // E_PERMISSION_DENIED, "denied"
    NotDeclared,           // E_NOT_FOUND, "not_declared"
    InvalidArg,            // E_INVALID_ARG, "invalid_arg"
    AlreadyOpenOtherRole,  // E_SURFACE_CONFLICT, "already_open_other_role"
    RoleLocked,            // E_SURFACE_ROLE_LOCKED, "role_locked"
    Closed,                // E_SURFACE_CLOSED, "closed"
    CapabilityMissing,     // E_CAPABILITY_MISSING, "capability_missing"
    Failed,                // E_INTERNAL, "failed"
};

// The code text of `biz_code` by the ordered range rules; E_INTERNAL for
// anything no rule names. Total.
std::string_view error_code_name(BizCode biz_code);

// The default message of `biz_code` in the current display language. A code
// without one gives "Unknown business error code: <n>" and logs the error line
// "Unknown business error code <n>." (target orvane_logic::i18n).
std::string biz_code_message(BizCode biz_code);

// name "Error", the given code and message, data {bizCode, detail}.
ApiError build_js_error(std::string_view code, std::string message, BizCode biz_code,
                        std::optional<std::string_view> detail);

// Business errors: the code text and default message of the code, `detail`
// as the data's detail. (The owned and borrowed forms are one function here.)
ApiError js_error_with_code(BizCode biz_code, std::string_view detail);
ApiError js_error_invalid_arg(std::string_view detail);    // 1002
ApiError js_error_internal(std::string_view detail);       // 1005
ApiError js_error_invalid_state(std::string_view detail);  // 4000

// The conversions of the host's error types. An OvAppError conversion logs
// the warning "Mapped OvAppError to business code <n>: <error>".
ApiError ovapp_error_to_js_error(const ovapp::OvAppError& error);
ApiError platform_error_to_js_error(const platform::PlatformError& error);
ApiError shell_error_to_js_error(const shell::ShellError& error);

// The business code an OvAppError maps to (VeskJSHost: its code text, else
// its data's bizCode or code member, else 1005).
BizCode ovapp_error_biz_code(const ovapp::OvAppError& error);

ApiError surface_error_to_js(SurfaceErrorKind kind, std::string message);
// The same with the platform error's display text as the message.
ApiError surface_error_to_js_display(SurfaceErrorKind kind, const platform::PlatformError& error);
std::string_view surface_error_code(SurfaceErrorKind kind);
std::string_view surface_error_reason(SurfaceErrorKind kind);

}  // namespace orvane::logic
