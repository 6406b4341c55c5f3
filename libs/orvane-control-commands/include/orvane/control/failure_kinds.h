#pragma once
// Failure kinds of command-line commands and their exit codes. A command that
// knows why it failed names the kind in its message with the marker
// "(" + kind + "): ", e.g. "(usage): --app is required and cannot be empty"; an
// error answered by the host is worded "{method} failed ({code}): {message}",
// so a control error code equal to a kind name is that kind.
//
// Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"

namespace orvane::control {

// A command refused by the command line itself for want of an acknowledgement.
// Always of kind `permission`, whatever its message says.
struct GuardError {
    std::string message;
    // "GuardError { message: \"...\" }"
    std::string debug_string() const;
};

// The error of a command: the outermost message (what "Error: " prints and
// what the exit code is read from) and, for some failures, the underlying
// cause (a system error, the JSON reader's error), which is never printed.
struct CommandError {
    std::string message;
    std::string cause{};
    bool guard = false;  // made from a GuardError

    CommandError(std::string message, std::string cause = {})
        : message(std::move(message)), cause(std::move(cause)) {}
    CommandError(GuardError e) : message(std::move(e.message)), guard(true) {}  // NOLINT: implicit
    const std::string& to_string() const { return message; }
};

using CommandResult = std::expected<void, CommandError>;

// The exit code of a kind: usage 2, not_found 3, ambiguous 4, timeout 5,
// permission 6, unsupported 7, unavailable 8, stale 9, failed 10. Names are
// compared exactly; any other name gives 10 (the code of `failed`).
std::int32_t exit_code_for_kind(std::string_view kind) noexcept;

// The exit code of an error: 6 for a GuardError; else the first kind, in the
// order above, whose marker occurs anywhere in the message (case-sensitive);
// else 6 when the message holds "(not_declared): "; else 10. The cause is not
// looked at.
std::int32_t exit_code_for_error(const CommandError& error) noexcept;

// The parameters of the host-window input requests: {"window_id": ..} when a
// window id is given, then {"action": action}.
Json input_params(const std::optional<std::string>& window_id, Json action);

// Compact JSON text of `value`; error: the JSON writer's message.
std::expected<std::string, CommandError> to_json_text(const Json& value);

}  // namespace orvane::control
