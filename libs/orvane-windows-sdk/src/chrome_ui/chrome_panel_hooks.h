#pragma once
// The window host's side of the chrome panel operations: the ChromeFrame the
// chrome reads, built from a window's layout snapshot; the chrome's hit
// answers (FrameHit) as the pointer handlers' ChromeHit and back; and the
// installation that routes pointer hits, wheel steps and native panel hits
// through the installed operations.
//
// Threads: the thread that owns the window.
#include <cstdint>
#include <optional>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows {

// The frame of one window for one call.
chrome::ChromeFrame chrome_frame_of(const ChromeLayoutSnapshot& snapshot);

// The same answer in the other form; Miss is no answer.
std::optional<ChromeHit> to_window_hit(chrome::FrameHit hit);
chrome::FrameHit to_frame_hit(std::optional<ChromeHit> hit);

// The chrome's hit test through the installed operations; none without them.
std::optional<ChromeHit> panel_ops_hit(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);

// `hooks` with the hit test answered by the installed operations.
ChromeInputHooks with_panel_ops_hit_test(ChromeInputHooks hooks);
// Fills the hit test of the pointer hooks and gives the chrome the window
// host's native panel hit test. Once at start-up, after the operations.
void install_panel_ops_hooks();

// WM_PAINT of a chrome window: the chrome in `dirty`, at the window's DPI.
void paint_host_chrome(HostWindow& window, ostrel::winsys::Canvas& canvas, const ostrel::winsys::Rect& dirty);

// WM_MOUSEWHEEL at a client point: the chrome's wheel event, dispatched; true
// when the point is chrome.
bool on_chrome_wheel(HostWindow& window, std::int32_t x, std::int32_t y, std::int16_t step);

}  // namespace orvane::windows
