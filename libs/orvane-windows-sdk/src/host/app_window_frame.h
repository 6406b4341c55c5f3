#pragma once
// The app window's frame across runs: which top-level window is the primary
// one, the saved frame applied to it once per run (fitted to the work area of
// the monitor it lands on), its frame persisted in the shell window state, and
// a saved maximised state shown once the window is visible, and the home
// control app kept in step with the primary window's width.
//
// Threads: the calling thread (the window's, or a worker presenting a group
// main); the state is the WindowHost's (a record of the host as a whole),
// locked or atomic.
#include <cstdint>
#include <optional>

#include <ostrel/winsys/types.h>

#include <orvane/shell/shell_files.h>
#include <orvane/windows/host_backend.h>

namespace orvane::windows {

// Start option of the window host: no frame is applied and none persisted.
void set_frame_restore_disabled(bool disabled);

// Start option: the host was relaunched by a self-update. The first top-level
// window that shows is then centred on the work area of its nearest monitor
// (unless a saved frame was applied to it) and brought to the front, once.
void set_centre_after_update(bool centre);
// On the window's thread, once it is shown: does that when it is pending.
void centre_after_update(WindowHandle window);

// The rectangle a saved frame takes: its size clamped between 480 DIP at the
// nearest monitor's DPI (or the work area when smaller) and the work area,
// moved into the work area. None for a frame whose edges do not round into
// the 32-bit range or when there is no monitor.
std::optional<ostrel::winsys::Rect> fit_saved_frame(const shell::WindowFrame& frame);

// Applies the saved frame once per run, records the window as primary.
void apply_saved_frame(WindowHandle window);
// The primary window while it is a top-level window.
std::optional<WindowHandle> primary_window();
// Saves the window's frame when it is top-level and the primary window (or no
// primary is recorded); true when the stored state now equals its frame.
bool persist_primary_frame(WindowHandle window);
// Persists a primary window that is being replaced, so the next one gets the frame.
void persist_replaced_primary(WindowHandle window);
// Shows the window maximised when a saved maximised frame waits for it.
void show_pending_maximize(WindowHandle window);
// For a visible primary window that is a web view's own window shown as a
// group main (not a host window): gives the home control app the window's
// width, then clears its on-demand sidebar when the size class moved, sets
// the content width the new layout gives and relays the home app out when
// the size class changed.
void sync_home_window_width(WindowHandle window);

}  // namespace orvane::windows
