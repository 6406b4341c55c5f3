#pragma once
// Introspection of the UI loop for the library's own tests.
#include <cstdint>
#include <optional>

namespace orvane::webview {

// How many wakes have been signalled since the process started.
std::uint64_t ui_wakes_posted_for_testing() noexcept;

// UI thread only: the delay the timer is armed with, none when disarmed.
std::optional<std::uint32_t> ui_timer_armed_delay_for_testing();

}  // namespace orvane::webview
