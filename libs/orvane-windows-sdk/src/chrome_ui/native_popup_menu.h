#pragma once
// The chrome's popup menus as windows of our own (the window system draws no
// menu): a top-most popup at the screen point, kept on the monitor's work
// area, with a check column, the entry's chrome icon and its label (shown as
// written: an ampersand is no mnemonic). The call waits, pumping the window's
// queue, until an entry is chosen (click or Enter) or the menu is dismissed
// (Escape, a click elsewhere, the owner going away).
//
// Threads: the owner window's thread; the presenter posts there.
#include <cstdint>
#include <optional>
#include <vector>

#include <ostrel/winsys/types.h>

#include "orvane/shell/runtime/popup_menu.h"

namespace orvane::windows {

inline constexpr std::string_view kPopupMenuClass = "OrvanePopupMenu";

struct PopupMenuLayout {
    ostrel::winsys::Rect window;             // screen pixels
    std::vector<ostrel::winsys::Rect> rows;  // client pixels, one per item
};

// Rows of 28 logical pixels (separators 9), as wide as the longest label
// needs (at least 160), placed at the point and moved inside `work`.
PopupMenuLayout popup_menu_layout(const std::vector<shell::runtime::PopupMenuItem>& items, ostrel::winsys::Point at,
                                  const ostrel::winsys::Rect& work);

// Shows the menu and waits; the chosen position, none when dismissed.
std::optional<std::size_t> track_native_popup_menu(const shell::runtime::PopupMenuRequest& request);

// The shown menu window of the calling thread, if any (tests drive it).
std::optional<ostrel::winsys::Hwnd> shown_popup_menu();

// Installs the presenter that shows every chrome popup this way, and the
// handlers of the page and app menus (install_host_chrome_actions).
void install_native_popup_menus();

}  // namespace orvane::windows
