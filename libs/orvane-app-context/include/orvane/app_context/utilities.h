#pragma once
// Small helpers that sit beside the application context: the runner switch, the
// `app_state` paths, the appearance word parser and the update-delay jitter.
// All are thread-safe and never fail unless stated.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/app_context/app_config.h"
#include "orvane/app_context/app_context_error.h"

namespace orvane::app_context {

// True when the environment variable ORVANE_RUNNER is set to valid UTF-8 that is
// not blank after trimming; any such value counts, "0" and "false" included.
// Reads the environment on every call.
bool runner_mode_from_env();

// `dir`/app_state. Touches no file.
std::filesystem::path join_app_state_dir(const std::filesystem::path& dir);
// `dir`/app_state/`name`. Touches no file; `name` is joined as given.
std::filesystem::path app_state_file_path(const std::filesystem::path& dir, std::string_view name);

// "auto", "light" or "dark" exactly (case-sensitive, no trimming); anything else
// gives "appearance: expected auto, light, or dark; received '<text>'".
std::expected<AppearancePreference, AppContextError> parse_appearance(std::string_view text);

// `delay` lengthened by less than a tenth of itself, to spread periodic checks:
// with w = whole milliseconds of `delay` / 10, adds (nanoseconds within the
// current second of the system clock) mod w milliseconds. A delay under 10 ms, or
// not positive, comes back unchanged; a result past the largest duration
// saturates there.
std::chrono::nanoseconds jittered_delay(std::chrono::nanoseconds delay);

}  // namespace orvane::app_context
