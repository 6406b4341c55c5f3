#pragma once
// The Control-session indicator: while an assistant drives the program, a
// dark capsule near the bottom of the main window says so and offers "Stop",
// and an orange frame pulses around the main window.
//
// Threads: run_control_session_indicator blocks its calling thread (the
// indicator's own) until the indicator is closed; the rest from any thread.
// "Stop" calls the handler on the indicator's thread, outside any lock.
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::platform {

struct IndicatorTexts {
    std::string label, stop, title;
};
// English, or Chinese for a locale that begins with "zh".
IndicatorTexts control_session_indicator_texts(bool chinese);

// The frame's alpha `elapsed_ms` after the indicator started: from 255 down to
// 115 and back every 2.4 seconds.
std::uint8_t indicator_frame_alpha(std::int64_t elapsed_ms);

// What "Stop" calls; replaces (and drops) an earlier handler.
void set_control_session_stop_handler(std::function<void()> handler);

// Creates the indicator's windows and runs their loop until they are closed.
// When `still_wanted` answers false once they exist, they are destroyed unshown;
// otherwise `shown` runs once they are on screen.
void run_control_session_indicator(bool chinese, const std::function<bool()>& still_wanted,
                                   const std::function<void()>& shown = {});
// Closes the indicator now on screen, if any.
void close_control_session_indicator();

}  // namespace orvane::platform
