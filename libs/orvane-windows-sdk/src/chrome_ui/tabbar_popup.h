#pragma once
// The collapsed sidebar's tab-bar popup window: one per host window, opened
// after the double-click time while the pointer rests on a collapsed entry
// (at once while another hover popup shows), closed when the pointer leaves
// the entry, the popup and the gap between them, or on a click in it. A click
// on a page of a panel popup emits "tabbar.click" for the host.
//
// Rectangles are screen pixels.
//
// Threads: the host window's thread; the shown and the pending popup are
// records of the host's HostWindow (host/window_host.h).
#include <cstdint>
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input.h"
#include "orvane/windows/chrome/tabbar_popup.h"

namespace orvane::windows {

inline constexpr std::string_view kTabbarPopupClass = "OrvaneSidebarTabbarPopup";
inline constexpr std::uintptr_t kTabbarPopupOpenTimer = 23070;   // on the host
inline constexpr std::uintptr_t kTabbarPopupHoverTimer = 23064;  // on the popup
inline constexpr std::uint32_t kTabbarPopupHoverMs = 80;

struct TabbarPopupState {
    chrome::TabbarPopupContent content;
    ostrel::winsys::Hwnd popup = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Hwnd host = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Rect anchor;
    ostrel::winsys::Rect rect;
    bool by_hover = false;
};

// Schedules the popup for after the open delay (see the file comment).
void open_tabbar_popup_later(ostrel::winsys::Hwnd host, const ostrel::winsys::Rect& popup,
                             const ostrel::winsys::Rect& anchor, chrome::TabbarPopupContent content);
// Opens or updates the host's popup now; nothing when the same content already
// shows at the same rectangles.
void open_tabbar_popup(ostrel::winsys::Hwnd host, const ostrel::winsys::Rect& popup,
                       const ostrel::winsys::Rect& anchor, chrome::TabbarPopupContent content, bool by_hover);
void cancel_tabbar_popup_open(ostrel::winsys::Hwnd host);
void close_tabbar_popup(ostrel::winsys::Hwnd host);
// Closes the popup unless the pointer is on the anchor, the popup or the gap between.
void check_tabbar_popup_hover(ostrel::winsys::Hwnd host);

std::optional<TabbarPopupState> tabbar_popup_of(ostrel::winsys::Hwnd host);
bool tabbar_popup_pending(ostrel::winsys::Hwnd host);
// Whether the host shows a panel popup (the peek does not open over one).
bool tabbar_panel_popup_shown(ostrel::winsys::Hwnd host);

// The open delay: the double-click time, 500 ms when that is 0.
std::uint32_t tabbar_popup_open_delay();
// Whether the screen point is on the anchor, the popup or the gap between them.
bool tabbar_popup_keeps_open(const ostrel::winsys::Rect& anchor, const ostrel::winsys::Rect& popup,
                             ostrel::winsys::Point p);

// The hover pass over a collapsed side sidebar (client point): an entry of the
// column schedules its popup (the group with pages: the panel, 220 wide; any
// other tile: a label with its title); elsewhere a pending open is cancelled
// (an open popup closes by its own hover check); without a collapsed sidebar
// the popup closes. True when the point is on an entry.
bool track_collapsed_sidebar_popup(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);

}  // namespace orvane::windows
