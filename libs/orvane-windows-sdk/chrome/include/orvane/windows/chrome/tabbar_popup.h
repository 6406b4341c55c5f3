#pragma once
// The collapsed sidebar's tab-bar popup as the chrome draws and hit-tests it:
// either a label naming the hovered entry, or a panel listing the main
// workspace's tab-bar pages under its title, drawn like the expanded sidebar.
// The window host owns the popup window (its state, timers and input).
//
// Lengths are logical pixels scaled at the calling thread's DPI scale;
// results and rectangles are device pixels in the popup's own coordinates.
//
// Threads: pure functions of their arguments and the thread's DPI scale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome {

struct TabbarPopupLabel {
    std::string text;
    friend bool operator==(const TabbarPopupLabel&, const TabbarPopupLabel&) = default;
};
struct TabbarPopupPanel {
    SidebarModel model;
};
using TabbarPopupContent = std::variant<TabbarPopupLabel, TabbarPopupPanel>;

// Every field of the two models compared (rows as rows_equal does).
bool sidebar_models_equal(const SidebarModel& a, const SidebarModel& b);
// Labels with equal texts, or panels with equal models.
bool tabbar_popup_content_equal(const TabbarPopupContent& a, const TabbarPopupContent& b);

// Width and height of a label for `text` with the room between `left` and
// `right` (device pixels): 32 high, 72 .. 480 wide and never wider than the room.
::ostrel::winsys::Size tabbar_popup_label_size(std::string_view text, std::int32_t left, std::int32_t right);
// 220 wide; 2 × 8 + the title band (22 with a title) + 28 per page (at least one).
::ostrel::winsys::Size tabbar_popup_panel_size(const SidebarModel& model);

// The panel's model as it is painted and hit: `width` as its extent, no rows
// or header actions, nothing scrolled, collapsed or hidden.
SidebarModel tabbar_popup_panel_model(const SidebarModel& model, std::int32_t width);
// The list rectangle the page rows are laid out in: the first row sits right
// under the title band.
::ostrel::winsys::Rect tabbar_popup_list_rect(const SidebarModel& model, std::int32_t width, std::int32_t height);
// The `index` of the page whose row holds the point; none on the title band,
// the margins or beside the rows.
std::optional<std::uint64_t> tabbar_popup_page_at(const SidebarModel& model, std::int32_t x, std::int32_t y);

// The popup's premultiplied pixels at that size: background, title and pages
// or the label, the 1-pixel border and the rounded corners. Empty below 1 × 1.
::ostrel::winsys::Image render_tabbar_popup(const TabbarPopupContent& content, std::int32_t width,
                                            std::int32_t height, const ChromePalette& palette);

// Coverage of a pixel centre by the corner circle of radius `radius` whose
// centre is (cx, cy): clamp(r − distance + 0.5, 0, 1).
double corner_coverage(double radius, double cx, double cy, std::int32_t x, std::int32_t y);
// Makes the pixels outside the four corner squares of side `radius` opaque and
// those inside them the circle's coverage, premultiplied ((a × c + 127) / 255).
void mask_rounded_corners(::ostrel::winsys::Image& image, std::int32_t radius);

}  // namespace orvane::windows::chrome
