/*
 * Sizes, paints and hit-tests a popup that shows either a short text label or a panel listing tab
 * pages. For the panel, the sidebar's own painting and entry layout are reused on a stripped copy
 * of the model, with the list rectangle shifted up so that the pages land near the top of the
 * popup. Painting and hit testing build that copy and rectangle through the same helpers, which
 * keeps clicks in line with the picture. The rounded shape is cut into the alpha channel at the
 * very end.
 */
#include "orvane/windows/chrome/tabbar_popup.h"

#include <algorithm>
#include <cmath>

#include <ostrel/winsys/canvas.h>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_painting.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

std::int32_t popup_px(std::int32_t logical) { return scale_by_dpi(logical); }

// Both the panel height and the list position count this band, so an untitled popup closes up
// without a gap.
std::int32_t popup_title_band(const SidebarModel& model) { return model.title.empty() ? 0 : popup_px(22); }

bool popup_rows_equal(const std::vector<SidebarRow>& a, const std::vector<SidebarRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!rows_equal(a[i], b[i])) return false;
    return true;
}

// A 1-pixel border along the rounded outline (the canvas puts the line on
// the half-pixel grid).
void popup_border(winsys::Canvas& canvas, std::int32_t width, std::int32_t height, std::int32_t radius,
                  std::uint32_t rgb) {
    canvas.stroke_rounded_rect({0.0, 0.0, double(width), double(height)},
                               winsys::CornerRadii::all(double(radius)), winsys::Color::rgb(rgb), 1.0);
}

}  // namespace

// Compares the fields by reference through std::tie, with rows and header actions handled by their
// own comparisons. A field added to SidebarModel has to be listed here too, or a change in it goes
// unnoticed.
bool sidebar_models_equal(const SidebarModel& a, const SidebarModel& b) {
    const auto scalars = [](const SidebarModel& m) {
        return std::tie(m.title, m.icon, m.group_id, m.main_tab_id, m.tab_entries, m.rows_above_group, m.footer_scroll,
                        m.extent, m.tab_text_color, m.tab_selected_color, m.tab_background_color, m.tab_border_color,
                        m.selected_tab_index, m.tab_more_index, m.footer_height, m.list_scroll, m.enabled,
                        m.group_selected, m.group_closable, m.tab_card, m.immersive, m.collapsed, m.auto_collapsed,
                        m.peek_on_toggle, m.disclosure_hidden, m.group_collapsed, m.show_add, m.edge);
    };
    return scalars(a) == scalars(b) && popup_rows_equal(a.rows, b.rows) &&
           header_actions_equal(a.header_actions, b.header_actions);
}

// Contents of different kinds are never equal. The std::get below relies on a holding a panel once
// the label case has been ruled out.
bool tabbar_popup_content_equal(const TabbarPopupContent& a, const TabbarPopupContent& b) {
    if (const auto* la = std::get_if<TabbarPopupLabel>(&a)) {
        const auto* lb = std::get_if<TabbarPopupLabel>(&b);
        return lb && *la == *lb;
    }
    const auto* pb = std::get_if<TabbarPopupPanel>(&b);
    return pb && sidebar_models_equal(std::get<TabbarPopupPanel>(a).model, pb->model);
}

// The width is the text plus padding, held between 72 and the room from left to right less 6 on
// both sides, itself at most 480. At scale 1, text measuring 80 gives 80 + 24 + 4 = 108.
winsys::Size tabbar_popup_label_size(std::string_view text, std::int32_t left, std::int32_t right) {
    std::int64_t measured = text_width(text);
    // When measuring yields nothing, the width is estimated from the UTF-8 text: 8 for an ASCII
    // character and 16 for others, with the lead byte telling how many bytes to skip. A stray
    // continuation byte advances by one, so the loop always ends.
    if (measured < 1) {
        measured = 0;
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            measured += popup_px(lead < 0x80 ? 8 : 16);
            i += length;
        }
    }
    // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow.
    const std::int64_t room = std::clamp<std::int64_t>(std::int64_t{right} - left - 2 * popup_px(6), popup_px(72),
                                                       popup_px(480));
    const std::int64_t width =
        std::clamp<std::int64_t>(measured + 2 * popup_px(12) + popup_px(4), popup_px(72), std::max<std::int64_t>(room, popup_px(72)));
    return {static_cast<std::int32_t>(width), popup_px(32)};
}

// Reserves one page row even when there are no tabs. At scale 1, a titled panel with three pages
// is 16 + 22 + 84 = 122 high.
winsys::Size tabbar_popup_panel_size(const SidebarModel& model) {
    const auto pages = static_cast<std::int32_t>(std::max<std::size_t>(model.tab_entries.size(), 1));
    return {popup_px(220), 2 * popup_px(8) + popup_title_band(model) + popup_px(28) * pages};
}

// Keeps the title and tab entries but removes whatever else would share the list with them. The
// panel size is therefore the same for the copy as for the source model.
SidebarModel tabbar_popup_panel_model(const SidebarModel& model, std::int32_t width) {
    SidebarModel m = model;
    m.extent = width;
    m.rows.clear();
    m.header_actions.clear();
    m.rows_above_group = 0;
    m.list_scroll = 0;
    m.collapsed = m.auto_collapsed = m.group_collapsed = m.show_add = false;
    return m;
}

winsys::Rect tabbar_popup_list_rect(const SidebarModel& model, std::int32_t width, std::int32_t height) {
    // The list's group row would start 32 below its top, the pages 36 + 1 below that.
    const std::int32_t top = popup_px(8) + popup_title_band(model) - (popup_px(32) + popup_px(36) + popup_px(1));
    return normalised_rect({0, top, width, height});
}

// Takes coordinates relative to the popup and assumes the width that tabbar_popup_panel_size
// returns. The result is the entry's own index, which need not equal its position in the list.
std::optional<std::uint64_t> tabbar_popup_page_at(const SidebarModel& model, std::int32_t x, std::int32_t y) {
    const SidebarModel m = tabbar_popup_panel_model(model, popup_px(220));
    const winsys::Size size = tabbar_popup_panel_size(m);
    const winsys::Rect list = tabbar_popup_list_rect(m, size.width, size.height);
    for (std::size_t i = 0; i < m.tab_entries.size(); ++i)
        if (rect_contains_point(tab_entry_rect(list, m, i, 0), x, y)) return m.tab_entries[i].index;
    return std::nullopt;
}

winsys::Image render_tabbar_popup(const TabbarPopupContent& content, std::int32_t width, std::int32_t height,
                                  const ChromePalette& palette) {
    if (width < 1 || height < 1) return {};
    winsys::Image image = winsys::Image::blank(width, height);
    if (image.empty()) return image;
    std::int32_t radius = 0;
    {
        winsys::Canvas canvas(image);
        fill_rect_solid(canvas, {0, 0, width, height}, palette.window_background);
        if (const auto* panel = std::get_if<TabbarPopupPanel>(&content)) {
            const SidebarModel m = tabbar_popup_panel_model(panel->model, width);
            const std::int32_t band = popup_title_band(m);
            if (band > 0)
                draw_chrome_text(canvas, m.title, normalised_rect({popup_px(8), popup_px(8), width - popup_px(8), popup_px(8) + band}),
                                 palette.muted_foreground);
            paint_sidebar_tab_entries(canvas, tabbar_popup_list_rect(m, width, height), m, palette, std::nullopt, 0);
            radius = popup_px(10);
        } else {
            const auto& label = std::get<TabbarPopupLabel>(content);
            draw_chrome_text(canvas, label.text, normalised_rect({popup_px(12), 0, width - popup_px(12), height}),
                             palette.foreground);
            radius = popup_px(6);
        }
        // Drawn after the content, so nothing covers the line, and before the mask, so the corners
        // fade the border as well. Both must use the same radius.
        popup_border(canvas, width, height, radius, palette.separator);
    }
    mask_rounded_corners(image, radius);
    return image;
}

// Measures from the pixel's centre to the circle's centre and fades over one pixel around the
// edge. With radius 10 and centre (10, 10), pixel (2, 3) is about 9.92 away and gets 0.58, pixel
// (0, 0) gets 0 and pixel (3, 3) gets 1.
double corner_coverage(double radius, double cx, double cy, std::int32_t x, std::int32_t y) {
    const double dx = double(x) + 0.5 - cx;
    const double dy = double(y) + 0.5 - cy;
    return std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
}

void mask_rounded_corners(winsys::Image& image, std::int32_t radius) {
    const std::int32_t w = image.width, h = image.height;
    // At most half the shorter side, so the left and right or top and bottom corner squares never
    // overlap.
    const std::int32_t r = std::clamp(radius, 0, std::min(w, h) / 2);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            const bool left = x < r, right = x >= w - r, top = y < r, bottom = y >= h - r;
            if (!((left || right) && (top || bottom))) {
                // Outside the corner squares the pixel becomes fully opaque, whatever alpha the
                // drawing left there.
                p |= 0xFF000000u;
                continue;
            }
            const double cx = left ? r : double(w - r);
            const double cy = top ? r : double(h - r);
            const auto alpha = static_cast<std::uint32_t>(corner_coverage(r, cx, cy, x, y) * 255.0);
            if (alpha == 0) {
                p = 0;
                continue;
            }
            // Colours are scaled along with alpha, giving premultiplied pixels; adding 127 before
            // the division rounds to nearest.
            const auto channel = [&](int shift) { return (((p >> shift) & 0xFFu) * alpha + 127) / 255 << shift; };
            p = (alpha << 24) | channel(16) | channel(8) | channel(0);
        }
    }
}

}  // namespace orvane::windows::chrome
