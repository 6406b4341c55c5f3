/*
 * Helpers for paths, settings text, runner mode and retry-like delays that keep nothing between
 * calls. The environment and the system clock are read afresh each time.
 */
#include "orvane/app_context/utilities.h"

#include <cstdlib>
#include <limits>

#include "orvane/log/log_text.h"
#include "orvane/base/text.h"

namespace orvane::app_context {

bool runner_mode_from_env() {
    const char* value = std::getenv("ORVANE_RUNNER");
    if (value == nullptr) return false;
    const std::string_view text(value);
    // Content is not interpreted: "0" turns the mode on, while blank text or invalid UTF-8 leaves
    // it off.
    return base::is_valid_utf8(text) && !base::is_blank(text);
}

std::filesystem::path join_app_state_dir(const std::filesystem::path& dir) { return dir / "app_state"; }

std::filesystem::path app_state_file_path(const std::filesystem::path& dir, std::string_view name) {
    return join_app_state_dir(dir) / name;
}

std::expected<AppearancePreference, AppContextError> parse_appearance(std::string_view text) {
    if (text == "auto") return AppearancePreference::Auto;
    if (text == "light") return AppearancePreference::Light;
    if (text == "dark") return AppearancePreference::Dark;
    return std::unexpected(AppContextError{AppContextError::Kind::InvalidAppearance,
                                           "appearance: expected auto, light, or dark; received '" + log::echoed_input(text) + "'"});
}

std::chrono::nanoseconds jittered_delay(std::chrono::nanoseconds delay) {
    using namespace std::chrono;
    // The window is a tenth of the delay in whole milliseconds. For 5 s it is 500; at 123456789 ns
    // into the second the remainder is 289, giving 5.289 s. Below 10 ms it is 0 and the delay is
    // unchanged.
    const auto window_ms = duration_cast<milliseconds>(delay).count() / 10;
    if (window_ms <= 0) return delay;

    const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const auto subsecond_ns = since_epoch < 0 ? 0 : since_epoch % 1'000'000'000;
    const nanoseconds jitter = milliseconds(subsecond_ns % window_ms);
    // Compared by subtraction, because the sum itself could overflow.
    if (delay > nanoseconds::max() - jitter) return nanoseconds::max();
    return delay + jitter;
}

}  // namespace orvane::app_context
