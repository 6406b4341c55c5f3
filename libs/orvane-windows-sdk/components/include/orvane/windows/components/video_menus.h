#pragma once
// The rate and quality menus of the video control bar. The window system draws
// no popup menu of its own, so whoever shows menus installs the picker: the
// window host at start-up (its popup menu windows), tests their own.
//
// Threads: the picker is called on the bar's window thread and may wait
// there, pumping that thread's queue, until an entry is chosen or the menu is
// dismissed. Installing takes a lock held for one copy.
#include <ostrel/winsys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::windows::components {

// Pops a menu of `labels` for `owner`, opening upward with its bottom edge at
// the screen point `bottom_left`, the entry `checked` marked; the index
// picked, or none when dismissed.
using MenuPicker = std::function<std::optional<std::size_t>(
    ostrel::winsys::Hwnd owner, ostrel::winsys::Point bottom_left, const std::vector<std::string>& labels,
    std::optional<std::size_t> checked)>;

// Replaces the picker; null removes it.
void set_menu_picker(MenuPicker picker);

// A bar's menu: `owner` becomes the foreground window and the picker shows the
// labels 4 pixels above the bar's point `at`. None when dismissed, when the
// picker answers an index past the labels, and when no picker is installed
// (then with the warning "video menu dropped: no menu picker installed").
std::optional<std::size_t> pick_from_menu(ostrel::winsys::Hwnd owner, ostrel::winsys::Point at,
                                          const std::vector<std::string>& labels, std::optional<std::size_t> checked);

}  // namespace orvane::windows::components
