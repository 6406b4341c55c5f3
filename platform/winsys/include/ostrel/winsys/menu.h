#pragma once
// A top-level window's system menu: its items as data. The window system
// draws no menu of its own; whoever shows one (or a test) picks an item with
// choose_system_menu_item, which the window receives as WM_SYSCOMMAND.
#include <ostrel/winsys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys {

struct MenuItem {
    std::uint32_t id = 0;  // the WM_SYSCOMMAND value; 0 for a separator
    std::string text;
    bool separator = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
inline MenuItem menu_separator() { return {0, {}, true}; }

// The items of the window's system menu: top-level windows with WS_SYSMENU
// start with Restore, Move, Size, Minimize, Maximize, a separator and Close.
// None for other windows. Any thread.
std::optional<std::vector<MenuItem>> system_menu(Hwnd hwnd);
// Inserts `item` before position `position` (at the end when beyond it).
// Errors: InvalidWindow; InvalidArgument for a window without a system menu.
std::expected<void, Error> insert_system_menu_item(Hwnd hwnd, std::size_t position, MenuItem item);
// Posts WM_SYSCOMMAND with the item's id to the window. Errors: InvalidWindow;
// InvalidArgument when the menu has no such item (or it is a separator).
std::expected<void, Error> choose_system_menu_item(Hwnd hwnd, std::uint32_t id);

}  // namespace ostrel::winsys
