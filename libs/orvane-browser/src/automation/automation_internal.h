#pragma once
// What the automation sources share: the ordered JSON of the control channel,
// the clock of the waits and the pauses.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <asio/awaitable.hpp>
#include <orvane/messaging/run_to_end.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/browser/browser_error.h"
#include "orvane/control/messages.h"

namespace orvane::browser {

using Json = control::Json;
using AutomationClock = std::chrono::steady_clock;

inline std::string_view trim_blank(std::string_view text) { return base::trim_white_space(text); }
inline bool ascii_iequals(std::string_view a, std::string_view b) { return base::equals_ignore_ascii_case(a, b); }

inline std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whole milliseconds of a duration, saturating.
inline std::uint64_t whole_ms(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

inline std::uint64_t unix_now_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The pause between attempts of an action's retry loop.
inline constexpr auto kRetryPause = std::chrono::milliseconds(50);

inline void pause_for(std::chrono::nanoseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

// Whether the failure is the page script's own, of that kind.
inline bool is_page_failure(const BrowserError& error, std::string_view kind) {
    return error.kind == BrowserErrorKind::Action && error.action && error.action->kind == kind;
}

// Runs one web-view coroutine to its end on a private executor of this thread.
using orvane::messaging::run_to_end;

// A script in the tab, given up (a Timeout) once `limit` has passed: a page
// that blocks its main thread must not hold a wait past its budget.
std::expected<control::JsonValue, BrowserError> evaluate_in_tab_within(std::string_view tab_id, std::string script,
                                                                       std::optional<std::chrono::nanoseconds> limit);

}  // namespace orvane::browser
