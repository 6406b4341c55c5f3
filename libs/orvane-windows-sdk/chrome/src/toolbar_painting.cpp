/*
 * Paints the caption buttons, the navigation bar, the browser and compact toolbars and the restore
 * chips onto a Canvas. Positions come from a layout passed in or from the functions that hit
 * testing also calls, so what is drawn lines up with what can be clicked. Nothing is kept between
 * calls: state, palette and pointer position arrive as arguments, and an empty hover means no
 * highlight. Later drawing covers earlier drawing, so each part goes from background to highlight
 * to glyph or text.
 */
#include "orvane/windows/chrome/toolbar_painting.h"

#include "orvane/base/text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/sidebar_painting.h"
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
    // Indexed by button kind, in the left-to-right order of caption_button_rects;
    // caption_button_look treats kind 2 as the close button.
    static constexpr const char* kGlyphs[] = {"\uE921", "\uE922", "\uE8BB"};
    const auto rects = caption_button_rects(client);
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
        const auto look = caption_button_look(kind, hover, pressed, palette.window_background);
        // A button at rest has no fill, so whatever was painted behind it stays visible.
        if (look.fill) fill_rect_solid(canvas, rects[kind], *look.fill);
        // Only the middle button changes with the window state: a zoomed window swaps its glyph.
        const char* glyph = (kind == 1 && zoomed) ? "\uE923" : kGlyphs[kind];
        draw_icon_font_text(canvas, glyph, rects[kind], look.white_glyph ? 0xFFFFFFu : palette.icon_foreground);
    }
}

// Without an elevation the bar is a flat rectangle. With one, it gets rounded corners where it
// touches the reference rectangle's corners, and a separator along its bottom.
void paint_navigation_bar(Canvas& canvas, const Rect& bar, std::int32_t first_x, const NavBarState& s,
                          std::optional<Point> hover, const std::optional<NavBarElevation>& elevation) {
    if (!elevation) {
        fill_rect_solid(canvas, bar, s.background);
    } else if (bar.width() > 0 && bar.height() > 0) {
        const Rect& ref = elevation->reference;
        // A bar corner is rounded only where it coincides with a corner of the reference. With a
        // reference of 0,0 to 800,600 and a bar of 0,0 to 800,40, the two top corners are rounded
        // and the bottom ones stay square, as 40 is neither 0 nor 600.
        const auto meets = [&](Point corner) {
            return (corner.x == ref.left || corner.x == ref.right) && (corner.y == ref.top || corner.y == ref.bottom);
        };
        const double r = scale_by_dpi(10);
        const winsys::CornerRadii radii{meets({bar.left, bar.top}) ? r : 0, meets({bar.right, bar.top}) ? r : 0,
                                        meets({bar.right, bar.bottom}) ? r : 0,
                                        meets({bar.left, bar.bottom}) ? r : 0};
        canvas.fill_rounded_rect(winsys::RectF::from(bar), radii, winsys::Color::rgb(s.background));
        // The separator takes the bar's last pixel row and is drawn after the fill, which would
        // otherwise cover it.
        fill_rect_solid(canvas, Rect{bar.left, bar.bottom - 1, bar.right, bar.bottom}, elevation->separator);
    }
    const auto buttons = navigation_bar_buttons(bar, first_x, s);
    for (const auto& b : buttons) {
        // The glyph and its highlight are placed by this 22 wide box, but the hover test uses the
        // button's whole rectangle, as navigation_bar_hit does.
        const Rect box{b.rect.left, b.rect.top, b.rect.left + 22, b.rect.bottom};
        if (hover && b.rect.contains(*hover)) {
            // Centred on the box even where it reaches past it (center_square would not).
            const std::int32_t cx = box.left + box.width() / 2, cy = box.top + box.height() / 2;
            // The highlight is 26 square. For a box from 10 to 32 the centre is 21 and the
            // highlight runs from 8 to 34, two pixels past each side.
            fill_rounded_rect(canvas, Rect{cx - 13, cy - 13, cx + 13, cy + 13}, 5, hover_fill_argb());
        }
        // The glyph number set in navigation_bar_buttons is cast straight to ChromeGlyph, so the
        // two must be kept in step.
        draw_chrome_glyph(canvas, box, static_cast<ChromeGlyph>(b.glyph), s.foreground, 22);
    }
    // Returns early, so anything added after the title would be missing on a bar with a blank
    // title.
    if (base::is_blank(s.title)) return;
    // The width taken up to the end of the last button is reserved on both sides, which keeps the
    // title centred on the bar. With a bar from 0 to 400 and buttons ending at 60, the text gets
    // 68 to 332, centred on 200.
    const std::int32_t w = buttons.empty() ? 0 : buttons.back().rect.right - bar.left;
    draw_chrome_text(canvas, s.title, Rect{bar.left + 8 + w, bar.top, bar.right - 8 - w, bar.bottom}, s.foreground,
                     winsys::TEXT_CENTER);
}

// Expects a layout from browser_toolbar_layout for the same state, and draws an optional part only
// where the layout has placed it.
void paint_browser_toolbar(Canvas& canvas, const BrowserToolbarLayout& l, const BrowserToolbarState& s,
                           const ChromePalette& p, std::optional<Point> hover) {
    fill_rect_solid(canvas, l.band, p.surface_background);
    if (l.pill) {
        const Rect& pill = *l.pill;
        const std::int32_t radius = pill.height() / 2;
        // This fill takes ARGB while palette colours are plain 0xRRGGBB, so full alpha is added;
        // without it the pill would be transparent.
        fill_rounded_rect(canvas, pill, radius, 0xFF000000u | p.control_background);
        canvas.stroke_rounded_rect(winsys::RectF::from(pill), winsys::CornerRadii::all(radius),
                                   winsys::Color::rgb(p.separator), 1.0);
        // The address stops 4 short of the reload button, or 8 short of the pill's edge when there
        // is no button inside.
        const std::int32_t text_right = l.reload_in_pill ? l.reload_in_pill->left - 4 : pill.right - 8;
        const bool empty = base::is_blank(s.url);
        // A blank address is replaced by built-in text 14 in the muted colour. The right edge is
        // held at or beyond the left one, so a very narrow pill yields an empty text area, not an
        // inverted one.
        draw_chrome_text(canvas, empty ? chrome_builtin_text(14) : s.url,
                         Rect{pill.left + 12, pill.top, std::max(text_right, pill.left + 12), pill.bottom},
                         empty ? p.muted_foreground : p.foreground);
        if (l.reload_in_pill)
            glyph_button(canvas, *l.reload_in_pill, l.reload_in_pill->height() / 2, hover, ChromeGlyph::BrowserRefresh,
                         14, p.muted_foreground);
    }
    // A disabled button is drawn muted and gets no hover highlight.
    const auto nav = [&](const Rect& r, bool enabled, ChromeGlyph kind) {
        if (enabled) glyph_button(canvas, r, 5, hover, kind, 18, p.icon_foreground);
        else draw_chrome_glyph(canvas, r, kind, p.muted_foreground, 18);
    };
    nav(l.back, s.can_go_back, ChromeGlyph::Back);
    nav(l.forward, s.can_go_forward, ChromeGlyph::Forward);
    // The layout sets this only in compact mode; otherwise the reload button sits in the pill and
    // is already painted.
    if (l.reload) glyph_button(canvas, *l.reload, 5, hover, ChromeGlyph::BrowserRefresh, 18, p.icon_foreground);
    if (l.new_tab) {
        paint_hover_background(canvas, *l.new_tab, 5, hover);
        draw_icon_font_text(canvas, "\uE710", *l.new_tab, p.icon_foreground);
    }
    glyph_button(canvas, l.tabs, 5, hover, ChromeGlyph::BrowserTabs, 20, p.icon_foreground);
    // Drawn over the tabs glyph in a square of the same size. tab_count_label caps the number at
    // 99, so at most two digits have to fit.
    draw_chrome_text(canvas, tab_count_label(s.tab_count), center_square(l.tabs, 20), p.foreground,
                     winsys::TEXT_CENTER);
    if (l.close) glyph_button(canvas, *l.close, 5, hover, ChromeGlyph::CloseX, 16, p.icon_foreground);
}

void paint_compact_toolbar(Canvas& canvas, const CompactToolbarRegions& r,
                           const std::optional<BrowserToolbarState>& toolbar, bool sidebar_collapsed,
                           const ChromePalette& p, std::optional<Point> hover) {
    // Lengths in this function are logical and go through the DPI scale, unlike the fixed pixel
    // sizes of paint_browser_toolbar.
    const auto P = scale_by_dpi;
    const auto size = [&](std::int32_t logical) { return static_cast<std::uint32_t>(P(logical)); };
    if (r.app_menu) {
        paint_hover_background(canvas, *r.app_menu, P(5), hover);
        // The icon font glyph is the fallback when the default app icon could not be drawn.
        if (!draw_default_app_icon(canvas, center_square(*r.app_menu, P(14))))
            draw_icon_font_text(canvas, "\uE712", *r.app_menu, p.icon_foreground);
    }
    // The glyph shows what a click will do: a collapsed sidebar gets the expand glyph.
    if (r.sidebar_toggle)
        glyph_button(canvas, *r.sidebar_toggle, P(6), hover,
                     sidebar_collapsed ? ChromeGlyph::SidebarExpand : ChromeGlyph::SidebarCollapse, size(18),
                     p.muted_foreground);
    // With no toolbar state the arrows keep the normal icon colour; only a known state that
    // forbids the move mutes them. The callers test toolbar first, so an empty optional is not
    // dereferenced.
    const auto nav_rgb = [&](bool enabled) { return !toolbar || enabled ? p.icon_foreground : p.muted_foreground; };
    if (r.back)
        glyph_button(canvas, *r.back, P(5), hover, ChromeGlyph::Back, size(18),
                     nav_rgb(toolbar && toolbar->can_go_back));
    if (r.forward)
        glyph_button(canvas, *r.forward, P(5), hover, ChromeGlyph::Forward, size(18),
                     nav_rgb(toolbar && toolbar->can_go_forward));
    if (r.reload)
        glyph_button(canvas, *r.reload, P(5), hover, ChromeGlyph::BrowserRefresh, size(18), p.icon_foreground);
    if (r.address) {
        const Rect& a = *r.address;
        fill_rounded_rect(canvas, a, a.height() / 2, 0xFF000000u | p.control_background_alt);
        // The address text ends 4 before the bookmark button if there is one, since that button
        // lies at the right end of the address field.
        const std::int32_t right = r.bookmark ? r.bookmark->left - P(4) : a.right - P(12);
        draw_chrome_text(canvas, toolbar ? toolbar->url : std::string(),
                         Rect{a.left + P(12), a.top, std::max(a.left + P(12), right), a.bottom}, p.foreground);
    }
    if (r.bookmark) {
        // Without a toolbar state the page counts as not bookmarked, and the pin below follows the
        // same rule.
        const bool on = toolbar && toolbar->bookmarked;
        glyph_button(canvas, *r.bookmark, P(5), hover, on ? ChromeGlyph::BookmarkFilled : ChromeGlyph::Bookmark,
                     size(14), on ? p.accent : p.muted_foreground);
    }
    if (r.pin) {
        const bool on = toolbar && toolbar->pinned;
        glyph_button(canvas, *r.pin, P(5), hover, on ? ChromeGlyph::PinFilled : ChromeGlyph::Pin, size(14),
                     on ? p.accent : p.muted_foreground);
    }
    if (r.page_menu)
        glyph_button(canvas, *r.page_menu, P(5), hover, ChromeGlyph::PageMenu, size(18), p.icon_foreground);
    if (r.close) {
        paint_hover_background(canvas, *r.close, P(5), hover);
        draw_icon_font_text(canvas, "\uE8BB", *r.close, p.icon_foreground);
    }
}

void paint_restore_chips(Canvas& canvas, const std::vector<RestoreChip>& chips, const Rect& dock,
                         const ChromePalette& p, std::optional<Point> hover) {
    for (const auto& chip : chips) {
        // Hover is tested against the chip's resting rectangle, as in restore_chip_hit, so the
        // extra width a hovered chip gains does not extend its own hover area.
        const auto shape = restore_chip_shape(chip.rect, dock, hover && chip.rect.contains(*hover));
        winsys::Path path;
        path.move_to(shape.corners[0].x, shape.corners[0].y);
        // The corners come in order around the outline, so joining them in sequence and closing
        // the path gives a shape that does not cross itself.
        for (std::size_t i = 1; i < shape.corners.size(); ++i) path.line_to(shape.corners[i].x, shape.corners[i].y);
        path.close();
        // The percentage is the share of the muted foreground, so the higher value for a hovered
        // chip makes it stand out more from the window.
        canvas.fill_path(path, winsys::Color::rgb(mix_rgb(p.muted_foreground, p.window_background, shape.mix_percent)));
    }
}

}  // namespace orvane::windows::chrome
