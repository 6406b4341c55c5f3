/*
 * Works out where the parts of a window's chrome go and paints them from back to front. The
 * frame's state object is first turned into a model, which loses bars while a panel is maximised.
 * chrome_layout then cuts the client rectangle into caption, sidebar, toolbar, page and content,
 * and frame_chrome_layout adjusts the result for docked panels. paint_chrome_frame runs this chain
 * and also records the address and sidebar row rectangles per window, so painting has a lasting
 * effect beyond the pixels. The sidebar drag flag is shared by the whole process.
 */
#include "orvane/windows/chrome/chrome_frame.h"

#include <algorithm>
#include <atomic>

#include <ostrel/winsys/window_system.h>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/shell_window_record.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_painting.h"
#include "orvane/windows/chrome/sidebar_rows.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/toolbar_painting.h"
#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {
namespace {

// Where a window's address editor goes, as a record of its HostWindow.
struct AddressRecord {
    Rect rect;
};

// Not tied to a window: while it is set, each frame painted with a sidebar gets the accent
// outline. Setting it does not cause a repaint.
std::atomic<bool> g_sidebar_drag_over{false};

// The address region of the compact toolbar, ending before the bookmark.
std::optional<Rect> compact_address_rect(const ChromeLayout& layout, const ChromeModel& m) {
    // A toolbar flagged compact gives no address region, even when the layout holds one.
    if (!m.browser_toolbar || m.browser_toolbar->compact || !layout.compact.address) return std::nullopt;
    Rect a = *layout.compact.address;
    if (layout.compact.bookmark) a.right = std::max(a.left, layout.compact.bookmark->left - scale_by_dpi(4));
    return a;
}

}  // namespace

// Tries the const and the mutable form of each type. A stored model is shared with the caller,
// while a ShellWindowRecord is converted to a new model on each call. Null means the object holds
// neither.
std::shared_ptr<const ChromeModel> chrome_model_in(const SurfaceStateObject& object) {
    if (auto m = object.as<const ChromeModel>()) return m;
    if (auto m = object.as<ChromeModel>()) return m;
    if (auto r = object.as<const ShellWindowRecord>()) return std::make_shared<const ChromeModel>(chrome_model_of(*r));
    if (auto r = object.as<ShellWindowRecord>()) return std::make_shared<const ChromeModel>(chrome_model_of(*r));
    return nullptr;
}

// Edits a copy, so the shared model stays as it was. An expanded sidebar is dropped whatever the
// flag says; the flag only saves a collapsed one.
ChromeModel model_without_bars(const ChromeModel& model, bool keep_collapsed_sidebar) {
    ChromeModel m = model;
    m.nav_bar.reset();
    m.browser_toolbar.reset();
    if (!(keep_collapsed_sidebar && m.sidebar && is_collapsed(*m.sidebar))) m.sidebar.reset();
    return m;
}

std::shared_ptr<const ChromeModel> frame_model(const ChromeFrame& frame) {
    auto model = chrome_model_in(frame.model);
    if (!model || !frame.panels) return model;
    const auto& panels = *frame.panels;
    // Native panels are tested first because they strip more: if one panel of each kind is
    // maximised, even a collapsed sidebar goes.
    if (std::ranges::any_of(panels, [](const ChromePanel& p) { return p.native && p.native->maximized; }))
        return std::make_shared<const ChromeModel>(model_without_bars(*model, false));
    if (std::ranges::any_of(panels, [](const ChromePanel& p) { return p.maximized; }))
        return std::make_shared<const ChromeModel>(model_without_bars(*model, true));
    return model;
}

bool browser_toolbar_applies(const ChromeModel& m) {
    return m.full_chrome && m.browser_mode == 1 && m.browser_toolbar && m.browser_toolbar->visible;
}

// An enabled sidebar with a positive extent still counts as hidden when it has nothing to draw, so
// chrome_layout gives it no room.
bool sidebar_shown(const SidebarModel& s) {
    if (!s.enabled || s.extent <= 0) return false;
    return !s.main_tab_id.empty() || !s.tab_entries.empty() || !s.rows.empty() || s.show_add ||
           !s.header_actions.empty() || s.footer_height > 0;
}

// Finds where the leading part of the caption strip starts. Only a left column narrower than the
// scaled reserve pushes it right: with a reserve of 200 pixels, a 60-pixel column gives left + 60,
// but a 240-pixel one gives left.
std::int32_t caption_leading_left(const Rect& client, const ChromeModel& m) {
    const Rect r = normalised_rect(client);
    if (m.sidebar && sidebar_shown(*m.sidebar) && !is_bottom_bar(*m.sidebar) && is_left_edge(*m.sidebar)) {
        const std::int32_t column = std::min(sidebar_width(*m.sidebar), r.width());
        if (column < scale_by_dpi(caption_leading_reserve())) return r.left + column;
    }
    return r.left;
}

// Pure geometry: the same rectangle, model and scale give the same layout. The edges left, top,
// right and bottom start at the client rectangle and are moved inwards by each bar, and what
// remains becomes the page.
ChromeLayout chrome_layout(const Rect& rect, const ChromeModel& m) {
    const auto P = scale_by_dpi;
    const Rect r = normalised_rect(rect);
    ChromeLayout out;
    // An inset band replaces the caption strip (the page's own colour runs to the top).
    const std::int32_t caption_bottom = m.top_inset >= 1 ? r.top : std::min(r.bottom, r.top + P(32));
    out.caption = Rect{r.left, r.top, r.right, caption_bottom};
    // top_inset is used as given, without DPI scaling. For a client top of 0 at scale 1, no inset
    // gives a caption of 0 to 32 and top 32; an inset of 40 gives an empty caption and top 40.
    std::int32_t top = m.top_inset >= 1 ? std::min(r.bottom, r.top + m.top_inset) : caption_bottom;
    std::int32_t left = r.left, right = r.right, bottom = r.bottom, bar_top = r.bottom;

    if (m.sidebar && sidebar_shown(*m.sidebar)) {
        const auto& s = *m.sidebar;
        if (is_bottom_bar(s)) {
            // The lower limit keeps a tall bar from climbing over the caption or inset band. With
            // a client bottom of 680 and an extent of 60, the bar runs from 620 to 680.
            const Rect bar{r.left, std::max(r.bottom - s.extent, top), r.right, r.bottom};
            out.sidebar = bar;
            out.bottom_bar = true;
            bar_top = bar.top;
            // An immersive bar lies over the page, so the page keeps its full height. bar_top is
            // remembered in both cases because content_bottom needs it below.
            if (!s.immersive) bottom = bar.top;
        } else {
            const std::int32_t w = sidebar_width(s);
            if (is_left_edge(s)) {
                // A left column starts at the client top, beside the caption strip, and is cut at
                // the client's right edge if the window is narrower than the column.
                out.sidebar = Rect{r.left, r.top, std::min(r.left + w, r.right), r.bottom};
                left = out.sidebar->right;
            } else {
                const std::int32_t offset = right_column_top_offset(m.top_inset, m.full_chrome);
                out.sidebar = normalised_rect(Rect{std::max(r.right - w, r.left), r.top + offset, r.right, r.bottom});
                right = out.sidebar->left;
            }
        }
    }

    if (browser_toolbar_applies(m)) {
        const std::int32_t band = m.browser_toolbar->compact ? 56 : 96;  // device pixels, as the band
        // The toolbar covers the caption strip as well as its own band. At scale 1 with no inset
        // and a client top of 0, the taller form ends at 32 + 96 = 128, and the page starts there.
        out.toolbar = normalised_rect(Rect{left, r.top, right, std::min(bottom, caption_bottom + band)});
        top = std::max(top, out.toolbar->bottom);
    } else {
        // The compact toolbar sits in the caption strip, from the page's left
        // and after what covers the strip's start (the menu bar).
        std::int32_t x = std::max(left, caption_leading_left(r, m) + P(caption_leading_reserve())) + P(6);
        const std::int32_t cell = P(36);
        // Hands out cells from left to right. x advances by the full width even when a cell is
        // clipped, so in a narrow window later cells shrink to zero width instead of piling up at
        // the right edge.
        const auto next = [&](std::int32_t width) {
            const Rect cellr{x, out.caption.top, std::min(x + width, right), out.caption.bottom};
            x += width;
            return normalised_rect(cellr);
        };
        // An inset leaves the caption with no height, and then no compact cell is set at all.
        if (out.caption.height() > 0) {
            if (!m.full_chrome) out.compact.app_menu = next(cell);
            if (out.sidebar && !out.bottom_bar) out.compact.sidebar_toggle = next(cell);
            if (m.browser_toolbar && m.browser_toolbar->visible) {
                const auto& t = *m.browser_toolbar;
                out.compact.back = next(cell);
                out.compact.forward = next(cell);
                out.compact.reload = next(cell);
                // Trailing cells end before the caption buttons.
                std::int32_t end = std::min(right, m.full_chrome ? r.right : r.right - 3 * P(46)) - P(6);
                const auto trailing = [&](bool shown) -> std::optional<Rect> {
                    if (!shown) return std::nullopt;
                    end -= cell;
                    return normalised_rect(Rect{std::max(end, x), out.caption.top, end + cell, out.caption.bottom});
                };
                // Cells are taken from right to left, so the call order is the visual order
                // reversed. From end 856, close takes 820 to 856 and bookmark ends up at 712 to
                // 748. If the tab is not closable, end does not move and the others shift one cell
                // right.
                out.compact.close = trailing(t.closable);
                out.compact.page_menu = trailing(true);
                out.compact.pin = trailing(true);
                out.compact.bookmark = trailing(true);
                // The address gets what is left between the two groups, less a gap of 4 on each
                // side, and stays unset when nothing is left. With x at 300 and end at 712 it
                // spans 304 to 708.
                if (end - P(4) > x + P(4)) out.compact.address = Rect{x + P(4), out.caption.top, end - P(4), out.caption.bottom};
            }
        }
    }

    out.page = normalised_rect(Rect{left, top, right, bottom});
    const bool toolbar_visible = m.browser_toolbar && m.browser_toolbar->visible;
    // A visible browser toolbar takes the place of the navigation bar, so the page is then passed
    // on whole as content.
    const auto split = toolbar_visible ? NavigationBarSplit{std::nullopt, out.page} : navigation_bar_split(out.page, m.nav_bar);
    out.nav_bar = split.bar;
    out.content = normalised_rect(split.rest);
    out.content_top = out.content.top;
    // Under an immersive bar the content rectangle reaches below the bar's top, so the bar's top
    // is used as the limit instead.
    out.content_bottom = out.bottom_bar ? bar_top : out.content.bottom;
    out.floating_x = out.page.left + P(8);
    return out;
}

// Adjusts only the bars. The page and content rectangles keep the values chrome_layout gave them,
// even when a bottom bar is removed here. A side column survives a maximised panel.
ChromeLayout frame_chrome_layout(const ChromeFrame& frame, const ChromeModel& model) {
    ChromeLayout layout = chrome_layout(frame.client, model);
    if (!frame.panels) return layout;
    if (std::ranges::any_of(*frame.panels, [](const ChromePanel& p) { return p.maximized; })) {
        layout.nav_bar.reset();
        if (layout.bottom_bar) {
            layout.sidebar.reset();
            layout.bottom_bar = false;
        }
    } else if (layout.nav_bar) {
        // With panels present the bar is cut from the dock rectangle, not from the page, so that
        // it lines up with the panel card.
        layout.nav_bar = navigation_bar_split(frame.dock, model.nav_bar).bar;
    }
    return layout;
}

SidebarInput sidebar_input(const ChromeLayout& layout, const ChromeModel& model) {
    SidebarInput in;
    in.sidebar = layout.sidebar;
    // This pointer and the footer one below refer into the caller's model, so the result must not
    // outlive it.
    in.model = model.sidebar ? &*model.sidebar : nullptr;
    in.footer_actions = &model.footer_actions;
    if (layout.sidebar && !layout.bottom_bar) in.footer_area.side_column = layout.sidebar;
    in.footer_area.floating_x = layout.floating_x;
    in.footer_area.content_top = layout.content_top;
    in.footer_area.content_bottom = layout.content_bottom;
    return in;
}

// Places the chips just outside the dock, in two stacks with separate heights. Edges 2 and 3 get
// no chip, 0 goes left and other values go right. At scale 1 with the dock top at 100, the first
// chip on a side spans 108 to 156 and the second 164 to 212.
std::vector<RestoreChip> dock_chips(const Rect& dock) {
    const auto P = scale_by_dpi;
    std::vector<RestoreChip> chips;
    std::int32_t left_y = dock.top + P(8), right_y = dock.top + P(8);
    for (auto& [id, edge] : panel_edges()) {
        if (edge == 2 || edge == 3) continue;
        const bool left = edge == 0;
        std::int32_t& y = left ? left_y : right_y;
        const Rect chip = left ? Rect{dock.left - P(4), y, dock.left, y + P(48)}
                               : Rect{dock.right, y, dock.right + P(4), y + P(48)};
        y += P(48) + P(8);
        chips.push_back({id, chip});
    }
    return chips;
}

bool frame_elevated(const ChromeModel& model) { return !model.full_chrome && model.top_inset < 1; }

void paint_card_shadow(Canvas& canvas, const Rect& rect) {
    static constexpr std::uint8_t kShadowAlpha[8] = {5, 4, 3, 3, 2, 2, 1, 1};
    const std::int32_t radius = scale_by_dpi(10);
    // Only the ring the card leaves uncovered is drawn: blending all eight
    // layers over the card's whole area, which the card then covers, took
    // 2.5 ms of a 1088 x 680 window's first paint. The corners' squares are
    // drawn whole, for the card's rounded corners; no pixel is in two bands.
    const std::int32_t top = rect.top + std::min(radius, std::max(0, (rect.height() + 1) / 2));
    const std::int32_t bottom = std::max(rect.bottom - radius, top);
    const Rect bands[4] = {
        {rect.left - 8, rect.top - 8, rect.right + 8, top},
        {rect.left - 8, bottom, rect.right + 8, rect.bottom + 8},
        {rect.left - 8, top, rect.left, bottom},
        {rect.right, top, rect.right + 8, bottom},
    };
    for (const Rect& band : bands) {
        if (band.width() <= 0 || band.height() <= 0) continue;
        canvas.save();
        canvas.clip(winsys::RectF::from(band));
        // The layers add up towards the card. A pixel touching a straight edge lies in all eight,
        // with alphas summing to 21, while one 8 pixels out lies only in the largest, with alpha
        // 1.
        for (std::int32_t i = 8; i >= 1; --i) {
            const Rect grown{rect.left - i, rect.top - i, rect.right + i, rect.bottom + i};
            canvas.fill_rounded_rect(winsys::RectF::from(grown), winsys::CornerRadii::all(radius + i),
                                     winsys::Color::rgb(0, kShadowAlpha[i - 1]));
        }
        canvas.restore();
    }
}

void paint_panel_card(Canvas& canvas, const Rect& rect, bool elevated, const ChromePalette& palette) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (!elevated) {
        fill_rect_solid(canvas, rect, palette.surface_background);
        return;
    }
    // The shadow must come first, since its corner bands also darken pixels inside the card, which
    // the fill then covers.
    paint_card_shadow(canvas, rect);
    canvas.fill_rounded_rect(winsys::RectF::from(rect), winsys::CornerRadii::all(scale_by_dpi(10)),
                             winsys::Color::rgb(palette.surface_background));
}

// The order of steps is the stacking order: card and panels, caption strip, bars, maximised native
// panels, then caption buttons. Moving a step changes what covers what.
void paint_chrome_frame(Canvas& canvas, const ChromeFrame& frame, const ChromePalette& p,
                        const PanelPainters& painters) {
    const auto P = scale_by_dpi;
    const Rect& client = frame.client;
    fill_rect_solid(canvas, client, p.window_background);
    const auto model = frame_model(frame);
    if (!model) {
        // With no model there is no address or row to find, so the records of an earlier paint are
        // cleared.
        set_address_rect(frame.window, std::nullopt);
        record_sidebar_rows(frame.window, {});
        return;
    }
    const ChromeModel& m = *model;
    const ChromeLayout layout = frame_chrome_layout(frame, m);
    const bool toolbar_visible = m.browser_toolbar && m.browser_toolbar->visible;
    const bool elevated = frame_elevated(m);

    if (m.top_inset >= 1 && !toolbar_visible && m.nav_bar)
        fill_rect_solid(canvas,
                        Rect{client.left, client.top, client.right, std::min(client.bottom, client.top + m.top_inset)},
                        m.nav_bar->background);

    if (frame.panels) {
        paint_panel_card(canvas, frame.dock, elevated, p);
        paint_restore_chips(canvas, dock_chips(frame.dock), frame.dock, p, frame.hover);
        if (painters.panels) painters.panels(canvas, frame, m, p);
    } else {
        paint_panel_card(canvas, layout.content, elevated, p);
    }

    // Painted after the card so that the strip hides any shadow or panel pixels that spilled up
    // into it.
    fill_rect_solid(canvas, layout.caption, p.window_background);

    if (!toolbar_visible && m.nav_bar && layout.nav_bar) {
        std::optional<NavBarElevation> elevation;
        if (elevated) elevation = NavBarElevation{frame.panels ? frame.dock : layout.caption, p.separator};
        paint_navigation_bar(canvas, *layout.nav_bar, layout.nav_bar->left + 8, *m.nav_bar, frame.hover, elevation);
    }

    if (!m.sidebar || !layout.sidebar) record_sidebar_rows(frame.window, {});
    if (m.sidebar && layout.sidebar) {
        // One scroll range serves both the painting and the recorded row rectangles; computing
        // them apart could make the records disagree with what is on screen.
        const auto range = list_scroll_range(*layout.sidebar, *m.sidebar, m.footer_actions);
        paint_sidebar(canvas, *layout.sidebar, *m.sidebar, p, frame.hover, range.scroll, range.visible_bottom);
        record_sidebar_rows(frame.window,
                            sidebar_row_rects(*layout.sidebar, *m.sidebar, range.scroll, range.visible_bottom));
        if (sidebar_drag_over()) {
            const Rect s = *layout.sidebar;
            const Rect inner = normalised_rect(Rect{s.left + P(4), s.top + P(4), s.right - P(4), s.bottom - P(4)});
            canvas.stroke_rounded_rect(winsys::RectF::from(inner), winsys::CornerRadii::all(P(8)),
                                       winsys::Color::rgb(p.accent), std::max(1, P(2)));
        }
    }

    paint_compact_toolbar(canvas, layout.compact, m.browser_toolbar, m.sidebar && is_collapsed(*m.sidebar), p,
                          frame.hover);

    // The full toolbar's pill replaces the compact region when that toolbar applies. If neither
    // exists, the empty value removes the window's record.
    std::optional<Rect> address = compact_address_rect(layout, m);
    if (browser_toolbar_applies(m)) {
        const auto toolbar = browser_toolbar_layout(layout.toolbar.value_or(client), *m.browser_toolbar);
        paint_browser_toolbar(canvas, toolbar, *m.browser_toolbar, p, frame.hover);
        address = toolbar.pill;
    }
    set_address_rect(frame.window, address);

    paint_footer_actions(canvas, sidebar_input(layout, m).footer_area, m.sidebar ? &*m.sidebar : nullptr, m, p,
                         frame.hover);

    // Drawn late so that a maximised native panel covers the bars painted above.
    if (frame.panels && painters.native_panel)
        for (const auto& panel : *frame.panels)
            if (panel.native && panel.native->maximized) painters.native_panel(canvas, frame, panel, p);

    if (!m.full_chrome) {
        const bool zoomed = frame.window != ::ostrel::winsys::Hwnd::Null && ::ostrel::winsys::is_zoomed(frame.window);
        paint_caption_buttons(canvas, client, p, frame.caption_hover, frame.caption_pressed, zoomed);
    }
}

std::optional<Rect> address_rect(::ostrel::winsys::Hwnd window) {
    if (const auto r = window_host()->copy<AddressRecord>(window)) return r->rect;
    return std::nullopt;
}

// An empty value removes the record, so address_rect then returns nothing instead of an outdated
// place.
void set_address_rect(::ostrel::winsys::Hwnd window, std::optional<Rect> rect) {
    if (rect) window_host()->put(window, AddressRecord{*rect});
    else (void)window_host()->take<AddressRecord>(window);
}

void set_sidebar_drag_over(bool over) { g_sidebar_drag_over.store(over); }
// Returns the previous value in the same atomic step, which lets a caller tell whether the state
// really changed.
bool exchange_sidebar_drag_over(bool over) { return g_sidebar_drag_over.exchange(over); }
bool sidebar_drag_over() { return g_sidebar_drag_over.load(); }

}  // namespace orvane::windows::chrome
