#pragma once
// Failure kinds of command-line commands and their exit codes. A command that
// knows why it failed starts its message with the kind's marker, "(" + kind +
// "): ", e.g. "(usage): --app is required and cannot be empty", and ends with
// the kind's code.
//
// Pure functions; any thread.
#include <cstdint>
#include <string_view>

namespace orvane::control {

// The exit code of a kind: usage 2, not_found 3, ambiguous 4, timeout 5,
// permission 6, unsupported 7, unavailable 8, stale 9, failed 10. Names are
// compared exactly; any other name gives 10 (the code of `failed`).
std::int32_t exit_code_for_kind(std::string_view kind) noexcept;

}  // namespace orvane::control
