#pragma once
// The compact browser tab switcher: a bottom sheet over the owner window that
// lists the browser's tabs in compact layouts. A click on a row or on its close
// glyph becomes "browser.tab.click" or "browser.tab.close" (payload tab_id and
// compact_group true) for the owner's chrome; a click on the scrim closes it.
// One switcher per owner window.
//
// Threads: everything on the owner window's thread; an open switcher is a
// record of the owner's HostWindow.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "orvane/shell/runtime/services.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {

inline constexpr std::string_view kTabSwitcherClass = "OrvanePhoneTabSwitcher";

// A tab as the shell lists it: id, display title, presented.
using SwitcherItem = shell::runtime::CompactSwitcherItem;

struct SwitcherRow {
    std::string tab_id;
    std::string title;
    ostrel::winsys::Rect row;
    ostrel::winsys::Rect close;
    bool presented = false;
    friend bool operator==(const SwitcherRow&, const SwitcherRow&) = default;
};

struct SwitcherLayout {
    ostrel::winsys::Rect sheet;
    std::vector<SwitcherRow> rows;  // those that fit above the bottom margin
};

// The sheet and rows over a client area of width × height.
SwitcherLayout compact_switcher_layout(const std::vector<SwitcherItem>& items, std::int32_t width,
                                       std::int32_t height);

// The switcher's picture (width × height, premultiplied): a translucent scrim
// above the sheet, the sheet with rounded top corners, the title and the rows.
ostrel::winsys::Image render_compact_switcher(const SwitcherLayout& layout, std::int32_t width, std::int32_t height,
                                              const chrome::ChromePalette& palette);

// Closes the owner's switcher when one is open, else opens one over it.
void toggle_compact_tab_switcher(std::vector<SwitcherItem> items, WindowHandle owner);
std::optional<WindowHandle> compact_tab_switcher_of(WindowHandle owner);
void remove_compact_tab_switcher(WindowHandle owner);

}  // namespace orvane::windows
