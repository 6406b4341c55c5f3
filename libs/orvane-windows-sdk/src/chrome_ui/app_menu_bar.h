#pragma once
// The app menu bar of a host window: the titles of the app menu's model in a
// small layered window that the host owns, over the leading end of its
// caption strip (where the sidebar column starts). A press on a title opens
// its menu below it; while a menu is open the pointer over another title, or
// Left and Right, open the neighbouring one, and a title's or entry's marked
// letter ("&File") chooses it. Alt with a title's letter, or F10 for the
// first one, opens a menu from the keyboard of the host window. The chosen
// entry's command reaches the host window as the menu command, which the app
// menu's subclass dispatches (app_menu.h).
//
// Threads: the host window's thread. The bar is a record of its HostWindow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include "chrome_ui/app_menu.h"

namespace orvane::windows {

class HostWindow;

inline constexpr std::string_view kAppMenuBarClass = "OrvaneAppMenuBar";

struct AppMenuBarLayout {
    ostrel::winsys::Size size;               // the bar window, client pixels
    std::vector<ostrel::winsys::Rect> titles;  // one per menu, in the bar
};
// Titles side by side, each its text plus 10 logical pixels either side, in
// a bar 32 logical pixels high; at the calling thread's DPI scope.
AppMenuBarLayout app_menu_bar_layout(const std::vector<AppMenu>& menus);

// The bar's pixels with the title at `hot` highlighted (open or hovered).
ostrel::winsys::Image render_app_menu_bar(const std::vector<AppMenu>& menus, std::optional<std::size_t> hot);

// Creates, places or destroys the host's bar: there while the host is
// visible, takes a menu bar (not a pop-up without caption and sizing frame),
// its chrome draws a caption strip and the model has menus. After each
// layout pass, and after the host is shown, moved or resized.
void sync_app_menu_bar(HostWindow& host);
void sync_app_menu_bar(ostrel::winsys::Hwnd host);

// The host's bar window, when it has one.
std::optional<ostrel::winsys::Hwnd> app_menu_bar_of(ostrel::winsys::Hwnd host);

// Opens the menu at `index` of the host's bar and runs it until an entry is
// chosen or the bar is left (on the host's thread; it pumps meanwhile).
void run_app_menu_bar(ostrel::winsys::Hwnd host, std::size_t index);

// The menu whose title's marked letter is `vk`, for Alt + letter.
std::optional<std::size_t> app_menu_for_mnemonic(const std::vector<AppMenu>& menus, std::uint32_t vk);

}  // namespace orvane::windows
