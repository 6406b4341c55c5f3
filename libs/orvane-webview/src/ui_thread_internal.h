#pragma once
// Introspection of the UI loop for the library's own tests.
#include <orvane/webview/limits.h>

#include <cstdint>
#include <optional>

namespace orvane::webview {

// How many wakes have been signalled since the process started.
std::uint64_t ui_wakes_posted_for_testing() noexcept;

// UI thread only: the delay the timer is armed with, none when disarmed.
std::optional<std::uint32_t> ui_timer_armed_delay_for_testing();

// Whether stop_ui_thread has asked the loop to take no further turn.
bool ui_thread_stop_requested_for_testing() noexcept;

// Replaces the clock of ui_clock_now (null: steady time again). A test that
// moves its own clock wakes the loop afterwards (run_on_ui_thread) so that due
// timers run. Any thread.
void set_ui_clock_for_testing(Clock::time_point (*now)()) noexcept;

}  // namespace orvane::webview
