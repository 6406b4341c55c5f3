#pragma once
// UpdateError: the one error of every failure while checking, downloading,
// verifying or installing an update, and its conversions from the errors of the
// code the update paths call.
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/update/runtime_compat.h"

namespace orvane::update {

struct UpdateError {
    // Kinds in their declared order, with their display texts.
    enum class Kind : std::uint8_t {
        InvalidParameter,      // "invalid parameter: {}"
        UnsupportedOperation,  // "unsupported operation: {}"
        Message,               // "{}" (the message alone, for texts meant for users)
        ResourceNotFound,      // "resource not found: {}"
        Io,                    // "I/O error: {}"
        Runtime,               // "runtime error: {}"
    };

    Kind kind = Kind::Runtime;
    std::string message;

    static UpdateError invalid_parameter(std::string m) { return {Kind::InvalidParameter, std::move(m)}; }
    static UpdateError unsupported_operation(std::string m) { return {Kind::UnsupportedOperation, std::move(m)}; }
    static UpdateError plain_message(std::string m) { return {Kind::Message, std::move(m)}; }
    static UpdateError resource_not_found(std::string m) { return {Kind::ResourceNotFound, std::move(m)}; }
    static UpdateError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static UpdateError runtime(std::string m) { return {Kind::Runtime, std::move(m)}; }

    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The display text of the table above.
std::string update_error_text(const UpdateError& error);
inline std::string to_string(const UpdateError& error) { return update_error_text(error); }

// The code of the host error that the runtime-floor check gives a package that
// needs a newer runtime; its message reaches users without a prefix.
inline constexpr std::string_view kRuntimeTooOldCode = "6002";

// The conversion of a host error (code, message) of the framework: code "6002"
// gives Message with the message alone; any other code gives Runtime with
// "{code}: {message}". The framework's own error converter uses this rule for
// its host-error variant.
UpdateError update_error_from_host_error(std::string_view code, std::string_view message);

// InvalidRuntimeVersion → Runtime, InvalidMinRuntime → InvalidParameter,
// RuntimeTooOld → Message; the message is the error's display text.
UpdateError update_error_from_runtime_compat(const RuntimeCompatError& error);

}  // namespace orvane::update
