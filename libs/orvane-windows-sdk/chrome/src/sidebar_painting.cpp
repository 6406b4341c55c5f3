/*
 * Draws the sidebar onto a canvas in one of three forms, chosen by paint_sidebar: bottom bar,
 * collapsed column or expanded list. Positions come from the layout functions, and drawing order
 * matters because backgrounds must go down before icons, text and marks. Lists are drawn inside a
 * clip that keeps scrolled rows out of the header and footer. Footer actions are a separate call,
 * to be made after paint_sidebar for a side column, since that fills the whole rectangle. Decoded
 * row images are kept in a process-wide cache behind a mutex.
 */
#include "orvane/windows/chrome/sidebar_painting.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {
namespace {

constexpr std::string_view kTarget = "orvane_windows_sdk::shell::chrome::sidebar";
constexpr std::uint32_t kBadgeRed = 0xFF3B30;

std::int32_t paint_px(std::int32_t logical) { return scale_by_dpi(logical); }

// Per channel (a·pa + b·(100−pa)) / 100.

// A `side` square at `left`, vertically centred in `row`.
Rect icon_box(const Rect& row, std::int32_t left, std::int32_t side) {
    const std::int32_t top = row.top + (row.height() - side) / 2;
    return Rect{left, top, left + side, top + side};
}

// Returns false for an empty path or a failed draw, which lets callers move on to their next
// fallback.
bool draw_path_icon(Canvas& canvas, std::string_view path, const Rect& box, bool dimmed = false) {
    return !path.empty() && draw_file_icon(canvas, std::filesystem::path(path), box, box.width(), dimmed);
}

// The row image, else the row's icon file, else the default app icon.
bool draw_row_icon(Canvas& canvas, const SidebarRow& row, const Rect& box) {
    // Bytes that don't decode make draw_row_image return false, so a broken image falls through to
    // the icon file as if it were absent.
    if (row.image && !row.image->empty() && draw_row_image(canvas, row.key, *row.image, box)) return true;
    if (draw_path_icon(canvas, row.icon, box)) return true;
    return draw_default_app_icon(canvas, box);
}

void fill_selected(Canvas& canvas, const Rect& r, const ChromePalette& p) {
    fill_rounded_rect_opaque(canvas, r, paint_px(6), p.selection_background);
}

// Selected fill, else the hover background.
void row_background(Canvas& canvas, const Rect& r, bool selected, const ChromePalette& p, std::optional<Point> hover) {
    if (selected) fill_selected(canvas, r, p);
    else paint_hover_background(canvas, r, paint_px(6), hover);
}

void glyph_button(Canvas& canvas, const Rect& r, ChromeGlyph glyph, std::int32_t size, std::uint32_t rgb,
                  std::optional<Point> hover) {
    // The hover background goes first, otherwise it would cover the glyph.
    paint_hover_background(canvas, r, paint_px(6), hover);
    draw_chrome_glyph(canvas, r, glyph, rgb, static_cast<std::uint32_t>(size));
}

// Badge or red dot anchored at (top, right).
void paint_marks(Canvas& canvas, std::int32_t top, std::int32_t right, const std::optional<std::string>& badge,
                 bool red_dot) {
    // A badge with text wins over the dot, and an empty badge counts as none. For an anchor at top
    // 0 and right 200, the badge covers 170 to 192 by 7 to 25, and the dot covers 182 to 190 by 9
    // to 17, at 100% scale.
    if (badge && !badge->empty()) {
        const Rect r{right - paint_px(30), top + paint_px(7), right - paint_px(8), top + paint_px(25)};
        fill_rect_solid(canvas, r, kBadgeRed);
        draw_chrome_text(canvas, *badge, r, 0xFFFFFF, winsys::TEXT_CENTER);
    } else if (red_dot) {
        fill_rect_solid(canvas, Rect{right - paint_px(18), top + paint_px(9), right - paint_px(10), top + paint_px(17)}, kBadgeRed);
    }
}

bool hovered(const Rect& r, std::optional<Point> hover) { return hover && r.contains(*hover); }

// Draws the card, then the guide line, then the entries on top. group must be the group row's
// rectangle for the same scroll value, because the card and the guide start from it while the
// entries compute their own positions.
void paint_tab_entries(Canvas& canvas, const Rect& s, const SidebarModel& m, const ChromePalette& p,
                       std::optional<Point> hover, std::int32_t scroll, const Rect& group) {
    // Also protects the size() - 1 below, which would wrap for an empty list.
    if (m.tab_entries.empty()) return;
    const Rect last = tab_entry_rect(s, m, m.tab_entries.size() - 1, scroll);
    if (m.tab_card && !m.immersive)
        fill_rounded_rect_opaque(canvas, Rect{s.left + paint_px(8), group.bottom, s.right - paint_px(8), last.bottom}, paint_px(6),
                                 m.tab_background_color);
    // Ends the line slightly before the last entry's bottom, but never above its own start.
    const std::int32_t guide_bottom = std::max(last.bottom - paint_px(7), group.bottom - paint_px(2));
    fill_rect_solid(canvas, Rect{s.left + paint_px(20), group.bottom - paint_px(2), s.left + paint_px(20) + 1, guide_bottom},
                    p.separator);
    for (std::size_t i = 0; i < m.tab_entries.size(); ++i) {
        const auto& e = m.tab_entries[i];
        const Rect r = tab_entry_rect(s, m, i, scroll);
        // Compares the entry's own index, not its position in the list. The sign is checked before
        // the cast, since -1 would turn into a huge unsigned number. An entry counts as selected
        // only while the group itself is selected.
        const bool selected = m.group_selected && m.selected_tab_index >= 0 &&
                              e.index == static_cast<std::uint64_t>(m.selected_tab_index);
        if (selected) {
            fill_selected(canvas, r, p);
            // This bar spans 19 to 22 units from the left and is drawn after the guide line at 20,
            // so it covers that line beside the selected entry.
            fill_rounded_rect_opaque(canvas, Rect{s.left + paint_px(19), r.top + paint_px(6), s.left + paint_px(22), r.bottom - paint_px(6)},
                                     paint_px(2), m.tab_selected_color);
        } else {
            paint_hover_background(canvas, r, paint_px(6), hover);
        }
        draw_path_icon(canvas, e.icon, icon_box(r, r.left + paint_px(8), paint_px(16)));
        // The right edge is kept from falling left of the text start, so a very narrow sidebar
        // gives an empty rectangle and not an inverted one.
        draw_chrome_text(canvas, e.text, Rect{r.left + paint_px(32), r.top, std::max(r.left + paint_px(32), r.right - paint_px(8)), r.bottom},
                         selected ? m.tab_selected_color : m.tab_text_color);
        paint_marks(canvas, r.top, r.right, e.badge, e.red_dot);
    }
}

void paint_pin_tile(Canvas& canvas, const SidebarRow& row, const Rect& r, const ChromePalette& p,
                    std::optional<Point> hover) {
    row_background(canvas, r, row.selected, p, hover);
    const Rect box = center_square(r, paint_px(20));
    if (row.image && !row.image->empty() && draw_row_image(canvas, row.key, *row.image, box)) return;
    if (draw_path_icon(canvas, row.icon, box)) return;
    const std::string_view key = row.key;
    // Only keys with these prefixes fall back to the app icon; other pins get the globe. List rows
    // differ: draw_row_icon tries the app icon for whichever row lacks its own.
    if ((key.starts_with("ovapp:") || key.starts_with("pin:ovapp:")) && draw_default_app_icon(canvas, box)) return;
    draw_chrome_glyph(canvas, box, ChromeGlyph::Globe, p.muted_foreground, static_cast<std::uint32_t>(paint_px(20)));
}

// Draws the group row, its entries, the visible rows and the add button inside the clip, then the
// footer separator and header buttons outside it. scroll and visible_bottom must be the same for
// all of the list parts, or the rows would drift away from the group.
void paint_expanded(Canvas& canvas, const Rect& s, const SidebarModel& m, const ChromePalette& p,
                    std::optional<Point> hover, std::int32_t scroll, std::int32_t visible_bottom) {
    canvas.save();
    // The bottom is held at or below the header strip, so a list with no room gives an empty clip
    // and not an inverted one.
    canvas.clip(winsys::RectF::from(Rect{s.left, s.top + paint_px(32), s.right, std::max(visible_bottom, s.top + paint_px(32))}));

    // Group row with its buttons (more, then close, then disclosure from the right).
    const Rect group = group_row_rect(s, m, scroll);
    row_background(canvas, group, m.group_selected, p, hover);
    if (!draw_path_icon(canvas, m.icon, icon_box(group, group.left + paint_px(8), paint_px(16))))
        draw_default_app_icon(canvas, icon_box(group, group.left + paint_px(8), paint_px(16)));
    const bool disclosure = !m.disclosure_hidden && !m.tab_entries.empty();
    const bool group_hovered = hovered(group, hover);
    // Numbers the buttons from the right and skips absent ones, so no gap is left. With all three,
    // disclosure is 0, close is 1 and more is 2; without disclosure, close is 0 and more is 1. A
    // value of -1 marks an absent button.
    std::int32_t k = 0;
    const std::int32_t disclosure_k = disclosure ? k++ : -1;
    const std::int32_t close_k = m.group_closable ? k++ : -1;
    const std::int32_t more_k = k;
    // The title ends before the leftmost button shown: the disclosure always, the others while hovered.
    const std::int32_t leftmost = group_hovered ? more_k : disclosure_k;
    const std::int32_t title_right =
        leftmost >= 0 ? group_button_rect(group, leftmost).left - paint_px(4) : group.right - paint_px(8);
    draw_chrome_text(canvas, sidebar_title(m), Rect{group.left + paint_px(32), group.top, std::max(group.left + paint_px(32), title_right), group.bottom},
                     p.foreground);
    if (disclosure)
        glyph_button(canvas, group_button_rect(group, disclosure_k),
                     m.group_collapsed ? ChromeGlyph::DisclosureRight : ChromeGlyph::DisclosureDown, paint_px(12),
                     p.icon_muted_foreground, hover);
    // Close and more appear only under the pointer, and the title was shortened above by the same
    // condition, so text and buttons don't overlap.
    if (group_hovered) {
        if (close_k >= 0)
            glyph_button(canvas, group_button_rect(group, close_k), ChromeGlyph::CloseX, paint_px(12), p.muted_foreground,
                         hover);
        glyph_button(canvas, group_button_rect(group, more_k), ChromeGlyph::MoreVertical, paint_px(16), p.muted_foreground,
                     hover);
    }
    // Matches list_geometry, which reserves no height for the entries of a collapsed group.
    if (!m.group_collapsed) paint_tab_entries(canvas, s, m, p, hover, scroll, group);

    // The result is empty when there are no rows and no add button; the group above is drawn in
    // either case.
    if (const auto layout = layout_rows(s, m, scroll, visible_bottom)) {
        for (const auto& placement : layout->rows) {
            // The placement carries the model index, because scrolled-out rows are missing from
            // the layout.
            const auto& row = m.rows[placement.row];
            const Rect& r = placement.rect;
            if (row.pinned) {
                paint_pin_tile(canvas, row, r, p, hover);
                continue;
            }
            row_background(canvas, r, row.selected, p, hover);
            const bool drawn = draw_row_icon(canvas, row, icon_box(r, r.left + paint_px(8), paint_px(16)));
            const bool row_hovered = hovered(r, hover);
            // Close takes position 0 when the row can be closed, which moves the more button to
            // position 1; otherwise more sits at the right edge.
            const std::int32_t more_button = row.closable ? 1 : 0;
            const std::int32_t text_right =
                row_hovered ? group_button_rect(r, more_button).left - paint_px(4) : r.right - paint_px(8);
            // When no icon could be drawn, the title moves left into the icon's place.
            const std::int32_t text_left = drawn ? r.left + paint_px(32) : r.left + paint_px(8);
            draw_chrome_text(canvas, row.title, Rect{text_left, r.top, std::max(text_left, text_right), r.bottom},
                             row.selected ? p.foreground : p.muted_foreground);
            if (row_hovered) {
                glyph_button(canvas, group_button_rect(r, more_button), ChromeGlyph::MoreVertical, paint_px(16),
                             p.muted_foreground, hover);
                if (row.closable)
                    glyph_button(canvas, group_button_rect(r, 0), ChromeGlyph::CloseX, paint_px(12), p.muted_foreground,
                                 hover);
            }
        }
        if (layout->add_visible) {
            paint_hover_background(canvas, layout->add_rect, paint_px(8), hover);
            draw_icon_font_text(canvas, "\uE710", layout->add_rect, p.muted_foreground);
        }
    }
    // Has to come before the separator and header buttons, which lie outside the list's clip and
    // would be cut off.
    canvas.restore();

    if (m.footer_height > 0) {
        // The same line from which expanded_footer measures its buttons; they start 9 units below
        // it, leaving room for the separator and padding.
        const std::int32_t y = s.bottom - m.footer_height;
        fill_rect_solid(canvas, Rect{s.left + paint_px(8), y, std::max(s.left + paint_px(8), s.right - paint_px(8)), y + 1}, p.separator);
    }
    for (const auto& slot : header_action_slots(s, m)) {
        // Slots carry only an id, so the action is looked up again. If two actions share an id,
        // both slots show the first one.
        const auto it = std::ranges::find(m.header_actions, slot.id, &SidebarHeaderAction::id);
        if (it != m.header_actions.end()) paint_header_action(canvas, slot.rect, *it, p, hover);
    }
}

// Collapsed tiles: the 24-px close badge with U+2715.
void paint_close_badge(Canvas& canvas, const Rect& tile, const ChromePalette& p) {
    // At 24 units the badge hides the 18-unit icon beneath it, so it has to be painted after the
    // icon.
    const Rect badge = center_square(tile, paint_px(24));
    fill_rounded_rect_opaque(canvas, badge, paint_px(6), p.control_background);
    draw_chrome_text(canvas, "\u2715", badge, p.foreground, winsys::TEXT_CENTER);
}

// Each item gets a square tile by slot number: pinned rows, rows above the group, the group,
// remaining rows and the add button. No titles are drawn in this form.
void paint_collapsed(Canvas& canvas, const Rect& s, const SidebarModel& m, const ChromePalette& p,
                     std::optional<Point> hover, std::int32_t scroll, std::int32_t visible_bottom) {
    canvas.save();
    canvas.clip(winsys::RectF::from(Rect{s.left, s.top + paint_px(32), s.right, std::max(visible_bottom, s.top + paint_px(32))}));

    const std::size_t pinned = pinned_count(m);
    // The line is drawn only if something besides pins is expected below them: a main tab id or at
    // least one unpinned row.
    if (pinned > 0 && (!m.main_tab_id.empty() || pinned < m.rows.size())) {
        const Rect last = collapsed_slot_rect(s, row_slot(m, pinned - 1), scroll);
        const Rect next = collapsed_slot_rect(s, row_slot(m, pinned - 1) + 1, scroll);
        // Centres the line in the gap between two tiles. Unscrolled at 100% scale, slot 0 ends at
        // 70 and slot 1 starts at 74, so the line is at 72.
        const std::int32_t y = (last.bottom + next.top) / 2;
        const std::int32_t w = std::min(s.width(), paint_px(22));
        const std::int32_t left = s.left + (s.width() - w) / 2;
        fill_rect_solid(canvas, Rect{left, y, left + w, y + 1}, p.separator);
    }

    // The group and add tiles aren't tested for visibility and rely on the clip to cut them off
    // when scrolled out.
    const Rect group = collapsed_slot_rect(s, group_slot(m), scroll);
    if (m.group_selected) fill_selected(canvas, group, p);
    paint_hover_background(canvas, group, paint_px(6), hover);
    if (const Rect box = center_square(group, paint_px(18)); !draw_path_icon(canvas, m.icon, box))
        draw_default_app_icon(canvas, box);
    if (m.group_selected && m.group_closable && hovered(group, hover)) paint_close_badge(canvas, group, p);

    for (std::size_t i = 0; i < m.rows.size(); ++i) {
        const auto& row = m.rows[i];
        const Rect tile = collapsed_slot_rect(s, row_slot(m, i), scroll);
        // Skips rows wholly outside the list area, which avoids looking up and drawing their
        // icons. A tile that is partly visible is still drawn and then clipped.
        if (tile.bottom <= s.top + paint_px(32) || tile.top >= visible_bottom) continue;
        if (row.selected) fill_selected(canvas, tile, p);
        paint_hover_background(canvas, tile, paint_px(6), hover);
        draw_row_icon(canvas, row, center_square(tile, paint_px(18)));
        if (row.selected && row.closable && hovered(tile, hover)) paint_close_badge(canvas, tile, p);
    }
    if (m.show_add) {
        const Rect add = collapsed_slot_rect(s, add_slot(m), scroll);
        paint_hover_background(canvas, add, paint_px(8), hover);
        draw_icon_font_text(canvas, "\uE710", add, p.muted_foreground);
    }
    canvas.restore();

    // Drawn after the restore because the toggle sits in the header strip, which the clip
    // excludes.
    const Rect toggle = toggle_rect(s);
    glyph_button(canvas, toggle, ChromeGlyph::SidebarExpand, paint_px(18), p.muted_foreground, hover);
}

// Draws one cell per tab entry, with a More cell last when the model asks for one. In immersive
// mode the bar isn't filled, and text goes to the sink if there is one; otherwise it is drawn on
// the canvas.
void paint_bottom_bar(Canvas& canvas, const Rect& bar, const SidebarModel& m, const ChromePalette& p,
                      const SidebarTextSink* sink) {
    if (!m.immersive) {
        fill_rect_solid(canvas, bar, m.tab_background_color);
        fill_rect_solid(canvas, Rect{bar.left, bar.top, bar.right, bar.top + 1}, m.tab_border_color);
    }
    // The colour mixed into the selection disc. Immersive mode uses the sidebar background, as the
    // bar's own colour isn't painted there.
    const std::uint32_t base = m.immersive ? p.sidebar_background : m.tab_background_color;
    // Tests the entries that the More cell stands for, from tab_more_index to the end. The
    // negative case is rejected before the cast to an unsigned index.
    const auto from_more = [&](auto pred) {
        if (m.tab_more_index < 0) return false;
        for (std::size_t i = static_cast<std::size_t>(m.tab_more_index); i < m.tab_entries.size(); ++i)
            if (pred(m.tab_entries[i])) return true;
        return false;
    };
    const auto is_selected = [&](const SidebarTabEntry& e) {
        return m.selected_tab_index >= 0 && e.index == static_cast<std::uint64_t>(m.selected_tab_index);
    };
    const std::size_t count = tab_cell_count(m);
    for (std::size_t i = 0; i < count; ++i) {
        const TabCellKind kind = tab_cell_kind(m, i);
        if (kind == TabCellKind::Skip) continue;
        const bool more = kind == TabCellKind::More;
        // Null for the More cell, so each later use of entry has to stay behind a test of more.
        const SidebarTabEntry* entry = more ? nullptr : &m.tab_entries[i];
        // More looks selected when one of its entries is: with a tab_more_index of 4, selecting
        // entry 5 highlights the More cell.
        const bool selected = more ? from_more(is_selected) : is_selected(*entry);
        const std::uint32_t text_rgb = selected ? m.tab_selected_color : m.tab_text_color;
        const Rect cell = tab_cell_rect(bar, count, i);
        const bool has_icon = more || !entry->icon.empty();
        const auto boxes = tab_cell_boxes(cell, has_icon);
        if (selected) fill_rounded_rect_opaque(canvas, boxes.selection, paint_px(16), mix_rgb(m.tab_selected_color, base, 20));
        bool drawn = false;
        if (more) {
            draw_chrome_glyph(canvas, boxes.icon, ChromeGlyph::PageMenu, text_rgb, static_cast<std::uint32_t>(paint_px(22)));
            drawn = true;
        } else {
            drawn = draw_path_icon(canvas, entry->icon, boxes.icon);
        }
        std::string label = more ? chrome_builtin_text(static_cast<std::uint8_t>(logic::BuiltinTextKey::BrowserMore))
                                 : entry->text;
        if (m.immersive && sink) {
            // The run owns its label, moved in here, so it doesn't depend on the model's strings.
            // label must not be read after this point.
            const std::int32_t height = point_size_to_pixels(kChromeFontPoints, current_dpi_scale());
            (*sink)(SidebarTextRun{std::move(label), boxes.text, text_rgb, height, 400});
        } else {
            draw_chrome_text(canvas, label, boxes.text, text_rgb, winsys::TEXT_CENTER);
        }
        // If no icon was drawn, the marks are anchored to the whole cell, so a badge still appears
        // at its right side.
        const Rect& anchor = drawn ? boxes.icon : cell;
        if (more) {
            // Entries behind More can't show their own badges, so a badge or dot on one of them
            // becomes a plain dot on the cell.
            const bool dot = from_more([](const SidebarTabEntry& e) { return e.badge.has_value() || e.red_dot; });
            paint_marks(canvas, anchor.top, anchor.right, std::nullopt, dot);
        } else {
            paint_marks(canvas, anchor.top, anchor.right, entry->badge, entry->red_dot);
        }
    }
}

struct RowImageEntry {
    // Hash of the encoded bytes that produced icon. A mismatch means the row's image has changed
    // and must be decoded again.
    std::uint64_t hash = 0;
    IconImage icon;
};
struct RowImageCache {
    std::mutex mutex;
    // The key pairs the row key with the pixel size, so a row drawn at 16, 18 and 20 pixels has
    // three entries.
    std::map<std::pair<std::string, std::int32_t>, RowImageEntry, std::less<>> entries;
};
RowImageCache& row_image_cache() {
    // Created on first use; initialisation of a local static is thread-safe in C++, and the mutex
    // inside guards the later access.
    static RowImageCache cache;
    return cache;
}

std::uint64_t fnv1a_64_bytes(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // FNV-1a: xor the byte first, then multiply, with unsigned arithmetic wrapping at 64 bits.
    // Swapping the two steps would give a different hash.
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    return hash;
}

}  // namespace

// Entry point for all three forms. scroll and visible_bottom are used as given, without clamping;
// list_scroll_range supplies a matching bounded pair. The bottom bar uses neither of them, nor
// hover, and it is the only form that uses sink.
void paint_sidebar(Canvas& canvas, const Rect& sidebar, const SidebarModel& model, const ChromePalette& palette,
                   std::optional<Point> hover, std::int32_t scroll, std::int32_t visible_bottom,
                   const SidebarTextSink* sink) {
    if (sidebar.width() <= 0) return;
    if (is_bottom_bar(model)) {
        paint_bottom_bar(canvas, sidebar, model, palette, sink);
        return;
    }
    // Fills the whole column, footer area included, before anything else is drawn.
    fill_rect_solid(canvas, sidebar, palette.sidebar_background);
    if (is_collapsed(model)) paint_collapsed(canvas, sidebar, model, palette, hover, scroll, visible_bottom);
    else paint_expanded(canvas, sidebar, model, palette, hover, scroll, visible_bottom);
}

// Draws just the group's entries, at the positions the full painting would use. It sets no clip
// and doesn't look at group_collapsed, so both are left to the caller.
void paint_sidebar_tab_entries(Canvas& canvas, const Rect& sidebar, const SidebarModel& model,
                               const ChromePalette& palette, std::optional<Point> hover, std::int32_t scroll) {
    paint_tab_entries(canvas, sidebar, model, palette, hover, scroll, group_row_rect(sidebar, model, scroll));
}

void paint_tab_marks(Canvas& canvas, std::int32_t top, std::int32_t right, const std::optional<std::string>& badge,
                     bool red_dot) {
    paint_marks(canvas, top, right, badge, red_dot);
}

void paint_footer_actions(Canvas& canvas, const FooterArea& area, const SidebarModel* sidebar,
                          const ChromeModel& chrome, const ChromePalette& palette, std::optional<Point> hover) {
    const auto& actions = chrome.footer_actions;
    // Only this form has slots wide enough for a value's text. In the others the slot is a square,
    // and an action with a value shows its icon alone.
    const bool expanded_column =
        area.side_column && sidebar && !is_bottom_bar(*sidebar) && !is_collapsed(*sidebar);
    for (const auto& slot : footer_slots(area, sidebar, actions)) {
        const auto it = std::ranges::find(actions, slot.id, &SidebarFooterAction::id);
        // A disabled action gets no hover background, though its icon is still drawn, dimmed.
        if (it == actions.end() || !it->disabled) paint_hover_background(canvas, slot.rect, paint_px(6), hover);
        if (it == actions.end()) continue;
        const Rect& r = slot.rect;
        Rect box = center_square(r, paint_px(18));
        if (it->value && expanded_column) {
            // Centres the icon in the first 30 units and not in the wide slot: (30 - 18) / 2 = 6
            // from the left, in line with actions that have only an icon.
            box = icon_box(r, r.left + (paint_px(30) - paint_px(18)) / 2, paint_px(18));
            const std::int32_t left = box.right + paint_px(8);
            draw_chrome_text(canvas, *it->value, Rect{left, r.top, std::max(left, r.right - paint_px(8)), r.bottom},
                             palette.muted_foreground);
        }
        draw_path_icon(canvas, it->icon, box, it->disabled);
    }
}

void paint_header_action(Canvas& canvas, const Rect& slot, const SidebarHeaderAction& action,
                         const ChromePalette& p, std::optional<Point> hover) {
    if (!action.disabled) paint_hover_background(canvas, slot, paint_px(6), hover);
    // This kind brings its own icon file, and the disabled state is passed on as dimming. The
    // other branch draws a built-in glyph, where being disabled is shown by a colour mixed with
    // the background.
    if (action.kind == kShellSidebarActionKind) {
        draw_path_icon(canvas, action.icon, center_square(slot, paint_px(16)), action.disabled);
    } else {
        const std::uint32_t rgb =
            action.disabled ? mix_rgb(p.muted_foreground, p.sidebar_background, 45) : p.muted_foreground;
        draw_chrome_glyph(canvas, slot, ChromeGlyph::BrowserSettings, rgb, static_cast<std::uint32_t>(paint_px(16)));
    }
}

// Returns false when the bytes can't be decoded, so callers can try their next icon. The bytes are
// hashed on each call, but decoding and scaling happen only when the key, size or content is new.
bool draw_row_image(Canvas& canvas, std::string_view key, const std::vector<std::uint8_t>& png, const Rect& box) {
    const std::int32_t size = std::max(box.width(), 1);
    const std::uint64_t hash = fnv1a_64_bytes(png);
    auto& cache = row_image_cache();
    IconImage icon;
    {
        // The lock also covers decoding, so two threads can't decode the same image at once;
        // others wait meanwhile. Drawing happens after it is released, with icon holding its own
        // reference in case the entry is replaced.
        std::lock_guard lock(cache.mutex);
        const auto it = cache.entries.find(std::pair{std::string(key), size});
        if (it != cache.entries.end() && it->second.hash == hash) {
            icon = it->second.icon;
        } else {
            // On failure icon stays null and is stored like a success, so the same bad bytes
            // aren't decoded and logged again on the next paint.
            if (auto decoded = winsys::decode_image(png, kIconDecodeLimits)) {
                icon = std::make_shared<const winsys::Image>(icon_from_image(*decoded, size, false));
            } else {
                log::debug(kTarget, std::string("Failed to decode PNG icon bytes: ") +
                                        std::string(winsys::to_string(decoded.error())));
            }
            // A replaced icon is released with its last reference.
            cache.entries.insert_or_assign(std::pair{std::string(key), size}, RowImageEntry{hash, icon});
        }
    }
    return icon && draw_icon_image(canvas, *icon, box);
}

// Tries the host application's icon first, then the bundled default if there is none or it can't
// be drawn. Returns false when both fail.
bool draw_default_app_icon(Canvas& canvas, const Rect& box) {
    const std::int32_t size = std::max(box.width(), 1);
    if (const auto file = host_app_icon_path(); file && draw_file_icon(canvas, file->path, box, size, false))
        return true;
    const auto fallback = default_ovapp_icon_path();
    return fallback && draw_file_icon(canvas, *fallback, box, size, false);
}

// Counts key and size pairs, including those whose image failed to decode.
std::size_t row_image_cache_size() {
    auto& cache = row_image_cache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

}  // namespace orvane::windows::chrome
