/*
 * Works out, stores, hit-tests and paints the expanded panel that opens over a collapsed sidebar
 * in a window of its own. A snapshot asks the installed source for the host's facts and turns them
 * into a SidebarPeek: the panel's rectangles plus an expanded copy of the sidebar model. That
 * value lives as a record on the host window, where callers copy it out, replace it or remove it.
 * Layout, hit testing and painting move its rectangles into the peek window's own coordinates and
 * share the same toggle and header slot helpers, so a click lands on what was drawn.
 */
#include "orvane/windows/chrome/sidebar_peek.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/log/logging.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_painting.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_host.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {
namespace {

constexpr std::string_view kPeekDrawingTarget = "orvane_windows_sdk::shell::chrome::drawing";

std::int32_t peek_px(std::int32_t logical) { return scale_by_dpi(logical); }

struct PeekRegistry {
    std::mutex mutex;
    PeekHostSource source;
};
// A host window's peek, as a record of its HostWindow.
struct PeekRecord {
    SidebarPeek peek;
};
PeekRegistry& peek_registry() {
    static PeekRegistry r;
    return r;
}

// The stored rectangles share the coordinate space of window_rect; subtracting its corner makes
// them relative to the peek window, which is also how x and y arrive in the hit tests.
Rect to_window(const SidebarPeek& peek, const Rect& r) {
    return r.offset(-peek.window_rect.left, -peek.window_rect.top);
}

// The expanded copy with the record's header actions (for their slots).
SidebarModel with_header_actions(const SidebarPeek& peek) {
    // The record keeps the header actions apart from its sidebar copy, because the peek places and
    // paints them itself. They are joined again here only to compute slots.
    SidebarModel m = peek.sidebar;
    m.header_actions = peek.header_actions;
    return m;
}

}  // namespace

void install_peek_host_source(PeekHostSource source) {
    auto& r = peek_registry();
    std::lock_guard lock(r.mutex);
    r.source = std::move(source);
}

// Builds the peek purely from the given facts, without touching the registry or any record. A
// missing fact, a hidden or minimized host, a disabled sidebar or one that is not collapsed gives
// no peek.
std::optional<SidebarPeek> sidebar_peek_from(winsys::Hwnd host, const PeekHostFacts& f) {
    if (!f.visible || f.minimized || !f.owner_known || !f.client || !f.sidebar || !f.model) return std::nullopt;
    const SidebarModel& model = *f.model;
    if (model.edge == 0 || !model.enabled || !is_collapsed(model)) return std::nullopt;
    const Rect& s = *f.sidebar;
    const Rect& client = *f.client;

    // The panel takes the model's extent but at least 148 logical pixels, and never more than the
    // client width, which wins in a narrow window.
    const std::int32_t width = std::min(std::max(client.width(), 0), std::max(model.extent, peek_px(148)));
    const std::int32_t margin = peek_px(12);
    std::int32_t l = 0, window_left = 0, m = 0;
    if (is_left_edge(model)) {
        l = s.left;
        window_left = l;
        // The window reaches one margin past the panel to leave room for the shadow. The client
        // edge may cut that margin but not the panel: at 100% scale a 240 wide panel at 0 gives a
        // window of 0 to 252, or 0 to 245 when the client ends at 245.
        m = std::max(std::min(client.right, l + width + margin), l + width);
    } else {
        m = s.right;
        l = m - width;
        // Mirror case: the panel grows leftward from the column's right edge, and the margin lies
        // on its left. With the column ending at 1000 and a width of 240, the panel starts at 760
        // and the window at 748.
        window_left = std::min(l, std::max(client.left, l - margin));
    }

    SidebarPeek peek;
    peek.host_window = host;
    peek.panel_rect = Rect{l, s.top, std::max(l, l + width), std::max(s.top, s.bottom)};
    peek.window_rect = Rect{window_left, s.top, std::max(window_left, m), std::max(s.top, s.bottom)};
    peek.column_rect = s;
    peek.client_rect = client;
    peek.sidebar = model;
    // The copy is forced open whatever collapsed the original, and scrolling starts at the top,
    // since the collapsed column's offsets do not fit the wider layout.
    peek.sidebar.collapsed = false;
    peek.sidebar.auto_collapsed = false;
    peek.sidebar.footer_scroll = 0;
    peek.sidebar.list_scroll = 0;
    // The footer height is worked out again for the panel's width rather than taken from the
    // collapsed column.
    peek.sidebar.footer_height = footer_band_height(width, f.footer_actions);
    // Moved out so that painting and clicking the sidebar copy does not handle these actions a
    // second time at unshifted places.
    peek.header_actions = std::move(peek.sidebar.header_actions);
    peek.sidebar.header_actions.clear();
    peek.footer_actions = f.footer_actions;
    peek.peek_on_toggle = model.peek_on_toggle;
    peek.edge = model.edge;
    return peek;
}

std::optional<SidebarPeek> sidebar_peek_snapshot(winsys::Hwnd host) {
    PeekHostSource source;
    {
        // The source is copied under the lock and called after it is released, so a slow source,
        // or one that installs another, does not block on this mutex.
        auto& r = peek_registry();
        std::lock_guard lock(r.mutex);
        source = r.source;
    }
    if (!source) return std::nullopt;
    const auto facts = source(host);
    if (!facts) return std::nullopt;
    return sidebar_peek_from(host, *facts);
}

std::optional<SidebarPeek> sidebar_peek_of(winsys::Hwnd host) {
    if (auto r = window_host()->copy<PeekRecord>(host)) return std::move(r->peek);
    return std::nullopt;
}

std::optional<SidebarPeek> sidebar_peek_of(HostWindow& host) {
    if (auto r = host.copy<PeekRecord>()) return std::move(r->peek);
    return std::nullopt;
}

std::optional<SidebarPeek> sidebar_peek_by_window(winsys::Hwnd peek_window) {
    // Goes from the peek window back to its host by scanning the host windows' records; the result
    // is a copy that stays valid after the record is gone.
    for (const auto& w : window_host()->windows()) {
        std::optional<SidebarPeek> found;
        (void)w->with_existing<PeekRecord>([&](const PeekRecord& r) {
            if (r.peek.peek_window == peek_window) found = r.peek;
        });
        if (found) return found;
    }
    return std::nullopt;
}

// Updates an existing record only. Storing an old copy after remove_sidebar_peek therefore does
// not bring the peek back; register_sidebar_peek is what creates one.
void store_sidebar_peek(const SidebarPeek& peek) {
    if (const auto w = window_host()->find(peek.host_window))
        (void)w->with_existing<PeekRecord>([&](PeekRecord& r) { r.peek = peek; });
}

void register_sidebar_peek(const SidebarPeek& peek) { window_host()->put(peek.host_window, PeekRecord{peek}); }

void remove_sidebar_peek(winsys::Hwnd host) { (void)window_host()->take<PeekRecord>(host); }

Rect peek_panel_rect(const SidebarPeek& peek) { return to_window(peek, peek.panel_rect); }

// The result points into the peek's sidebar and footer actions, so the peek must outlive it.
SidebarInput peek_layout(const SidebarPeek& peek) {
    const Rect panel = peek_panel_rect(peek);
    return SidebarInput{panel, &peek.sidebar, &peek.footer_actions, FooterArea{panel, 0, panel.top, panel.bottom}};
}

// Taken from the collapsed column, not the panel, so the toggle stays under the pointer when the
// panel opens.
Rect peek_toggle_rect(const SidebarPeek& peek) { return toggle_rect(to_window(peek, peek.column_rect)); }

// Pairs each visible header slot with the index of its action in peek.header_actions. All slots
// move left by one common amount, the largest overlap with the toggle, which keeps their spacing.
std::vector<std::pair<ActionSlot, std::size_t>> peek_header_actions(const SidebarPeek& peek) {
    const Rect panel = peek_panel_rect(peek);
    const auto slots = header_action_slots(panel, with_header_actions(peek));
    const Rect t = peek_toggle_rect(peek);
    // With the toggle starting at 200 and 100% scale the limit is 196; a slot at 190 to 214
    // overlaps it by 18, so the whole row moves to put that slot at 172 to 196.
    const std::int32_t band_left = t.left - peek_px(4);
    std::int32_t shift = 0;
    for (const auto& slot : slots)
        if (slot.rect.right > band_left && slot.rect.left < t.right)
            shift = std::max(shift, slot.rect.right - band_left);
    std::vector<std::pair<ActionSlot, std::size_t>> out;
    for (auto slot : slots) {
        slot.rect = slot.rect.offset(-shift, 0);
        // Slots pushed into the first 36 logical pixels of the panel are dropped, both from
        // painting and from clicking.
        if (slot.rect.left < panel.left + peek_px(36)) continue;
        const auto it = std::ranges::find(peek.header_actions, slot.id, &SidebarHeaderAction::id);
        if (it == peek.header_actions.end()) continue;
        out.emplace_back(std::move(slot), static_cast<std::size_t>(it - peek.header_actions.begin()));
    }
    return out;
}

// Tests in the same order as peek_hit_test: toggle, header actions, then the sidebar layout. A
// disabled action gives no target of its own.
std::optional<Rect> peek_hover_target(const SidebarPeek& peek, std::int32_t x, std::int32_t y) {
    const Rect toggle = peek_toggle_rect(peek);
    if (toggle.contains({x, y})) return toggle;
    for (const auto& [slot, index] : peek_header_actions(peek))
        if (!peek.header_actions[index].disabled && slot.rect.contains({x, y})) return slot.rect;
    return hover_target_rect(peek_layout(peek), x, y);
}

FrameHit peek_hit_test(const SidebarPeek& peek, std::int32_t x, std::int32_t y) {
    // The shadow margin belongs to the window but not to the panel, so a click there is a miss.
    if (!peek_panel_rect(peek).contains({x, y})) return HitMiss{};
    if (peek_toggle_rect(peek).contains({x, y}))
        return HitEvent{plain_event(peek.peek_on_toggle ? "sidebar.peek" : "sidebar.toggle")};
    for (const auto& [slot, index] : peek_header_actions(peek)) {
        if (!slot.rect.contains({x, y})) continue;
        const auto& a = peek.header_actions[index];
        if (a.disabled) return HitInert{};
        return HitEvent{a.kind == kShellSidebarActionKind ? sidebar_action_event(a.generation, a.id)
                                                          : static_settings_event(a.generation, a.id, a.id)};
    }
    auto hit = sidebar_click(peek_layout(peek), x, y);
    // Inside the panel, empty space and caption areas swallow the click instead of reporting a
    // miss or a caption hit.
    if (std::holds_alternative<HitMiss>(hit) || std::holds_alternative<HitCaption>(hit)) return HitInert{};
    return hit;
}

// Cubic ease-out of the distance between panel and column width. With a panel of 240 and a column
// of 48 the travel is 192; at progress 0.5 the offset is 0.125 * 192 = 24, and from progress 1 on
// it is 0.
std::int32_t peek_slide_offset(const SidebarPeek& peek, double progress) {
    const std::int32_t travel =
        std::max(0, std::max(0, peek.panel_rect.width()) - std::max(0, peek.column_rect.width()));
    const double e = 1.0 - std::min(progress, 1.0);
    const double offset = std::round(e * e * e * travel);
    // A NaN progress passes through std::min and ends here as no offset; casting it to an integer
    // would be undefined.
    if (std::isnan(offset) || offset <= 0) return 0;
    return offset >= double(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(offset);
}

winsys::Image render_sidebar_peek(const SidebarPeek& peek, const ChromePalette& palette, double progress) {
    const std::int32_t w = peek.window_rect.width(), h = peek.window_rect.height();
    if (w <= 0 || h <= 0) return {};
    auto image = winsys::Image::blank(w, h);
    const Rect panel = peek_panel_rect(peek);
    {
        winsys::Canvas canvas(image);
        const auto layout = peek_layout(peek);
        std::int32_t scroll = 0, visible_bottom = panel.bottom;
        if (panel.width() > 0 && panel.height() > 0) {
            const auto range = list_scroll_range(panel, peek.sidebar, peek.footer_actions);
            scroll = range.scroll;
            visible_bottom = range.visible_bottom;
        }
        paint_sidebar(canvas, panel, peek.sidebar, palette, peek.hover_point, scroll, visible_bottom);
        ChromeModel footer;
        footer.footer_actions = peek.footer_actions;
        paint_footer_actions(canvas, layout.footer_area, &peek.sidebar, footer, palette, peek.hover_point);

        const Rect toggle = peek_toggle_rect(peek);
        paint_hover_background(canvas, toggle, 6, peek.hover_point);
        draw_chrome_glyph(canvas, toggle, ChromeGlyph::SidebarExpand, palette.muted_foreground,
                          static_cast<std::uint32_t>(peek_px(18)));
        for (const auto& [slot, index] : peek_header_actions(peek))
            paint_header_action(canvas, slot.rect, peek.header_actions[index], palette, peek.hover_point);

        const std::int32_t x = peek.edge == 2 ? panel.left : panel.right - 1;
        fill_rect_solid(canvas, Rect{x, panel.top, x + 1, panel.bottom}, palette.separator);
    }

    // Opaque panel, shadow on the open side, transparent elsewhere.
    const std::int32_t shadow = std::max(1, peek_px(12));
    // Sets the alpha of every pixel by hand, so it must follow all drawing: colours inside the
    // panel are kept and made opaque, while anything drawn outside is overwritten.
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint32_t* row = image.pixels.data() + std::size_t(y) * std::size_t(w);
        for (std::int32_t x = 0; x < w; ++x) {
            if (panel.contains({x, y})) {
                row[x] |= 0xFF000000u;
                continue;
            }
            // Distance from the nearer panel side, 0 for the pixel next to it. The shadow is black
            // with a squared falloff: for a 12 pixel shadow, alpha is 40 at distance 0 and 10 at
            // distance 6.
            const std::int32_t d = x < panel.right ? panel.left - 1 - x : x - panel.right;
            if (d >= 0 && d < shadow) {
                const double f = 1.0 - double(d) / double(shadow);
                row[x] = static_cast<std::uint32_t>(std::lround(40.0 * f * f)) << 24;
            } else {
                row[x] = 0;
            }
        }
    }

    // The part beyond the column slides back toward it.
    const std::int32_t offset = peek_slide_offset(peek, progress);
    // Runs last because it shifts finished pixels, shadow included; the column's own strip stays
    // still. For a left column ending at 48, a window 252 wide and offset 24, pixels 72 to 251
    // move to 48 to 227 and the last 24 are cleared.
    if (offset > 0) {
        const Rect column = to_window(peek, peek.column_rect);
        const bool right_edge = peek.edge == 2;
        const std::int32_t from = right_edge ? 0 : std::clamp(column.right, 0, w);
        const std::int32_t to = right_edge ? std::clamp(column.left, 0, w) : w;
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint32_t* row = image.pixels.data() + std::size_t(y) * std::size_t(w);
            if (offset >= to - from) {
                std::fill(row + from, row + to, 0u);
            } else if (right_edge) {
                // Source and target overlap and the pixels move to higher addresses, so the copy
                // must run from the end; the left-edge case moves them down and copies forward.
                std::copy_backward(row + from, row + to - offset, row + to);
                std::fill(row + from, row + from + offset, 0u);
            } else {
                std::copy(row + from + offset, row + to, row + from);
                std::fill(row + to - offset, row + to, 0u);
            }
        }
    }
    return image;
}

void paint_sidebar_peek(winsys::Hwnd peek_window, const SidebarPeek& peek) {
    double progress = 1.0;
    if (peek.animating) {
        const auto elapsed = winsys::current_clock()->now() - peek.opened_at;
        // The slide lasts 0.16 seconds. Later paints give a progress above 1, which
        // peek_slide_offset treats as finished.
        progress = std::chrono::duration<double>(elapsed).count() / 0.16;
    }
    const auto image = render_sidebar_peek(peek, chrome_palette(), progress);
    if (image.empty()) return;
    if (const auto shown = winsys::update_layered_window(peek_window, image, std::nullopt); !shown)
        log::debug(kPeekDrawingTarget, std::string("Failed to show the sidebar peek: ") +
                                           std::string(winsys::to_string(shown.error())));
}

}  // namespace orvane::windows::chrome
