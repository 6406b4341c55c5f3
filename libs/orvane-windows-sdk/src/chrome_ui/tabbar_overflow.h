#pragma once
// The tab-bar overflow sheet window: a layered popup over the host's whole
// client area, opened when the bottom tab bar's more cell is clicked. Its
// panel slides up for 160 ms (clicks are ignored meanwhile); a click on a
// page emits "tabbar.click" and closes the sheet, a click beside the panel
// closes it, and the tab bar under the sheet stays clickable (a second click
// on the more cell of the same group closes the sheet).
//
// Threads: the host window's thread (the shell runtime posts the request
// there); an open sheet is a record of the host's HostWindow, read by copy.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/tabbar_overflow.h"

namespace orvane::windows {

class HostWindow;

inline constexpr std::string_view kTabbarOverflowClass = "OrvaneTabbarOverflow";
inline constexpr std::string_view kTabbarOverflowTarget = "orvane_windows_sdk::window_host::tabbar_overflow";
inline constexpr std::uintptr_t kOverflowAnimationTimer = 23066;
inline constexpr std::uint32_t kOverflowAnimationMs = 16;

struct OverflowSheetState {
    chrome::SidebarModel model;
    chrome::OverflowGeometry geometry;
    std::chrono::steady_clock::time_point started{};
    ostrel::winsys::Hwnd sheet = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Hwnd host = ostrel::winsys::Hwnd::Null;
    std::int32_t corner_radius = 0;                    // 0 when the sheet opens
    std::optional<ostrel::winsys::Size> placed_size;  // used when the sheet is re-placed
};

// Opens the sheet over `host` for the model's overflow pages, or closes the
// host's sheet when it shows the same group.
void open_overflow_sheet(ostrel::winsys::Hwnd host, chrome::SidebarModel model);
void close_overflow_sheet(ostrel::winsys::Hwnd host);
std::optional<OverflowSheetState> overflow_sheet_of(ostrel::winsys::Hwnd host);
std::optional<OverflowSheetState> overflow_sheet_of(HostWindow& host);  // from the layout pass
// Replaces the corner radius and re-placing size of the host's sheet.
void set_overflow_sheet_shape(ostrel::winsys::Hwnd host, std::int32_t corner_radius,
                              std::optional<ostrel::winsys::Size> size);

// The tab bar's top in the host's client area: the chrome layout's bottom bar
// when the host's chrome shows one, else the client height less the model's extent.
std::int32_t overflow_tab_bar_top(ostrel::winsys::Hwnd host, const chrome::SidebarModel& model,
                                  std::int32_t client_height);

}  // namespace orvane::windows
