#include "orvane/windows/chrome/toolbar_painting.h"

#include "orvane/base/text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

// Hover highlight, then the glyph centred at `size`.
void glyph_button(Canvas& canvas, const Rect& r, std::int32_t radius, std::optional<Point> hover, ChromeGlyph kind,
                  std::uint32_t size, std::uint32_t rgb) {
    paint_hover_background(canvas, r, radius, hover);
    draw_chrome_glyph(canvas, r, kind, rgb, size);
}

}  // namespace

void paint_caption_buttons(Canvas& canvas, const Rect& client, const ChromePalette& palette, std::uint8_t hover,
                           std::uint8_t pressed, bool zoomed) {
    static constexpr const char* kGlyphs[] = {"\uE921", "\uE922", "\uE8BB"};
    const auto rects = caption_button_rects(client);
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
        const auto look = caption_button_look(kind, hover, pressed, palette.window_background);
        if (look.fill) fill_rect_solid(canvas, rects[kind], *look.fill);
        const char* glyph = (kind == 1 && zoomed) ? "\uE923" : kGlyphs[kind];
        draw_icon_font_text(canvas, glyph, rects[kind], look.white_glyph ? 0xFFFFFFu : palette.icon_foreground);
    }
}

void paint_navigation_bar(Canvas& canvas, const Rect& bar, std::int32_t first_x, const NavBarState& s,
                          std::optional<Point> hover) {
    fill_rect_solid(canvas, bar, s.background);
    const auto buttons = navigation_bar_buttons(bar, first_x, s);
    for (const auto& b : buttons) {
        const Rect box{b.rect.left, b.rect.top, b.rect.left + 22, b.rect.bottom};
        if (hover && b.rect.contains(*hover)) {
            // Centred on the box even where it reaches past it (center_square would not).
            const std::int32_t cx = box.left + box.width() / 2, cy = box.top + box.height() / 2;
            fill_rounded_rect(canvas, Rect{cx - 13, cy - 13, cx + 13, cy + 13}, 5, hover_fill_argb());
        }
        draw_chrome_glyph(canvas, box, static_cast<ChromeGlyph>(b.glyph), s.foreground, 22);
    }
    if (base::is_blank(s.title)) return;
    const std::int32_t w = buttons.empty() ? 0 : buttons.back().rect.right - bar.left;
    draw_chrome_text(canvas, s.title, Rect{bar.left + 8 + w, bar.top, bar.right - 8 - w, bar.bottom}, s.foreground,
                     winsys::TEXT_CENTER);
}

void paint_browser_toolbar(Canvas& canvas, const BrowserToolbarLayout& l, const BrowserToolbarState& s,
                           const ChromePalette& p, std::optional<Point> hover) {
    fill_rect_solid(canvas, l.band, p.surface_background);
    if (l.pill) {
        const Rect& pill = *l.pill;
        const std::int32_t radius = pill.height() / 2;
        fill_rounded_rect(canvas, pill, radius, 0xFF000000u | p.control_background);
        canvas.stroke_rounded_rect(winsys::RectF::from(pill), winsys::CornerRadii::all(radius),
                                   winsys::Color::rgb(p.separator), 1.0);
        const std::int32_t text_right = l.reload_in_pill ? l.reload_in_pill->left - 4 : pill.right - 8;
        const bool empty = base::is_blank(s.url);
        draw_chrome_text(canvas, empty ? chrome_builtin_text(14) : s.url,
                         Rect{pill.left + 12, pill.top, std::max(text_right, pill.left + 12), pill.bottom},
                         empty ? p.muted_foreground : p.foreground);
        if (l.reload_in_pill)
            glyph_button(canvas, *l.reload_in_pill, l.reload_in_pill->height() / 2, hover, ChromeGlyph::BrowserRefresh,
                         14, p.muted_foreground);
    }
    const auto nav = [&](const Rect& r, bool enabled, ChromeGlyph kind) {
        if (enabled) glyph_button(canvas, r, 5, hover, kind, 18, p.icon_foreground);
        else draw_chrome_glyph(canvas, r, kind, p.muted_foreground, 18);
    };
    nav(l.back, s.can_go_back, ChromeGlyph::Back);
    nav(l.forward, s.can_go_forward, ChromeGlyph::Forward);
    if (l.reload) glyph_button(canvas, *l.reload, 5, hover, ChromeGlyph::BrowserRefresh, 18, p.icon_foreground);
    if (l.new_tab) {
        paint_hover_background(canvas, *l.new_tab, 5, hover);
        draw_icon_font_text(canvas, "\uE710", *l.new_tab, p.icon_foreground);
    }
    glyph_button(canvas, l.tabs, 5, hover, ChromeGlyph::BrowserTabs, 20, p.icon_foreground);
    draw_chrome_text(canvas, tab_count_label(s.tab_count), center_square(l.tabs, 20), p.foreground,
                     winsys::TEXT_CENTER);
    if (l.close) glyph_button(canvas, *l.close, 5, hover, ChromeGlyph::CloseX, 16, p.icon_foreground);
}

}  // namespace orvane::windows::chrome
