#pragma once
// The process-wide state the chrome's panels read: the aside tabs of a panel
// (the host contract's panel entries), the panel-id set, the collapsed
// panels, the aside web view's navigation state, and two per-window maps the
// shell runtime reads or writes: the sidebar row anchors and the inline
// rename editor.
//
// Threads: any thread; each registry has its own lock, held for one read or
// update.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ostrel/winsys/types.h>

namespace orvane::windows::chrome {

// Webtags and content keys of browser surfaces begin with this.
inline constexpr std::string_view kBrowserWebtagPrefix = "app.orvane.browser:";

// One tab of a panel. In the host contract's panel entries its two flags are
// bit 0 (active) and bit 1 (is_browser) of the entry's flags.
struct AsideTab {
    std::string surface_id;
    std::string title;
    bool active = false;
    bool is_browser = false;  // the tab's surface shows a web page
    friend bool operator==(const AsideTab&, const AsideTab&) = default;
};
inline constexpr std::uint16_t kAsideTabActive = 1;
inline constexpr std::uint16_t kAsideTabBrowser = 2;

// A copy of the panel's tabs; empty for an unknown id.
std::vector<AsideTab> aside_tabs(std::string_view panel_id);
bool panel_id_set_contains(std::string_view panel_id);
// (panel id, edge) of every collapsed panel.
std::vector<std::pair<std::string, std::uint8_t>> collapsed_panels();

// Written when the aside web view navigates. An absent `can_go_back` enables
// both buttons.
struct AsideNavigationState {
    std::optional<bool> can_go_back;
    bool can_go_forward = false;
    friend bool operator==(const AsideNavigationState&, const AsideNavigationState&) = default;
};
void set_aside_navigation_state(AsideNavigationState state);
AsideNavigationState aside_navigation_state();

// Sidebar row anchors per window (row key or main tab id to its rectangle).
using SidebarAnchors = std::map<std::string, ::ostrel::winsys::Rect, std::less<>>;
void set_sidebar_anchors(::ostrel::winsys::Hwnd window, SidebarAnchors anchors);
void remove_sidebar_anchors(::ostrel::winsys::Hwnd window);
std::optional<SidebarAnchors> sidebar_anchors(::ostrel::winsys::Hwnd window);

// The inline rename editor the shell runtime shows in a window.
void set_inline_rename_editor(::ostrel::winsys::Hwnd window, std::optional<::ostrel::winsys::Rect> rect);
std::optional<::ostrel::winsys::Rect> inline_rename_editor(::ostrel::winsys::Hwnd window);

}  // namespace orvane::windows::chrome
