#pragma once
// The host window on a desktop: when a display is there, the window system's
// presenter starts and the host window appears, showing what the host paints.
// Without a display nothing starts and the host runs headless.
#include <string>

#include <ostrel/winsys/types.h>

namespace orvane::windows::detail {

// The default host-window rectangle in pixels for a monitor work area and DPI:
// 1200 × 800 DIP shrunk to 85 % of the work area (not below 480 DIP or the
// work area itself), clamped to the work area and centred in it.
ostrel::winsys::Rect default_host_window_rect(const ostrel::winsys::Rect& work, unsigned dpi);

// Starts the presenter and shows the host window titled `title` on a thread of
// its own; closing the window ends the main message loop with 0. Returns
// whether a desktop window is up (false: headless, with a warning when a
// display was named but could not be used). Once per process.
bool start_desktop_window(std::string title);

}  // namespace orvane::windows::detail
