#pragma once
// ov.host.screenshot (the Control app only): a composed frame of one of the
// host's windows, written as "app-screenshot/ov_<unix ms>.png" in the app's
// temp folder and answered as {uri, width, height}. The file is created
// exclusively: a name another capture took moves on to the next millisecond.
//
// Threads: the worker of the calling context; the capture on the blocking pool.
#include <cstdint>
#include <functional>

namespace orvane::logic {

void register_screenshot_operations();

// The clock the file names come from (Unix milliseconds); empty restores the system's.
void set_screenshot_clock_for_testing(std::function<std::uint64_t()> clock);

}  // namespace orvane::logic
