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
#include <vector>

#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "host/message_window.h"
#include "orvane/windows/chrome/surface_layout.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {

inline constexpr std::string_view kWindowHostTarget = "orvane_windows_sdk::window_host";

// The first pass. From another thread it is posted to the window's thread and
// waited for at most 5 seconds ("marshaled window layout pass timed out").
void run_window_layout_pass(WindowHandle window);

// Both passes: at once on the window's thread, else posted there.
void run_window_layout(WindowHandle window);
// Both passes for the window whose procedure is running, at once: at the
// caller's DPI scope, with the owner key and client the message read.
void run_window_layout_here(const MessageWindow& window);

// The placement wishes of the attached surfaces: web-view surfaces, then
// native ones, each in surface-id order.
std::vector<chrome::SurfacePlacement> window_surface_placements();

// The chrome's layout of the owner's window for the attached surfaces (one
// placement per slot of layout_surfaces, `header` its grip, `secondary` its
// splitter, `state` 1 when it covers the page area; `frame_rect` and
// `content_rect` the main and content rectangles); none without panel
// operations, with neither attached surfaces nor collapsed panels, or when
// the owner's record is no chrome model.
std::optional<chrome::WindowLayout> build_window_layout(std::string_view owner_key,
                                                        const ostrel::winsys::Rect& client);

// Brings the current host window to the foreground and focuses it; deferred
// while a layout batch is open on this thread.
void request_host_window_focus();

// Lets the shell update batch lay out and focus the current host window
// through this window host. Idempotent.
void install_window_layout_host();

}  // namespace orvane::windows
