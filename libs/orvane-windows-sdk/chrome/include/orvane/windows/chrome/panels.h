#pragma once
// The panels of a host window as the chrome draws and hit-tests them: aside
// panels with surface tabs (tab strip, navigation buttons, maximize toggle,
// collapse button), browser panels (navigation buttons, title pill, close
// button) and native panels (painted here, hit-tested by the window host).
//
// Rectangles are device pixels in client coordinates; logical lengths are
// scaled with scale_by_dpi at the calling thread's DPI scope.
//
// Threads: the window's thread. The panel-tab registry, the panel-id set and
// the aside navigation state are each read under their own lock, one read at
// a time, before anything is drawn.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome {

inline constexpr std::string_view kAsidePanelId = "ov.aside-panel";

// No native state, and a browser webtag or registry tabs.
bool has_tab_header(const ChromePanel& panel);
// The aside panel whose first active tab shows a web page.
bool aside_shows_browser(const ChromePanel& panel);
// The panel's registry tabs; none for a native panel.
std::vector<AsideTab> panel_tabs(const ChromePanel& panel);

// H: the header, or an empty rectangle at 0, 0.
Rect panel_header_rect(const ChromePanel& panel);
// 28 × 28, 8 inside the header's right, vertically centred: the aside
// panel's collapse button, the browser panel's close button.
Rect panel_close_button_rect(const ChromePanel& panel);
// Left of the close button; none for a maximized panel outside the panel-id set.
std::optional<Rect> panel_maximize_button_rect(const ChromePanel& panel);

struct PanelNavButton {
    std::string_view event;
    Rect rect;
};
// Back, forward, reload of a browser panel header.
std::array<PanelNavButton, 3> nav_buttons_rects(const ChromePanel& panel);
// The same squares named with the aside panel's events.
std::array<PanelNavButton, 3> aside_nav_buttons(const ChromePanel& panel);
Rect browser_title_rect(const ChromePanel& panel);

// ---- the mini-app page shown in a panel --------------------------------------------
// The page chrome the shell runtime registers for the panel id (the host
// contract's panel header and panel tabs), placed below H: the tab bar (28)
// first, then the page header (38).

struct PanelPageHeader {
    Rect rect;
    NavBarState state;  // title, colours and the back, home and refresh flags
};
std::optional<PanelPageHeader> panel_page_header(const ChromePanel& panel);
// Back, home and refresh for the flags set, 44 device pixels wide each from
// the header's left + 8, full height.
std::vector<PanelNavButton> panel_header_items(const Rect& header, const NavBarState& state);

struct PanelTabBarItem {
    std::int64_t index = 0;
    std::string title;
};
struct PanelPageTabBar {
    Rect rect;
    std::vector<PanelTabBarItem> items;
    std::int64_t selected = -1;
    std::optional<std::uint32_t> selected_color;  // 0xRRGGBB; accent without one
    std::optional<std::uint32_t> text_color;      // muted_foreground without one
};
std::optional<PanelPageTabBar> panel_page_tabbar(const ChromePanel& panel);
// Item rectangles from the bar's left + 4, each its text width + 2 × 8; none
// when the bar is narrower than 240 or the items do not fit before right − 4.
std::optional<std::vector<Rect>> panel_tabbar_items(const Rect& bar, const std::vector<PanelTabBarItem>& items);

struct TabStripLayout {
    std::vector<std::optional<Rect>> slots;  // one per tab; none when hidden
    std::vector<std::size_t> hidden;         // ascending
    std::optional<Rect> overflow;
    friend bool operator==(const TabStripLayout&, const TabStripLayout&) = default;
};
TabStripLayout layout_tab_strip(const ChromePanel& panel, const std::vector<AsideTab>& tabs);

struct TabItemLayout {
    Rect icon;
    std::optional<Rect> title;
    std::optional<Rect> menu;
    std::optional<Rect> close;
    friend bool operator==(const TabItemLayout&, const TabItemLayout&) = default;
};
TabItemLayout layout_tab_item(const Rect& tab, bool active, bool only_tab, bool hovered);

// The panels from the last to the first; the first answer other than Miss
// decides. Native panels are left to the window host (Miss here).
FrameHit panels_hit(const std::vector<ChromePanel>& panels, std::int32_t x, std::int32_t y);
// What a native pane answers when its own hit test does not claim the point.
FrameHit native_pane_hit(const ChromePanel& panel);
// The window host's own hit test of a native panel (its header's tabs and
// buttons); Miss where it claims nothing. Installed once at start-up.
using NativePanelHitTest = std::function<FrameHit(const ChromePanel&, std::int32_t, std::int32_t)>;
void install_native_panel_hit_test(NativePanelHitTest test);
// The installed test's answer, else native_pane_hit.
FrameHit native_panel_answer(const ChromePanel& panel, std::int32_t x, std::int32_t y);

// Where the window host lays out a native panel's header.
struct NativePanelTabBox {
    std::string id;
    Rect rect;
    Rect text;
    std::optional<Rect> close;
    bool active = false;
};
struct NativePanelLayout {
    std::int32_t header_bottom = 0;
    std::vector<NativePanelTabBox> tabs;
    std::optional<Rect> new_tab;
    std::optional<Rect> maximize;
};
using NativePanelLayoutFn = std::function<std::optional<NativePanelLayout>(const ChromePanel&)>;
// Installed once at start-up by the window host; without it a native panel's
// header is its `header` and shows its title only.
void install_native_panel_layout(NativePanelLayoutFn layout);

// Cards, backdrops and headers of the panels, then native panels without
// their maximized flag; nothing without a panel list.
void paint_panels(::ostrel::winsys::Canvas& canvas, const ChromeFrame& frame, const ChromeModel& model,
                  const ChromePalette& palette);
// A native panel's frame, header and title or tabs, in fixed colours.
void paint_native_panel(::ostrel::winsys::Canvas& canvas, const ChromePanel& panel);
// What paint_chrome_frame runs for the panels.
PanelPainters panel_painters();

}  // namespace orvane::windows::chrome
