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

#include <string>
#include <string_view>

#include <ostrel/winsys/canvas.h>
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

// A menu of the app menu bar: its labels mark a mnemonic with "&" ("&&" is an
// ampersand), the marked letter chooses its entry, Left and Right move to the
// neighbouring menu and the pointer over another title of the bar opens that
// one.
struct MenuBarContext {
    std::vector<ostrel::winsys::Rect> titles;  // screen pixels, in the bar's order
    std::size_t open = 0;                      // the title whose menu this is
};
struct MenuBarTrack {
    std::optional<std::size_t> chosen;
    std::optional<std::size_t> switch_to;  // the title to open next
};
MenuBarTrack track_menu_bar_popup(const shell::runtime::PopupMenuRequest& request, const MenuBarContext& bar);

// A label with "&" marks: the text shown, the position of the underlined
// letter and its key (an upper-case letter or digit, as a virtual key).
struct MnemonicLabel {
    std::string text;
    std::optional<std::size_t> underline_at;
    std::optional<std::uint32_t> key;
};
MnemonicLabel mnemonic_label(std::string_view label);
// The label drawn as draw_chrome_text does, its marked letter underlined.
void draw_mnemonic_label(ostrel::winsys::Canvas& canvas, std::string_view label, const ostrel::winsys::Rect& box,
                         std::uint32_t rgb, std::uint32_t extra_flags = 0);

// The shown menu window of the calling thread, if any (tests drive it).
std::optional<ostrel::winsys::Hwnd> shown_popup_menu();

// Installs the presenter that shows every chrome popup this way, and the
// handlers of the page and app menus (install_host_chrome_actions).
void install_native_popup_menus();

}  // namespace orvane::windows
