#pragma once
// Where a dragged chrome entry may drop, and the highlight that shows it: the
// sidebar takes a dragged aside tab (outlined while the pointer is over it),
// the last 72 pixels at the right of the frame take a dragged strip entry.
// Also installs the chrome's drag and collapsed-sidebar popup answers into
// the pointer hooks.
//
// Threads: the host window's thread; the highlight flag is one process-wide
// atomic, so a drag that ends in another window sees the same state.
#include <cstdint>

#include <ostrel/winsys/types.h>

namespace orvane::windows {

// True when the host's chrome shows an enabled side sidebar (never a bottom
// bar, nor beside a maximized panel) and the client point lies in it.
bool sidebar_drop_target_at(ostrel::winsys::Hwnd host, std::int32_t x, std::int32_t y);
// True when the client point lies in the last 72 pixels at the right of the
// host's frame rectangle (its client rectangle without a layout).
bool strip_drop_target_at(ostrel::winsys::Hwnd host, std::int32_t x, std::int32_t y);

// Exchanges the drop highlight; when it changed, the host lays out and its
// sidebar repaints. Returns whether it changed.
bool set_drop_highlight(ostrel::winsys::Hwnd host, bool on);
bool drop_highlight();

// Fills the pointer hooks' drop tests and the collapsed sidebar's popup hover
// pass. Once at start-up, after the panel operations' hooks.
void install_chrome_drag_hooks();

}  // namespace orvane::windows
