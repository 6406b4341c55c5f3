/*
 * Works out where the toolbar parts, navigation buttons, restore chips and caption buttons lie,
 * and which hit a point belongs to. Layout functions compute rectangles from their arguments and
 * keep no state, so painting and hit testing get the same geometry from the same inputs. Hit
 * functions try the regions in a fixed order and the first match wins, so a part lying inside
 * another must be tested before it. The colour helpers at the end serve the caption buttons and
 * restore chips.
 */
#include "orvane/windows/chrome/toolbars.h"

#include <algorithm>

#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

using ::ostrel::winsys::Point;

bool holds(const std::optional<Rect>& r, std::int32_t x, std::int32_t y) { return r && r->contains({x, y}); }

FrameHit event_hit(std::string_view name) { return HitEvent{plain_event(name)}; }

}  // namespace

// Places the toolbar along the bottom of r, 96 high or 56 when compact, and less if r is shorter.
// For r of 0,0 to 800,600 in full mode the band starts at 504, the pill covers 6,512 to 794,546
// and the button row starts at 550.
BrowserToolbarLayout browser_toolbar_layout(const Rect& r, const BrowserToolbarState& s) {
    // A rectangle whose right edge lies left of its left edge is treated as having no width.
    const std::int32_t L = r.left, T = r.top, B = r.bottom, R = std::max(r.left, r.right);
    const std::int32_t o = std::max(B - (s.compact ? 56 : 96), T);
    BrowserToolbarLayout out;
    out.band = Rect{L, o, R, std::max(o, B)};
    std::int32_t u = 0;
    if (!s.compact) {
        out.pill = Rect{L + 6, o + 8, std::max(L + 6, R - 6), o + 42};
        const Rect& p = *out.pill;
        Rect reload{p.right - 34, o + 10, p.right - 2, p.bottom - 2};
        reload.right = std::max(reload.right, reload.left);
        reload.bottom = std::max(reload.bottom, reload.top);
        out.reload_in_pill = reload;
        u = p.bottom + 4;
    } else {
        const std::int32_t band_h = out.band.height();
        // Centres the 38 high buttons in the compact band: at the full 56 they start 9 below its
        // top. A band too low for them starts them at its top edge.
        u = o + (band_h < 39 ? 0 : (band_h - 38) / 2);
    }
    out.back = Rect{L + 6, u, std::max(L + 6, L + 44), u + 38};
    out.forward = Rect{out.back.right + 4, u, out.back.right + 4 + 38, u + 38};
    if (s.compact) out.reload = Rect{out.forward.right + 4, u, out.forward.right + 4 + 38, u + 38};
    // The right edge still free, moving left as buttons are placed. Ending at 800, a closable
    // toolbar puts close at 756 to 794, tabs at 714 to 752 and new tab at 672 to 710; without
    // close the other two move right by 42.
    std::int32_t g = R - 6;
    if (s.closable) {
        out.close = Rect{R - 44, u, std::max(R - 6, R - 44), u + 38};
        g = out.close->left - 4;
    }
    if (!s.compact) out.new_tab = Rect{g - 80, u, g - 42, u + 38};
    out.tabs = Rect{g - 38, u, g, u + 38};
    return out;
}

FrameHit browser_toolbar_hit(const BrowserToolbarLayout& l, std::int32_t x, std::int32_t y) {
    if (!l.band.contains({x, y})) return HitMiss{};
    if (l.back.contains({x, y})) return event_hit("browser.nav.back");
    if (l.forward.contains({x, y})) return event_hit("browser.nav.forward");
    // Must come before the pill test below, because in full mode the reload button lies inside the
    // pill and would otherwise count as the address bar.
    if (holds(l.reload ? l.reload : l.reload_in_pill, x, y)) return event_hit("browser.nav.reload");
    if (holds(l.new_tab, x, y)) return event_hit("browser.new-tab");
    if (l.tabs.contains({x, y})) return event_hit("browser.tabs.cycle");
    if (holds(l.close, x, y)) return event_hit("browser.close");
    if (holds(l.pill, x, y)) return event_hit("browser.address-bar");
    // A gap between the parts still belongs to the band, so it is reported differently from a
    // point outside.
    return HitInert{};
}

std::string tab_count_label(std::uint64_t count) { return std::to_string(std::min<std::uint64_t>(count, 99)); }

NavigationBarSplit navigation_bar_split(const Rect& r, const std::optional<NavBarState>& state) {
    // When there is no bar to show, the content keeps the whole rectangle.
    if (!state || !state->shown || state->height <= 0 || r.width() <= 0) return {std::nullopt, r};
    // The bar cannot outgrow its area: a height of 40 in an area 30 high gives a bar of 30 and
    // leaves content of height zero.
    const std::int32_t h = std::clamp(state->height, 0, std::max(r.height(), 0));
    return {Rect{r.left, r.top, std::max(r.left, r.right), r.top + h}, Rect{r.left, r.top + h, r.right, r.bottom}};
}

std::vector<NavButton> navigation_bar_buttons(const Rect& bar, std::int32_t first_x, const NavBarState& s) {
    std::vector<NavButton> out;
    std::int32_t x = first_x;
    // x advances only for buttons that are shown, so a hidden one leaves no gap: without back,
    // home starts at first_x.
    const auto add = [&](bool shown, std::uint8_t glyph, const char* event) {
        if (!shown) return;
        out.push_back({glyph, event, Rect{x, bar.top, x + kNavButtonWidth, bar.bottom}});
        x += kNavButtonWidth;
    };
    add(s.show_back, 0, "navigation.back");
    add(s.show_home, 23, "navigation.home");
    add(s.show_refresh, 2, "navigation.refresh");
    return out;
}

FrameHit navigation_bar_hit(const Rect& bar, std::int32_t first_x, const NavBarState& s, std::int32_t x,
                            std::int32_t y) {
    if (!bar.contains({x, y})) return HitMiss{};
    for (const auto& b : navigation_bar_buttons(bar, first_x, s))
        if (b.rect.contains({x, y})) return event_hit(b.event);
    // The bar outside its buttons, title included, acts as window caption.
    return HitCaption{};
}

FrameHit compact_toolbar_hit(const CompactToolbarRegions& r, bool full_chrome,
                             const std::optional<BrowserToolbarState>& state,
                             const std::optional<BrowserToolbarLayout>& browser, std::int32_t x, std::int32_t y) {
    // The app menu region is ignored under full chrome, even if the caller supplies it.
    if (!full_chrome && holds(r.app_menu, x, y)) return event_hit("app-menu.click");
    if (holds(r.sidebar_toggle, x, y)) return event_hit("sidebar.toggle");
    // The browser band answers for each point inside it, gaps included, so the regions below are
    // not consulted there.
    if (browser && browser->band.contains({x, y})) return browser_toolbar_hit(*browser, x, y);
    if (holds(r.back, x, y)) return event_hit("browser.nav.back");
    if (holds(r.forward, x, y)) return event_hit("browser.nav.forward");
    if (holds(r.reload, x, y)) return event_hit("browser.nav.reload");
    if (holds(r.bookmark, x, y)) return event_hit("browser.bookmark.toggle");
    if (holds(r.pin, x, y)) return event_hit("browser.pin.toggle");
    // Tested after the bookmark, which lies within the address field. A compact state turns the
    // address off, while a missing state leaves it active.
    if ((!state || !state->compact) && holds(r.address, x, y)) return event_hit("browser.address-bar");
    if (holds(r.page_menu, x, y)) return event_hit("browser.page-menu");
    if (holds(r.close, x, y)) return event_hit("browser.close");
    return HitMiss{};
}

FrameHit restore_chip_hit(const std::vector<RestoreChip>& chips, std::int32_t x, std::int32_t y) {
    for (const auto& chip : chips)
        if (chip.rect.contains({x, y})) return HitEvent{panel_event("aside-panel.restore", chip.panel_id)};
    return HitMiss{};
}

// Builds a four-cornered shape whose outer side keeps the full height and whose side facing the
// dock is shortened at both ends. A chip of 100,0 to 112,48 with the dock ending at 100 gets, when
// hovered, the corners (112,0), (98,8), (98,40) and (112,48).
ChipShape restore_chip_shape(const Rect& chip, const Rect& dock, bool hovered) {
    Rect c = chip;
    const bool right_of_dock = chip.left >= dock.right;
    // Hovering widens the chip by 2 on the side facing the dock; the outer edge stays put.
    if (hovered) (right_of_dock ? c.left : c.right) += right_of_dock ? -2 : 2;
    const std::int32_t outer = right_of_dock ? c.right : c.left;
    const std::int32_t inner = right_of_dock ? c.left : c.right;
    // Capped at half the height so the two slanted edges meet at most in a point: a chip 10 high
    // gets 5, not 8.
    const std::int32_t k = std::min(c.height() / 2, 8);
    ChipShape out;
    out.corners = {Point{outer, c.top}, Point{inner, c.top + k}, Point{inner, c.bottom - k}, Point{outer, c.bottom}};
    out.mix_percent = hovered ? 38 : 22;
    out.bounds = c;
    return out;
}

// Buttons are lined up from the right edge and returned in kind order, close last. With 46
// unscaled and a client ending at 800 they start at 662, 708 and 754. A client lower than the
// buttons cuts them off at its bottom.
std::array<Rect, 3> caption_button_rects(const Rect& client) {
    const std::int32_t w = scale_by_dpi(46);
    const std::int32_t bottom = std::min(client.top + scale_by_dpi(32), client.bottom);
    const Rect close{client.right - w, client.top, client.right, bottom};
    const Rect maximize = close.offset(-w, 0);
    return {maximize.offset(-w, 0), maximize, close};
}

std::optional<Rect> caption_button_rect(const Rect& client, std::uint8_t kind) {
    // Keeps the index within the three rectangles.
    if (kind > 2) return std::nullopt;
    return caption_button_rects(client)[kind];
}

FrameHit caption_button_hit(const Rect& client, std::int32_t x, std::int32_t y) {
    const auto rects = caption_button_rects(client);
    for (std::uint8_t kind = 0; kind < 3; ++kind)
        if (rects[kind].contains({x, y})) return HitCaptionButton{kind};
    return HitMiss{};
}

// Scales each channel to (100 - percent)%, rounding down: 243 darkened by 6 gives 228. The
// percentage must not exceed 100, as the subtraction is unsigned.
std::uint32_t darken(std::uint32_t rgb, std::uint32_t percent) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= (((rgb >> shift) & 0xFFu) * (100 - percent) / 100) << shift;
    return out;
}

// The percentage is the share of a: channels 200 and 100 at 22 give (4400 + 7800) / 100 = 122. It
// must stay within 0 to 100 here too.
std::uint32_t mix_rgb(std::uint32_t a, std::uint32_t b, std::uint32_t percent) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t ca = (a >> shift) & 0xFFu, cb = (b >> shift) & 0xFFu;
        out |= ((ca * percent + cb * (100 - percent)) / 100) << shift;
    }
    return out;
}

// Only the button under the pointer gets a look of its own. One that is held down after the
// pointer has left it returns to its resting look.
CaptionButtonLook caption_button_look(std::uint8_t kind, std::uint8_t hover, std::uint8_t pressed,
                                      std::uint32_t window_background) {
    constexpr std::uint8_t close = 2;
    if (kind != hover) return {};
    if (kind == close) {
        // While another button is held, passing over close must not light it up.
        if (pressed != kCaptionButtonNone && pressed != close) return {};
        return {pressed == close ? 0xB22A1Bu : 0xC42B1Cu, true};
    }
    // The shade follows the window background: over 0xF3F3F3 hovering gives 0xE4E4E4 and pressing
    // 0xDDDDDD.
    if (pressed == kCaptionButtonNone) return {darken(window_background, 6), false};
    if (pressed == kind) return {darken(window_background, 9), false};
    return {};
}

}  // namespace orvane::windows::chrome
