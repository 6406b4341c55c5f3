#pragma once
// The chrome's own tooltips: a toolbar button, a pinned tile of the expanded
// sidebar or a footer action names itself in a small label below it once the
// pointer has rested on it for the open delay of the collapsed column's
// popups, in the same label window (chrome_ui/tabbar_popup.h). The label goes
// when the pointer leaves the element and on a press, and after a press it
// stays away while the pointer stays on that element.
//
// Threads: the host window's thread.
#include <cstdint>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input_types.h"

namespace orvane::windows {

// The hover pass over a host window (client point): the tooltip of the
// element under the point is scheduled; true when there is one (then no other
// popup is looked for).
bool track_chrome_tooltip(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);
// Every popup of the hover pass: a chrome tooltip, else the collapsed column's.
bool track_chrome_popups(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);
// A press on the host: the shown or pending popup goes, and the element under
// the pointer shows no tooltip until the pointer has left it.
void dismiss_chrome_tooltip(ostrel::winsys::Hwnd host);

}  // namespace orvane::windows
