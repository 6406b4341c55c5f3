/*
 * Lays out, animates and paints a sheet above the bottom tab bar holding the tabs from
 * tab_more_index onwards. overflow_geometry fixes the resting rectangles once; the progress value
 * then drives both the slide of the panel and the strength of the scrim. render_overflow_sheet
 * paints colours through a canvas and afterwards rebuilds the alpha of each pixel itself. Cells
 * refer to tabs by position in tab_entries, so painting and hit testing check that position
 * against the model they are given.
 */
#include "orvane/windows/chrome/tabbar_overflow.h"

#include <algorithm>
#include <cmath>

#include <ostrel/winsys/clock.h>

#include "orvane/app_context/app_context.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/sidebar_painting.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/tabbar_popup.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome {
namespace {

std::int32_t sheet_px(std::int32_t logical) { return scale_by_dpi(logical); }

// Alpha of a pixel by a rounded rectangle: 0 outside, the corner circle's
// coverage in the corner squares of side `radius`, else 1.
double sheet_rect_coverage(const winsys::Rect& r, std::int32_t radius, std::int32_t x, std::int32_t y) {
    if (!r.contains({x, y})) return 0.0;
    const bool left = x < r.left + radius, right = x >= r.right - radius;
    const bool top = y < r.top + radius, bottom = y >= r.bottom - radius;
    // Only pixels inside a corner square need the circle; along the straight edges coverage is
    // full.
    if (radius <= 0 || !((left || right) && (top || bottom))) return 1.0;
    const double cx = left ? double(r.left + radius) : double(r.right - radius);
    const double cy = top ? double(r.top + radius) : double(r.bottom - radius);
    return corner_coverage(radius, cx, cy, x, y);
}

// Replaces the pixel's old alpha and scales each colour channel by the new one. Division binds
// tighter than the shift, so a channel is scaled before it moves into place: 200 at alpha 128
// gives (25600 + 127) / 255 = 100.
std::uint32_t sheet_premultiplied(std::uint32_t pixel, std::uint32_t alpha) {
    const auto channel = [&](int shift) { return (((pixel >> shift) & 0xFFu) * alpha + 127) / 255 << shift; };
    return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

// The caller must make sure that c.entry is a valid position. Cell rectangles are at rest, so
// everything drawn here is moved down by shift.
void paint_overflow_cell(winsys::Canvas& canvas, const SidebarModel& m, const OverflowCell& c, std::int32_t shift,
                         std::uint32_t panel) {
    const SidebarTabEntry& entry = m.tab_entries[c.entry];
    // The selection is matched against the entry's own index, not its position in the list. The
    // sign test must come first, since a negative value would turn into a huge unsigned number.
    const bool selected = m.selected_tab_index >= 0 && entry.index == static_cast<std::uint64_t>(m.selected_tab_index);
    const std::uint32_t text = selected ? m.tab_selected_color : m.tab_text_color;
    const winsys::Rect icon = c.icon.offset(0, shift);
    if (selected) {
        const std::int32_t d = sheet_px(32);
        const double cx = (double(icon.left) + icon.right) / 2.0, cy = (double(icon.top) + icon.bottom) / 2.0;
        canvas.fill_ellipse({cx - d / 2.0, cy - d / 2.0, double(d), double(d)},
                            winsys::Color::rgb(mix_rgb(m.tab_selected_color, panel, 20)));
    }
    // A tab with no icon, or one whose icon cannot be drawn, gets a plain disc in the text colour.
    if (entry.icon.empty() || !draw_file_icon(canvas, std::filesystem::path(entry.icon), icon, sheet_px(24), false))
        canvas.fill_ellipse(winsys::RectF::from(icon), winsys::Color::rgb(text));
    paint_tab_marks(canvas, icon.top, icon.right, entry.badge, entry.red_dot);
    draw_chrome_text(canvas, entry.text.empty() ? entry.id : entry.text, c.label.offset(0, shift), text,
                     winsys::TEXT_CENTER);
}

}  // namespace

// Gives no geometry unless the bar is at the bottom, at least one tab overflows and the window has
// a size. After these checks there is at least one cell.
std::optional<OverflowGeometry> overflow_geometry(const SidebarModel& model, std::int32_t width, std::int32_t height,
                                                  std::int32_t tab_bar_top) {
    if (!is_bottom_bar(model) || model.tab_more_index < 0) return std::nullopt;
    const auto first = static_cast<std::size_t>(model.tab_more_index);
    if (first >= model.tab_entries.size() || width <= 0 || height <= 0) return std::nullopt;
    const auto overflow = static_cast<std::int32_t>(model.tab_entries.size() - first);
    const auto P = sheet_px;

    OverflowGeometry g;
    g.width = width;
    g.height = height;
    g.tab_bar_top = tab_bar_top;
    const std::int32_t limit = std::clamp(tab_bar_top, 0, height);
    const std::int32_t bottom = std::clamp(limit - P(8), 0, height);
    // Rounds up to whole rows: if there were 4 columns, 9 tabs would need (9 + 3) / 4 = 3 rows.
    const std::int32_t rows = (overflow + kOverflowColumns - 1) / kOverflowColumns;
    // The panel grows upwards from 8 above the tab bar. At scale 1, with the bar at 740 in a
    // height of 800 and two rows, bottom is 732 and top is 732 - 16 - 128 = 588.
    const std::int32_t top = std::max(0, bottom - 2 * P(8) - rows * P(64));
    const std::int32_t inset = std::min(width / 2, P(12));
    const std::int32_t right = std::max(inset, width - inset);
    g.panel = {inset, top, right, std::max(top, bottom)};

    const std::int32_t content_left = inset + P(8), content_right = right - P(8);
    const std::int32_t column = std::max(0, content_right - content_left) / kOverflowColumns;
    g.cells.reserve(static_cast<std::size_t>(overflow));
    for (std::int32_t i = 0; i < overflow; ++i) {
        const std::int32_t c = i % kOverflowColumns, q = i / kOverflowColumns;
        OverflowCell cell;
        const std::int32_t left = content_left + c * column;
        // The last column runs to the content edge and so absorbs the remainder of the integer
        // division. If 342 pixels held 4 columns, three would be 85 wide and the last 87.
        const std::int32_t cell_right = c < kOverflowColumns - 1 ? content_left + (c + 1) * column : content_right;
        const std::int32_t cell_top = top + P(8) + q * P(64);
        cell.cell = {left, cell_top, std::max(left, cell_right), std::max(cell_top, top + P(8) + (q + 1) * P(64))};
        const std::int32_t centre = (cell.cell.left + cell.cell.right) / 2;
        // Centres the 24 high icon in a band of 32 that starts 8 below the cell top. That band
        // matches the selection disc, which therefore ends at 40, just where the label begins.
        const std::int32_t icon_top = cell_top + (P(32) - P(24)) / 2 + P(8);
        cell.icon = {centre - P(12), icon_top, centre + P(12), icon_top + P(24)};
        const std::int32_t label_left = cell.cell.left + P(4);
        const std::int32_t label_top = cell.icon.bottom + P(4);
        cell.label = {label_left, label_top, std::max(label_left, cell.cell.right - P(4)),
                      std::max(label_top, cell.cell.bottom - P(2))};
        cell.entry = first + static_cast<std::size_t>(i);
        g.cells.push_back(cell);
    }
    return g;
}

// Runs from 0 to 1 and stays at 1 once the animation time has passed; a start time in the future
// yields 0.
float overflow_progress(std::chrono::steady_clock::time_point started) {
    const double elapsed = std::chrono::duration<double>(winsys::current_clock()->now() - started).count();
    return static_cast<float>(std::clamp(elapsed / kOverflowAnimationSeconds, 0.0, 1.0));
}

std::uint32_t overflow_scrim_alpha(float progress) {
    return static_cast<std::uint32_t>(std::lround(double(kOverflowScrimAlpha) * std::clamp(double(progress), 0.0, 1.0)));
}

// The squared remainder makes the panel start fast and settle gently. A panel 144 high is 144
// pixels down at progress 0, 36 at 0.5 and in place at 1.
std::int32_t overflow_slide_offset(const OverflowGeometry& geometry, float progress) {
    const double rest = 1.0 - std::clamp(double(progress), 0.0, 1.0);
    return static_cast<std::int32_t>(std::lround(double(geometry.panel.height()) * rest * rest));
}

// The model's own colour wins unless it is 0, which counts as unset, or the model is immersive.
// Next comes the window background of the installed theme for the current light or dark mode, then
// the palette.
std::uint32_t overflow_panel_color(const SidebarModel& model, const ChromePalette& palette) {
    if (model.tab_background_color != 0 && !model.immersive) return model.tab_background_color;
    if (const auto* config = app_context::installed_app_config(); config && config->theme) {
        const auto& mode = chrome_is_dark() ? config->theme->dark : config->theme->light;
        if (mode && mode->window_background_color) return *mode->window_background_color;
    }
    return palette.surface_background;
}

void fill_rounded_rect_corners(winsys::Canvas& canvas, const winsys::Rect& rect, const CornerRadiusSet& radii,
                               std::uint32_t rgb) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const std::int32_t limit = std::min(rect.height() / 2, rect.width() / 2);
    CornerRadiusSet r{};
    // Limits each radius to half the shorter side, so that neighbouring corners cannot overlap;
    // negative radii become 0.
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::clamp(radii[i], 0, limit);
    if (r == CornerRadiusSet{}) {
        fill_rect_solid(canvas, rect, rgb);
        return;
    }
    canvas.fill_rounded_rect(winsys::RectF::from(rect), {double(r[0]), double(r[1]), double(r[2]), double(r[3])},
                             winsys::Color::rgb(rgb));
}

winsys::Image render_overflow_sheet(const SidebarModel& model, const OverflowGeometry& g, float progress,
                                    std::int32_t corner_radius, const ChromePalette& palette) {
    if (g.width < 1 || g.height < 1) return {};
    winsys::Image image = winsys::Image::blank(g.width, g.height);
    if (image.empty()) return image;
    const std::int32_t shift = overflow_slide_offset(g, progress);
    const winsys::Rect panel = g.panel.offset(0, shift);
    const std::uint32_t colour = overflow_panel_color(model, palette);
    {
        winsys::Canvas canvas(image);
        const std::int32_t r = sheet_px(16);
        fill_rounded_rect_corners(canvas, panel, {r, r, r, r}, colour);
        for (const OverflowCell& cell : g.cells)
            if (cell.entry < model.tab_entries.size()) paint_overflow_cell(canvas, model, cell, shift, colour);
    }
    // Has to follow the same limits as fill_rounded_rect_corners, or the alpha edge would not line
    // up with the painted corners.
    const std::int32_t panel_radius = std::max(0, std::min({panel.height() / 2, panel.width() / 2, sheet_px(16)}));
    const std::int32_t sheet_radius = std::clamp(corner_radius, 0, std::min(g.width, g.height) / 2);
    const winsys::Rect sheet{0, 0, g.width, g.height};
    const double scrim = overflow_scrim_alpha(progress);
    for (std::int32_t y = 0; y < g.height; ++y) {
        for (std::int32_t x = 0; x < g.width; ++x) {
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(g.width) + std::size_t(x)];
            // Everything from the tab bar down is made transparent, so the sliding panel seems to
            // rise from behind the bar.
            if (y >= g.tab_bar_top) {
                p = 0;
                continue;
            }
            const double a = sheet_rect_coverage(panel, panel_radius, x, y);
            // Full coverage gives 255 and none gives the scrim alone. With a scrim of 100, a
            // corner pixel half covered gets 0.5 * 155 + 100 = 177.5.
            double alpha = a * (255.0 - scrim) + scrim;
            if (sheet_radius > 0) alpha *= sheet_rect_coverage(sheet, sheet_radius, x, y);
            p = sheet_premultiplied(p, static_cast<std::uint32_t>(std::lround(std::clamp(alpha, 0.0, 255.0))));
        }
    }
    return image;
}

// Tests the resting rectangles without the slide offset, so a hit during the animation refers to
// where the cell will end up.
std::optional<OverflowCell> overflow_cell_at(const SidebarModel& model, const OverflowGeometry& geometry,
                                             std::int32_t x, std::int32_t y) {
    for (const OverflowCell& cell : geometry.cells)
        if (rect_contains_point(cell.cell, x, y)) {
            if (cell.entry < model.tab_entries.size()) return cell;
        }
    return std::nullopt;
}

}  // namespace orvane::windows::chrome
