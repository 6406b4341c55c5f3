// System menus as data on the window record.
#include <ostrel/winsys/menu.h>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include <algorithm>

#include "state.h"

namespace ostrel::winsys {
namespace {

// The standard list has seven entries, from Restore at index 0 to Close at index 6, with the
// separator at index 5.
std::vector<MenuItem> standard_system_menu() {
    return {{SC_RESTORE, "Restore"}, {SC_MOVE, "Move"}, {SC_SIZE, "Size"}, {SC_MINIMIZE, "Minimize"},
            {SC_MAXIMIZE, "Maximize"}, menu_separator(), {SC_CLOSE, "Close"}};
}

bool has_system_menu(const WindowRecord& w) { return !(w.style & WS_CHILD) && (w.style & WS_SYSMENU); }

}  // namespace

// An empty result covers both a missing window and one without a system menu. The list is a copy
// made under the lock, so later insertions do not show in it.
std::optional<std::vector<MenuItem>> system_menu(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w || !has_system_menu(*w)) return std::nullopt;
    return w->system_menu ? *w->system_menu : standard_system_menu();
}

std::expected<void, Error> insert_system_menu_item(Hwnd hwnd, std::size_t position, MenuItem item) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    if (!has_system_menu(*w)) return std::unexpected(Error::InvalidArgument);
    // The first insertion gives the window its own list, which from then on stands in for the
    // standard one.
    if (!w->system_menu) w->system_menu = standard_system_menu();
    auto& items = *w->system_menu;
    // A position past the end appends: 99 on the seven standard entries becomes 7, after Close,
    // while 2 puts the item before Size.
    items.insert(items.begin() + std::ptrdiff_t(std::min(position, items.size())), std::move(item));
    return {};
}

std::expected<void, Error> choose_system_menu_item(Hwnd hwnd, std::uint32_t id) {
    // system_menu and post_message take the system lock themselves, so it must not be held here.
    const auto items = system_menu(hwnd);
    if (!items) return std::unexpected(is_window(hwnd) ? Error::InvalidArgument : Error::InvalidWindow);
    const bool found =
        std::any_of(items->begin(), items->end(), [&](const MenuItem& m) { return !m.separator && m.id == id; });
    if (!found) return std::unexpected(Error::InvalidArgument);
    if (!post_message(hwnd, WM_SYSCOMMAND, id, 0)) return std::unexpected(Error::InvalidWindow);
    return {};
}

}  // namespace ostrel::winsys
