#pragma once
// The layout of a host window, in two passes on the window's own thread:
// run_window_layout_pass places every web view of the window, decides which
// are shown, hidden or covered (every hide of a pass before any show) and
// raises overlay web views; layout_host_window (chrome_frame.h) then repaints
// the chrome regions that changed.
//
// Threads: run_window_layout_pass may be called from any thread (marshalled to
// the window's thread with a bounded wait); the rest say so.
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {

inline constexpr std::string_view kWindowHostTarget = "orvane_windows_sdk::window_host";

// The first pass. From another thread it is posted to the window's thread and
// waited for at most 5 seconds ("marshaled window layout pass timed out").
void run_window_layout_pass(WindowHandle window);

// Both passes: at once on the window's thread, else posted there.
void run_window_layout(WindowHandle window);

// The chrome's layout of the owner's window for the attached surfaces; none
// without panel operations, or with neither attached surfaces nor docked panels.
std::optional<chrome::WindowLayout> build_window_layout(std::string_view owner_key,
                                                        const ostrel::winsys::Rect& client);

// Brings the current host window to the foreground and focuses it; deferred
// while a layout batch is open on this thread.
void request_host_window_focus();

// Lets the shell update batch lay out and focus the current host window
// through this window host. Idempotent.
void install_window_layout_host();

}  // namespace orvane::windows
