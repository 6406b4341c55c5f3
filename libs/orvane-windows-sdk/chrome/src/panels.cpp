/*
 * Works out where the parts of a panel sit, which part a point hits, and how they are painted. Hit
 * testing and painting call the same geometry functions, so what is drawn and what answers a click
 * stay aligned; a change of layout belongs there, not in a painter. A native panel is drawn and
 * asked with the help of two hooks kept with the window host. Other panels may have a tab or
 * browser header, with a page tab bar and a page header below it.
 */
#include "orvane/windows/chrome/panels.h"

#include "orvane/windows/chrome/window_host.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/base/text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/toolbar_painting.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

// These four are unscaled and go through scale_by_dpi at each use.
constexpr std::int32_t kTabGap = 4;
constexpr std::int32_t kMinTabWidth = 36;
constexpr std::int32_t kMaxTabWidth = 190;
constexpr std::int32_t kOverflowWidth = 34;

bool is_browser_key(std::string_view key) { return key.starts_with(kBrowserWebtagPrefix); }

bool panel_holds(const Rect& r, std::int32_t x, std::int32_t y) { return rect_contains_point(r, x, y); }
bool panel_holds(const std::optional<Rect>& r, std::int32_t x, std::int32_t y) { return r && panel_holds(*r, x, y); }

// Centres a square on the header's height. A header lower than the square gives a negative offset,
// so the square sticks out above and below instead of shrinking.
Rect square_at(std::int32_t left, const Rect& h, std::int32_t side) {
    const std::int32_t top = h.top + (std::max(h.height(), 0) - side) / 2;
    return Rect{left, top, left + side, top + side};
}

// Shares the space among n tabs after taking off the n - 1 gaps, up to the maximum: at 100%
// scaling 3 tabs in 300 get (300 - 8) / 3 = 97 each. n must be at least 1, as it is the divisor.
// Too little space can give a negative width, which layout_tab_strip raises to the minimum.
std::int32_t tab_width(std::int32_t n, std::int32_t space) {
    const std::int32_t g = scale_by_dpi(kTabGap);
    return std::min(scale_by_dpi(kMaxTabWidth), (space - g * (n - 1)) / n);
}

std::optional<std::size_t> first_active(const std::vector<AsideTab>& tabs) {
    const auto it = std::ranges::find_if(tabs, &AsideTab::active);
    if (it == tabs.end()) return std::nullopt;
    return static_cast<std::size_t>(it - tabs.begin());
}

// The controls are asked in turn and the first that holds the point wins. A spot between them is
// inert rather than a miss, so that panels_hit stops at this header.
FrameHit tabs_header_hit(const ChromePanel& p, const std::vector<AsideTab>& tabs, std::int32_t x, std::int32_t y) {
    if (aside_shows_browser(p))
        for (const auto& b : aside_nav_buttons(p))
            if (panel_holds(b.rect, x, y)) return HitEvent{panel_event(b.event, p.id)};
    if (panel_holds(panel_close_button_rect(p), x, y)) return HitEvent{panel_event("aside-panel.collapse", p.id)};
    if (panel_holds(panel_maximize_button_rect(p), x, y)) return HitEvent{panel_event("aside-panel.maximize", p.id)};
    const auto strip = layout_tab_strip(p, tabs);
    if (panel_holds(strip.overflow, x, y)) {
        // The overflow event carries the hidden tabs as two lists with matching positions, in tab
        // order.
        std::vector<std::string> ids, titles;
        for (const auto i : strip.hidden) {
            ids.push_back(tabs[i].surface_id);
            titles.push_back(tabs[i].title);
        }
        return HitEvent{aside_tab_overflow_event(p.id, ids, titles)};
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!strip.slots[i] || !panel_holds(*strip.slots[i], x, y)) continue;
        // The pointer is over this tab, so hovered is true. The close and menu boxes are asked
        // before the tab itself because they lie inside it; the rest of the slot gives the click
        // event, with the menu event beside it.
        const auto item = layout_tab_item(*strip.slots[i], tabs[i].active, tabs.size() == 1, true);
        const auto& sid = tabs[i].surface_id;
        if (panel_holds(item.close, x, y)) return HitEvent{aside_tab_event("aside-panel.tab.close", p.id, sid)};
        if (panel_holds(item.menu, x, y)) return HitEvent{aside_tab_event("aside-panel.tab.menu", p.id, sid)};
        return HitEventWithMenu{aside_tab_event("aside-panel.tab.click", p.id, sid),
                                aside_tab_event("aside-panel.tab.menu", p.id, sid)};
    }
    return HitInert{};
}

FrameHit browser_header_hit(const ChromePanel& p, std::int32_t x, std::int32_t y) {
    for (const auto& b : nav_buttons_rects(p))
        if (panel_holds(b.rect, x, y)) return HitEvent{browser_panel_nav_event(b.event, p.webtag_key)};
    if (panel_holds(panel_close_button_rect(p), x, y)) return HitEvent{panel_event("browser-panel.close", p.id)};
    return HitInert{};
}

// Rules 1 and 2 of a panel: its mini-app page header and tab bar.
FrameHit page_chrome_hit(const ChromePanel& p, std::int32_t x, std::int32_t y) {
    if (p.native) return HitMiss{};
    if (const auto header = panel_page_header(p); header && panel_holds(header->rect, x, y)) {
        for (const auto& item : panel_header_items(header->rect, header->state))
            if (panel_holds(item.rect, x, y)) return HitEvent{panel_event(item.event, p.id)};
        return HitInert{};
    }
    if (const auto bar = panel_page_tabbar(p); bar && panel_holds(bar->rect, x, y)) {
        const auto rects = panel_tabbar_items(bar->rect, bar->items);
        // Items that do not fit are replaced by one drop-down, as paint_page_tabbar draws it, so
        // any point of the bar then asks for the menu.
        if (!rects) return HitEvent{panel_event("aside-panel.tabbar.menu", p.id)};
        for (std::size_t i = 0; i < rects->size(); ++i)
            if (panel_holds((*rects)[i], x, y)) return HitEvent{aside_tabbar_click_event(p.id, bar->items[i].index)};
        return HitInert{};
    }
    return HitMiss{};
}

// ---- painting ------------------------------------------------------------------

using ::ostrel::winsys::Canvas;
using ::ostrel::winsys::CornerRadii;
using ::ostrel::winsys::Point;
using ::ostrel::winsys::RectF;

// Sets the top byte to full alpha: 0x1E1E1E becomes 0xFF1E1E1E. The fill_rounded_rect calls here
// pass such a value, while fill_rect_solid gets the plain colour.
std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

Rect grown_by(const Rect& r, std::int32_t by) { return Rect{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// Rounded corners on the top or the bottom only.
void fill_half_rounded(Canvas& canvas, const Rect& r, std::int32_t radius, bool top, std::uint32_t rgb) {
    if (r.width() <= 0 || r.height() <= 0) return;
    // Only one end is curved, so the radius may take the whole height but just half the width: a
    // 30 by 6 rectangle asked for 10 gets min(10, 15, 6) = 6.
    const double rad = std::min({double(radius), r.width() / 2.0, r.height() / 1.0});
    const CornerRadii radii = top ? CornerRadii{rad, rad, 0, 0} : CornerRadii{0, 0, rad, rad};
    canvas.fill_rounded_rect(RectF::from(r), radii, ::ostrel::winsys::Color::rgb(rgb));
}

// An elevated panel with tabs gets a card in two colours: the header with round top corners and
// the rest with round bottom corners. That needs a header with some height that ends above the
// panel's bottom; otherwise, and for panels without tabs, the card is painted in one piece.
void paint_card(Canvas& canvas, const ChromePanel& p, bool elevated, const ChromePalette& pal) {
    const Rect h = panel_header_rect(p);
    if (elevated && has_tab_header(p) && !panel_tabs(p).empty() && h.height() >= 1 && h.bottom < p.rect.bottom) {
        paint_card_shadow(canvas, p.rect);
        fill_half_rounded(canvas, h, scale_by_dpi(10), true, pal.active_background);
        fill_half_rounded(canvas, Rect{p.rect.left, h.bottom, p.rect.right, p.rect.bottom}, scale_by_dpi(10), false,
                          pal.surface_background);
        return;
    }
    paint_panel_card(canvas, p.rect, elevated, pal);
}

void panel_glyph_button(Canvas& canvas, const Rect& r, std::optional<Point> hover, ChromeGlyph kind, std::uint32_t size,
                  std::uint32_t rgb) {
    paint_hover_background(canvas, r, scale_by_dpi(5), hover);
    draw_chrome_glyph(canvas, r, kind, rgb, scale_by_dpi(static_cast<std::int32_t>(size)));
}

// In the order in which nav_squares places the buttons; the painters index both with the same i.
constexpr ChromeGlyph kNavGlyphs[] = {ChromeGlyph::Back, ChromeGlyph::Forward, ChromeGlyph::BrowserRefresh};

void paint_tab_icon(Canvas& canvas, const AsideTab& tab, const Rect& box, const ChromePalette& pal) {
    if (tab.is_browser) {
        draw_chrome_glyph(canvas, box, ChromeGlyph::Globe, pal.muted_foreground, box.width());
        return;
    }
    // The app's display icon, else the chrome's fallback icon.
    if (const auto path = entry_icon_path(tab.surface_id);
        !path.empty() && draw_file_icon(canvas, path, box, box.width(), false))
        return;
    if (const auto fallback = chrome_fallback_icon_path()) (void)draw_file_icon(canvas, *fallback, box, box.width(), false);
}

void paint_tabs_header(Canvas& canvas, const ChromePanel& p, const std::vector<AsideTab>& tabs,
                       std::optional<Point> hover, const ChromePalette& pal) {
    const bool with_nav = aside_shows_browser(p);
    if (with_nav) {
        const auto nav = aside_navigation_state();
        // Unknown history counts as available: while can_go_back has no value, back and forward
        // are both enabled. Once it has one, can_go_forward decides for forward. A disabled button
        // is drawn muted and without a hover background.
        const bool enabled[] = {nav.can_go_back.value_or(true), !nav.can_go_back || nav.can_go_forward, true};
        const auto buttons = aside_nav_buttons(p);
        for (std::size_t i = 0; i < 3; ++i) {
            if (enabled[i]) panel_glyph_button(canvas, buttons[i].rect, hover, kNavGlyphs[i], 16, pal.icon_foreground);
            else draw_chrome_glyph(canvas, buttons[i].rect, kNavGlyphs[i], pal.muted_foreground, scale_by_dpi(16));
        }
    }
    const auto strip = layout_tab_strip(p, tabs);
    const bool only = tabs.size() == 1;
    const std::int32_t radius = scale_by_dpi(with_nav ? 8 : 6);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!strip.slots[i]) continue;
        const Rect slot = *strip.slots[i];
        const auto& tab = tabs[i];
        const bool hovered = hover && panel_holds(slot, hover->x, hover->y);
        if (!only) {
            if (tab.active) {
                fill_rounded_rect(canvas, slot, radius, opaque(pal.surface_background));
                // With the navigation buttons showing, the slot reaches the header's bottom, so
                // the tab's lower round corners are squared off to join the content below.
                if (with_nav)
                    fill_rect_solid(canvas, Rect{slot.left, std::max(slot.top, slot.bottom - scale_by_dpi(8)),
                                                 slot.right, slot.bottom},
                                    pal.surface_background);
            } else {
                // A separator stands only between two neighbouring inactive tabs that both have a
                // slot, in the middle of their gap: a gap of 4 puts it (4 + 1) / 2 = 2 to the left
                // of this slot.
                if (i > 0 && strip.slots[i - 1] && !tabs[i - 1].active) {
                    const std::int32_t sx = slot.left - (scale_by_dpi(kTabGap) + 1) / 2;
                    fill_rect_solid(canvas, Rect{sx, slot.top + scale_by_dpi(8), sx + 1, slot.bottom - scale_by_dpi(8)},
                                    pal.separator);
                }
                paint_hover_background(canvas, slot, radius, hover);
            }
        }
        const auto item = layout_tab_item(slot, tab.active, only, hovered);
        paint_tab_icon(canvas, tab, item.icon, pal);
        if (item.title)
            draw_chrome_text(canvas, tab.title, *item.title, tab.active ? pal.foreground : pal.muted_foreground);
        if (item.close)
            draw_chrome_text(canvas, "\u2715", *item.close, pal.muted_foreground, ::ostrel::winsys::TEXT_CENTER);
        if (item.menu && (hovered || only)) panel_glyph_button(canvas, *item.menu, hover, ChromeGlyph::MoreVertical, 14, pal.muted_foreground);
    }
    if (strip.overflow) {
        paint_hover_background(canvas, *strip.overflow, scale_by_dpi(5), hover);
        draw_chrome_text(canvas, std::to_string(strip.hidden.size()) + " \u25BE", *strip.overflow,
                         pal.muted_foreground, ::ostrel::winsys::TEXT_CENTER);
    }
    panel_glyph_button(canvas, panel_close_button_rect(p), hover, ChromeGlyph::AsideCollapse, 16, pal.icon_foreground);
    if (const auto max = panel_maximize_button_rect(p)) {
        paint_hover_background(canvas, *max, scale_by_dpi(5), hover);
        draw_icon_font_text(canvas, panel_id_set_contains(p.id) ? "\uE73F" : "\uE740", *max, pal.icon_foreground);
    }
}

void paint_browser_header(Canvas& canvas, const ChromePanel& p, std::optional<Point> hover, const ChromePalette& pal) {
    const Rect h = panel_header_rect(p);
    fill_rect_solid(canvas, Rect{h.left, h.bottom - 1, h.right, h.bottom}, pal.separator);
    const auto buttons = nav_buttons_rects(p);
    for (std::size_t i = 0; i < 3; ++i) panel_glyph_button(canvas, buttons[i].rect, hover, kNavGlyphs[i], 16, pal.icon_foreground);
    const Rect pill = browser_title_rect(p);
    if (pill.width() > 0 && pill.height() > 0) {
        fill_rounded_rect(canvas, pill, scale_by_dpi(10), opaque(pal.control_background_alt));
        const std::string_view trimmed = base::trim_white_space(p.title);
        // A blank title shows as "Browser". The text's right edge is held at or beyond its left
        // one, so a pill narrower than two insets gives an empty rectangle, not an inverted one.
        const std::int32_t inset = scale_by_dpi(10);
        draw_chrome_text(canvas, trimmed.empty() ? std::string_view("Browser") : trimmed,
                         Rect{pill.left + inset, pill.top, std::max(pill.left + inset, pill.right - inset), pill.bottom},
                         pal.muted_foreground);
    }
    panel_glyph_button(canvas, panel_close_button_rect(p), hover, ChromeGlyph::CloseX, 14, pal.icon_foreground);
}

void paint_page_tabbar(Canvas& canvas, const PanelPageTabBar& bar, std::optional<Point> hover,
                       const ChromePalette& pal) {
    const auto P = scale_by_dpi;
    const Rect& r = bar.rect;
    fill_rect_solid(canvas, r, pal.surface_background);
    fill_rect_solid(canvas, Rect{r.left, r.bottom - 1, r.right, r.bottom}, pal.separator);
    const std::uint32_t selected_rgb = bar.selected_color.value_or(pal.accent);
    const std::uint32_t text_rgb = bar.text_color.value_or(pal.muted_foreground);
    const auto rects = panel_tabbar_items(r, bar.items);
    if (!rects) {
        // The narrow form: one button with the selected item's title, or the first item's when
        // none has the selected index. A bar without items shows the button with no text.
        const Rect button{r.left + P(8), r.top + P(3), std::max(r.left + P(8), r.right - P(8)), std::max(r.top + P(3), r.bottom - P(3))};
        paint_hover_background(canvas, button, P(6), hover);
        std::string text;
        if (!bar.items.empty()) {
            const auto it = std::ranges::find(bar.items, bar.selected, &PanelTabBarItem::index);
            text = (it != bar.items.end() ? it->title : bar.items.front().title) + "  \u25BE";
        }
        draw_chrome_text(canvas, text, Rect{button.left + P(8), button.top, button.right, button.bottom}, text_rgb);
        return;
    }
    for (std::size_t i = 0; i < rects->size(); ++i) {
        const Rect& item = (*rects)[i];
        // selected is an item's index value, not its position in the list; page_chrome_hit sends
        // the same value in the click event.
        const bool selected = bar.items[i].index == bar.selected;
        if (selected) {
            const Rect line{item.left + P(8), item.bottom - P(3) - P(2), std::max(item.left + P(8), item.right - P(8)),
                            item.bottom - P(3)};
            fill_rounded_rect(canvas, line, P(1), opaque(selected_rgb));
        } else {
            paint_hover_background(canvas, Rect{item.left + P(2), item.top + P(3), item.right - P(2), item.bottom - P(3)},
                                   P(6), hover);
        }
        draw_chrome_text(canvas, bar.items[i].title, item, selected ? selected_rgb : text_rgb,
                         ::ostrel::winsys::TEXT_CENTER);
    }
}

// The panel's mini-app page header and tab bar, where it has them.
void paint_page_chrome(Canvas& canvas, const ChromePanel& p, std::optional<Point> hover, const ChromePalette& pal) {
    if (const auto header = panel_page_header(p))
        paint_navigation_bar(canvas, header->rect, header->rect.left + scale_by_dpi(8), header->state, hover);
    if (const auto bar = panel_page_tabbar(p)) paint_page_tabbar(canvas, *bar, hover, pal);
}

// Blends each 8-bit channel by itself, percent of over and the rest of base: mix(0xCCCCCC,
// 0x1E1E1E, 8) gives (204 * 8 + 30 * 92) / 100 = 43, so 0x2B2B2B. percent must be 0 to 100, as 100
// - percent is unsigned. The result has no alpha.
std::uint32_t mix(std::uint32_t over, std::uint32_t base, std::uint32_t percent) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t a = (over >> shift) & 0xFF, b = (base >> shift) & 0xFF;
        out |= ((a * percent + b * (100 - percent)) / 100) << shift;
    }
    return out;
}

}  // namespace

// ---- predicates and registries ---------------------------------------------------

bool has_tab_header(const ChromePanel& p) {
    // A browser panel has a header even without tabs, which is how panels_hit and paint_panels
    // come to use the browser header.
    return !p.native && (is_browser_key(p.webtag_key) || !aside_tabs(p.id).empty());
}

bool aside_shows_browser(const ChromePanel& p) {
    if (p.id != kAsidePanelId) return false;
    const auto tabs = aside_tabs(p.id);
    const auto active = first_active(tabs);
    return active && tabs[*active].is_browser;
}

std::vector<AsideTab> panel_tabs(const ChromePanel& p) {
    if (p.native) return {};
    return aside_tabs(p.id);
}

// ---- geometry ------------------------------------------------------------------

Rect panel_header_rect(const ChromePanel& p) { return p.header.value_or(Rect{}); }

// A header of 0,0,400,40 at 100% scaling gives 364,6,392,34. In a narrow header the left edge
// stops at the header's own, and the maxima keep width and height from going negative.
Rect panel_close_button_rect(const ChromePanel& p) {
    const auto P = scale_by_dpi;
    const Rect h = panel_header_rect(p);
    const std::int32_t hh = std::max(h.height(), 0);
    const std::int32_t left = std::max(h.left, h.right - P(28) - P(8));
    const std::int32_t top = h.top + (hh - P(28)) / 2;
    return Rect{left, top, std::max(left, h.right - P(8)), std::max(top, h.top + (hh + P(28)) / 2)};
}

std::optional<Rect> panel_maximize_button_rect(const ChromePanel& p) {
    // A panel that is maximized without its id being in the set gets no such button; the tab strip
    // then runs on to the close button.
    if (p.maximized && !panel_id_set_contains(p.id)) return std::nullopt;
    const Rect close = panel_close_button_rect(p);
    return close.offset(-(close.width() + scale_by_dpi(4)), 0);
}

namespace {
// Equal squares of 28 with gaps of 4: at 100% scaling they begin 8, 40 and 72 from the header's
// left. Both callers pass the names in the order back, forward, reload.
std::array<PanelNavButton, 3> nav_squares(const ChromePanel& p, std::array<std::string_view, 3> names) {
    const auto P = scale_by_dpi;
    const Rect h = panel_header_rect(p);
    std::array<PanelNavButton, 3> out;
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = {names[i], square_at(h.left + P(8) + static_cast<std::int32_t>(i) * (P(28) + P(4)), h, P(28))};
    return out;
}
}  // namespace

std::array<PanelNavButton, 3> nav_buttons_rects(const ChromePanel& p) {
    return nav_squares(p, {"browser-panel.nav.back", "browser-panel.nav.forward", "browser-panel.nav.reload"});
}

std::array<PanelNavButton, 3> aside_nav_buttons(const ChromePanel& p) {
    return nav_squares(p, {"aside-panel.nav.back", "aside-panel.nav.forward", "aside-panel.nav.reload"});
}

// Fills what the buttons leave: in a header 400 wide at 100% scaling it runs from 108, 8 after the
// third button, to 356, 8 before the close button. The maxima turn a header too small for it into
// an empty rectangle, which paint_browser_header skips.
Rect browser_title_rect(const ChromePanel& p) {
    const auto P = scale_by_dpi;
    const Rect h = panel_header_rect(p);
    const std::int32_t left = nav_buttons_rects(p)[2].rect.right + P(8);
    const std::int32_t top = h.top + P(8);
    return Rect{left, top, std::max(left, panel_close_button_rect(p).left - P(8)), std::max(top, h.bottom - P(8))};
}

namespace {
// As high as the window host leaves them above the panel's web view.
constexpr std::int32_t kPageTabBarHeight = 38;
constexpr std::int32_t kPageHeaderHeight = 28;
constexpr std::int32_t kPageHeaderItemWidth = 44;  // device pixels

// The bottom of H, and of the tab bar below it when the panel has one.
std::optional<Rect> page_strip(const ChromePanel& p, std::int32_t from, std::int32_t height) {
    // The strip is cut at the panel's bottom, and a start already below that gives a strip of no
    // height. A rectangle comes back in every case, so the callers dereference it without a check.
    const std::int32_t bottom = std::max(from, std::min(p.rect.bottom, from + scale_by_dpi(height)));
    return Rect{p.rect.left, from, std::max(p.rect.left, p.rect.right), bottom};
}
}  // namespace

std::optional<PanelPageTabBar> panel_page_tabbar(const ChromePanel& p) {
    if (p.native || !p.header) return std::nullopt;
    const auto tabs = windows::panel_tabs(p.id);
    if (!tabs) return std::nullopt;
    PanelPageTabBar bar;
    bar.rect = *page_strip(p, p.header->bottom, kPageTabBarHeight);
    for (const auto& tab : tabs->tabs) bar.items.push_back({static_cast<std::int64_t>(tab.id), tab.title});
    const auto& v = tabs->values;  // text colour flag and value, selected colour flag and value, selected index
    // Only the low 24 bits are kept, the three colour channels. With the flag at 0 the colour
    // stays empty and paint_page_tabbar uses the palette's.
    if (v[0] != 0) bar.text_color = static_cast<std::uint32_t>(v[1]) & 0xFFFFFF;
    if (v[2] != 0) bar.selected_color = static_cast<std::uint32_t>(v[3]) & 0xFFFFFF;
    bar.selected = v[4];
    return bar;
}

std::optional<PanelPageHeader> panel_page_header(const ChromePanel& p) {
    if (p.native || !p.header) return std::nullopt;
    const auto header = windows::panel_header(p.id);
    if (!header) return std::nullopt;
    // With a panel header ending at 40, a tab bar takes 40 to 78 and the page header 78 to 106 at
    // 100% scaling; without a tab bar the page header takes 40 to 68.
    const auto bar = panel_page_tabbar(p);
    const Rect rect = *page_strip(p, bar ? bar->rect.bottom : p.header->bottom, kPageHeaderHeight);
    // The shell writes the flags as home, back, refresh.
    NavBarState state{header->title, header->background, header->foreground, rect.height(), true,
                      header->flags[1] != 0, header->flags[0] != 0, header->flags[2] != 0};
    return PanelPageHeader{rect, std::move(state)};
}

// Hidden buttons leave no hole: with only home and refresh shown they begin 8 and 52 from the left
// at 100% scaling. The start must match the one paint_page_chrome gives paint_navigation_bar, or
// clicks would land beside the drawn buttons.
std::vector<PanelNavButton> panel_header_items(const Rect& header, const NavBarState& state) {
    std::vector<PanelNavButton> out;
    std::int32_t x = header.left + scale_by_dpi(8);
    const auto add = [&](bool shown, std::string_view event) {
        if (!shown) return;
        out.push_back({event, Rect{x, header.top, x + kPageHeaderItemWidth, header.bottom}});
        x += kPageHeaderItemWidth;
    };
    add(state.show_back, "aside-panel.nav.back");
    add(state.show_home, "aside-panel.nav.home");
    add(state.show_refresh, "aside-panel.nav.refresh");
    return out;
}

// All items or none: nullopt means that the bar is narrower than 240 or the titles do not fit, and
// both callers then switch to the drop-down. At 100% scaling titles 40 and 60 wide take 4 to 60
// and 60 to 136. A wide enough bar with no items gives an empty list, not nullopt.
std::optional<std::vector<Rect>> panel_tabbar_items(const Rect& bar, const std::vector<PanelTabBarItem>& items) {
    if (bar.width() < scale_by_dpi(240)) return std::nullopt;
    std::vector<Rect> out;
    std::int32_t x = bar.left + scale_by_dpi(4);
    for (const auto& item : items) {
        const std::int32_t right = x + text_width(item.title) + 2 * scale_by_dpi(8);
        if (right > bar.right - scale_by_dpi(4)) return std::nullopt;
        out.push_back(Rect{x, bar.top, right, bar.bottom});
        x = right;
    }
    return out;
}

// Places the tabs between the navigation buttons, or the header's left edge, and the maximize or
// close button. slots runs parallel to tabs, with nullopt for a tab that has no room, and hidden
// lists those tabs in order for the overflow button.
TabStripLayout layout_tab_strip(const ChromePanel& p, const std::vector<AsideTab>& tabs) {
    const auto P = scale_by_dpi;
    TabStripLayout out;
    const auto n = static_cast<std::int32_t>(tabs.size());
    if (n == 0) return out;
    const Rect h = panel_header_rect(p);
    const bool with_nav = aside_shows_browser(p);
    const std::int32_t x0 = (with_nav ? aside_nav_buttons(p)[2].rect.right : h.left) + P(8);
    const auto max = panel_maximize_button_rect(p);
    const std::int32_t xr = (max ? max->left : panel_close_button_rect(p).left) - P(8);
    const std::int32_t avail = std::max(xr - x0, 0);
    const std::int32_t g = P(kTabGap);

    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < tabs.size(); ++i) visible.push_back(i);
    // Tabs are hidden once their share drops below the minimum width. At 100% scaling 10 tabs in
    // 300 would get (300 - 36) / 10 = 26 each, so k = (4 + 300 - 34) / 40 = 6 of them stay. One
    // stays however little room there is.
    if (tab_width(n, avail) < P(kMinTabWidth)) {
        const std::int32_t k = std::max(1, (g + avail - P(kOverflowWidth)) / (g + P(kMinTabWidth)));
        if (n >= k) visible.resize(static_cast<std::size_t>(k));
        // An active tab beyond the cut takes the last visible place, so it is not hidden: with tab
        // 8 active, 0 to 4 and 8 show. Its index is higher than those before it, so the tabs keep
        // their order.
        if (const auto active = first_active(tabs); active && std::ranges::find(visible, *active) == visible.end())
            visible.back() = *active;
    }
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (std::ranges::find(visible, i) == visible.end()) out.hidden.push_back(i);
    const std::int32_t space = out.hidden.empty() ? avail : avail - P(kOverflowWidth);
    // Shares out what the overflow button leaves: 266 for 6 tabs gives (266 - 20) / 6 = 41 each.
    // The minimum holds even with less space; the slots are then cut off at xr.
    const std::int32_t w = std::max(tab_width(static_cast<std::int32_t>(visible.size()), space), P(kMinTabWidth));

    const std::int32_t top = h.top + P(6);
    const std::int32_t bottom = with_nav ? h.bottom : h.bottom - P(6);
    out.slots.assign(tabs.size(), std::nullopt);
    std::int32_t x = x0;
    for (const auto i : visible) {
        out.slots[i] = Rect{x, top, std::max(x, std::min(xr, x + w)), bottom};
        x += w + g;
    }
    if (!out.hidden.empty()) {
        const std::int32_t btop = top + (bottom - top - P(24)) / 2;
        // The reserved width includes a gap, so the box is 34 - 4 = 30 wide; in the example it
        // runs from 270 to 300 after x0 and ends at xr.
        out.overflow = Rect{x, btop, std::max(x, std::min(xr, x + P(kOverflowWidth) - P(4))), btop + P(24)};
    }
    return out;
}

// The width decides what a tab shows. At 100% scaling a title needs 64. From 110 there are a close
// and a menu box; from 64 a close box if the tab is hovered, active or alone; from 52 a close box
// if it is active or alone. A tab below 64 without a close box centres its icon. Painting passes
// the real hover state, hit testing passes true.
TabItemLayout layout_tab_item(const Rect& r, bool active, bool only_tab, bool hovered) {
    const auto P = scale_by_dpi;
    const std::int32_t w = r.width();
    const std::int32_t box = P(16);
    const std::int32_t mid = r.top + (r.height() - box) / 2;
    const Rect close{r.right - P(6) - box, mid, r.right - P(6), mid + box};
    TabItemLayout out;
    std::int32_t icon_left = r.left + P(10);
    if (w >= P(110)) {
        out.close = close;
        out.menu = Rect{close.left - P(2) - box, mid, close.left - P(2), mid + box};
    } else if (w >= P(64)) {
        if (hovered || active || only_tab) out.close = close;
    } else if ((active || only_tab) && w >= P(52)) {
        out.close = close;
    } else {
        icon_left = r.left + (w - box) / 2;
    }
    out.icon = Rect{icon_left, mid, icon_left + box, mid + box};
    if (w >= P(64)) {
        // The title ends at the nearest box on its right, or 6 before the edge when there is none,
        // so a close box that appears on hover shortens it. An active tab 97 wide has its title
        // from 32 to 75 at 100% scaling.
        const std::int32_t right = out.menu ? out.menu->left : out.close ? out.close->left : r.right - P(6);
        out.title = Rect{out.icon.right + P(6), r.top, std::max(out.icon.right + P(6), right), r.bottom};
    }
    return out;
}

// ---- hit testing ---------------------------------------------------------------

FrameHit panels_hit(const std::vector<ChromePanel>& panels, std::int32_t x, std::int32_t y) {
    // Walked from the last panel, whose card is painted over the earlier ones. A point outside a
    // panel's strips passes on to the next panel, but one in a header ends the walk, inert spots
    // included.
    for (auto it = panels.rbegin(); it != panels.rend(); ++it) {
        const ChromePanel& p = *it;
        if (FrameHit page = page_chrome_hit(p, x, y); !is_miss(page)) return page;
        if (!has_tab_header(p) || !panel_holds(panel_header_rect(p), x, y)) continue;
        const auto tabs = panel_tabs(p);
        return tabs.empty() ? browser_header_hit(p, x, y) : tabs_header_hit(p, tabs, x, y);
    }
    return HitMiss{};
}

FrameHit native_pane_hit(const ChromePanel& p) {
    return HitNativePane{p.id, panel_event("native-panel.right-click", p.id),
                         panel_event("native-panel.pane-focus", p.id)};
}

namespace {
// A hook the window host installs once; read under its lock, called outside it.
template <class Fn>
struct PanelHookSlot {
    std::mutex lock;
    std::shared_ptr<const Fn> fn;
    void set(Fn f) {
        auto shared = std::make_shared<const Fn>(std::move(f));
        std::lock_guard guard(lock);
        fn = std::move(shared);
    }
    std::shared_ptr<const Fn> get() {
        std::lock_guard guard(lock);
        // A hook may be installed empty; it is then given out as null, so callers test only the
        // pointer.
        return fn && *fn ? fn : nullptr;
    }
};
std::shared_ptr<PanelHookSlot<NativePanelHitTest>> native_hit_slot() {
    return window_host()->own<PanelHookSlot<NativePanelHitTest>>();
}
std::shared_ptr<PanelHookSlot<NativePanelLayoutFn>> native_layout_slot() {
    return window_host()->own<PanelHookSlot<NativePanelLayoutFn>>();
}
}  // namespace

void install_native_panel_hit_test(NativePanelHitTest test) { native_hit_slot()->set(std::move(test)); }
void install_native_panel_layout(NativePanelLayoutFn layout) { native_layout_slot()->set(std::move(layout)); }

// The hook is asked first. What it misses counts as the pane as a whole, so a point given to this
// method still gets an answer.
FrameHit native_panel_answer(const ChromePanel& p, std::int32_t x, std::int32_t y) {
    if (const auto test = native_hit_slot()->get()) {
        FrameHit own = (*test)(p, x, y);
        if (!is_miss(own)) return own;
    }
    return native_pane_hit(p);
}

// ---- painting ------------------------------------------------------------------

void paint_panels(Canvas& canvas, const ChromeFrame& frame, const ChromeModel& model, const ChromePalette& pal) {
    if (!frame.panels) return;
    const bool elevated = frame_elevated(model);
    const auto& panels = *frame.panels;
    // The order of the loops matters: cards first, then backdrops over them, then headers and page
    // strips, and native panels on top. Painting each panel in one go would let a later panel's
    // backdrop cover an earlier one's header.
    for (const auto& p : panels)
        if (!p.native) paint_card(canvas, p, elevated, pal);
    for (const auto& p : panels)
        if (p.backdrop) fill_rect_solid(canvas, *p.backdrop, pal.window_background);
    for (const auto& p : panels) {
        if (p.native || !has_tab_header(p)) continue;
        const Rect h = panel_header_rect(p);
        if (h.width() > 0 && h.height() > 0) {
            const auto tabs = panel_tabs(p);
            if (!tabs.empty()) paint_tabs_header(canvas, p, tabs, frame.hover, pal);
            else paint_browser_header(canvas, p, frame.hover, pal);
        }
        paint_page_chrome(canvas, p, frame.hover, pal);
    }
    // Maximized native panels are left out here; the native_panel painter from panel_painters
    // draws without that check.
    for (const auto& p : panels)
        if (p.native && !p.native->maximized) paint_native_panel(canvas, p);
}

PanelPainters panel_painters() {
    PanelPainters out;
    out.panels = paint_panels;
    out.native_panel = [](Canvas& canvas, const ChromeFrame&, const ChromePanel& panel, const ChromePalette&) {
        paint_native_panel(canvas, panel);
    };
    return out;
}

void paint_native_panel(Canvas& canvas, const ChromePanel& p) {
    constexpr std::uint32_t kHeader = 0x252526, kBody = 0x1E1E1E, kLine = 0x333333, kActiveText = 0xCCCCCC,
                            kMuted = 0x8A8A8A;
    if (p.rect.width() <= 0 || p.rect.height() <= 0 || !p.native) return;
    const auto P = scale_by_dpi;
    std::optional<NativePanelLayout> layout;
    // Without a hook, or when it gives no layout, a panel with a header still gets its title
    // there, but no tabs or buttons.
    if (const auto fn = native_layout_slot()->get()) layout = (*fn)(p);
    // std::clamp needs a lower bound that is not above the upper one, which the size check at the
    // top ensures. A header end from the hook is thus kept inside the panel.
    const std::int32_t header_bottom =
        std::clamp(layout ? layout->header_bottom : p.header ? p.header->bottom : p.rect.top, p.rect.top, p.rect.bottom);
    const Rect h{p.rect.left, p.rect.top, p.rect.right, header_bottom};
    paint_card_shadow(canvas, p.rect);
    // The whole rounded card is filled twice, each time clipped to one part, so the outer corners
    // stay round and the edge between header and body stays straight.
    canvas.save();
    canvas.clip(RectF::from(h));
    fill_rounded_rect(canvas, p.rect, P(10), opaque(kHeader));
    canvas.restore();
    canvas.save();
    canvas.clip(RectF::from(Rect{p.rect.left, h.bottom, p.rect.right, p.rect.bottom}));
    fill_rounded_rect(canvas, p.rect, P(10), opaque(kBody));
    canvas.restore();
    if (h.height() <= 0) return;

    canvas.save();
    // The clip lies 2 pixels inside the card, with a radius 2 smaller than its corners: 10 becomes
    // 8 at 100% scaling. The upper bound is at least 1, which keeps std::clamp valid for a tiny
    // panel.
    const std::int32_t c = std::clamp(P(10), 1, std::max(1, std::min(p.rect.height() / 2, p.rect.width() / 2)));
    const double inner = c < 4 ? 1.0 : double(c - 2);
    canvas.clip_rounded(RectF::from(grown_by(p.rect, -2)), CornerRadii::all(inner));
    fill_rect_solid(canvas, Rect{h.left, h.bottom - 1, h.right, h.bottom}, kLine);
    const auto& n = *p.native;
    // Tabs of the layout are matched to the panel's by id; an id with no match gets an empty
    // title.
    const auto title_of = [&](const std::string& id) {
        const auto it = std::ranges::find(n.tabs, id, &NativePanelTab::id);
        return it == n.tabs.end() ? std::string() : it->title;
    };
    if (layout && !layout->tabs.empty()) {
        for (const auto& tab : layout->tabs) {
            const Rect& r = tab.rect;
            // The active tab takes the body's colour so that it runs into the body, with a faint
            // line near its top. Other tabs get a faint separator just past their right edge.
            if (tab.active) {
                fill_half_rounded(canvas, r, P(8), true, kBody);
                fill_rect_solid(canvas, Rect{r.left + P(10), r.top + 1, std::max(r.left + P(10), r.right - P(10)), r.top + 2},
                                mix(kActiveText, kBody, 8));
            } else {
                const std::int32_t sx = r.right + P(2);
                fill_rect_solid(canvas, Rect{sx, r.top + r.height() / 3, sx + 1, r.top + 2 * r.height() / 3},
                                mix(kActiveText, kHeader, 8));
            }
            draw_chrome_text(canvas, title_of(tab.id), tab.text, tab.active ? kActiveText : kMuted);
            if (tab.close) {
                const std::int32_t side = std::min({P(12), tab.close->width(), tab.close->height()});
                draw_chrome_glyph(canvas, center_square(*tab.close, side), ChromeGlyph::CloseX,
                                  tab.active ? kMuted : mix(kMuted, kHeader, 55), static_cast<std::uint32_t>(side));
            }
        }
    } else {
        const std::string title = base::is_blank(n.title) ? chrome_builtin_text(170) : n.title;
        const std::int32_t right = layout && layout->new_tab ? layout->new_tab->left : h.right - P(8);
        draw_chrome_text(canvas, title, Rect{h.left + P(12), h.top, std::max(h.left + P(12), right), h.bottom}, kActiveText);
    }
    if (layout && layout->new_tab) draw_icon_font_text(canvas, "\uE710", *layout->new_tab, kMuted);
    if (layout && layout->maximize) draw_icon_font_text(canvas, n.maximized ? "\uE73F" : "\uE740", *layout->maximize, kMuted);
    canvas.restore();
}

}  // namespace orvane::windows::chrome
