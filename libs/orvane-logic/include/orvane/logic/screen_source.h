#pragma once
// Where `ov.getScreenInfo()` learns the primary screen: a process-wide slot
// that the window host fills at start-up with a reader of its monitor list.
//
// Threads: install from any thread before or while contexts run; the reader
// is called on script workers, so it must be thread-safe.
#include <cstdint>
#include <functional>

namespace orvane::logic {

// The primary screen in physical pixels and its DPI (96 is scale 1).
struct ScreenMetrics {
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    std::uint32_t dpi = 96;
    friend bool operator==(const ScreenMetrics&, const ScreenMetrics&) = default;
};

using ScreenReader = std::function<ScreenMetrics()>;

// Fills (replaces) the slot; an empty function empties it.
void install_screen_reader(ScreenReader reader);

// What the installed reader answers; until the window system has answered,
// the default screen: 1920 × 1080 at 96 DPI.
ScreenMetrics current_screen_metrics();

}  // namespace orvane::logic
