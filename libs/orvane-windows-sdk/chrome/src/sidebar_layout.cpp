/*
 * Turns a SidebarModel and a sidebar rectangle into the pixel rectangles of rows, buttons, tab
 * cells and footer actions, without drawing anything. The expanded list starts from list_geometry,
 * which fixes the unscrolled positions; the functions built on it subtract the scroll offset
 * afterwards. The collapsed column instead places equal tiles by slot number. Footer actions are
 * first broken into lines, and the same line breaking gives both the band height and the button
 * rectangles. Except for a cache of measured text widths, guarded by a mutex, results depend only
 * on the arguments and the current DPI scale.
 */
#include "orvane/windows/chrome/sidebar_layout.h"

#include "orvane/windows/chrome/window_host.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

// Lengths are written in logical units and scaled one at a time, so a total is a sum of scaled
// parts. Scaling a sum instead could round differently and leave rectangles a pixel apart.
std::int32_t px(std::int32_t logical) { return scale_by_dpi(logical); }

// A rectangle whose right and bottom never fall before its left and top.
Rect make_rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return {left, top, std::max(left, right), std::max(top, bottom)};
}

// The unscrolled geometry of the expanded list.
struct ListGeometry {
    std::int32_t y0 = 0;          // below the header strip
    std::int32_t grid_height = 0;
    std::int32_t group_top = 0;
    std::int32_t entries_block = 0;
    std::size_t pinned = 0;
    std::size_t unpinned = 0;
    std::size_t above = 0;        // unpinned rows above the group
};

// Expanded layout from top to bottom: header strip, pin grid, unpinned rows above the group, the
// group row, its tab entries, the remaining unpinned rows, the add row. The pin grid height must
// come from the same width that layout_rows uses for its columns, or rows would overlap the tiles.
ListGeometry list_geometry(const Rect& sidebar, const SidebarModel& model) {
    ListGeometry g;
    g.y0 = sidebar.top + px(32);
    g.grid_height = pin_grid_height(sidebar.left, sidebar.right, model);
    g.pinned = pinned_count(model);
    g.unpinned = model.rows.size() - g.pinned;
    // Capped at the rows that exist, so a rows_above_group of 10 with 3 unpinned rows puts the
    // group after the third.
    g.above = static_cast<std::size_t>(std::min<std::uint64_t>(g.unpinned, model.rows_above_group));
    g.group_top = g.y0 + g.grid_height + px(40) * std::int32_t(g.above);
    // A collapsed or empty group adds no height, not even the 1-unit gap, so the rows below move
    // up.
    if (!model.group_collapsed && !model.tab_entries.empty()) {
        g.entries_block = px(1) + px(28) * std::int32_t(model.tab_entries.size());
    }
    return g;
}

// Top of unpinned row j (j == unpinned gives the add row), unscrolled.
std::int32_t unpinned_row_top(const ListGeometry& g, std::size_t j) {
    if (j < g.above) return g.y0 + g.grid_height + px(40) * std::int32_t(j);
    // At 100% scale, with the sidebar at 0, no pins, one row above and three tab entries: y0 is
    // 32, the group is at 72, the entries take 1 + 84 = 85, and row 1 starts at 72 + 36 + 85 + 4 =
    // 197.
    return g.group_top + px(36) + g.entries_block + px(4) + px(40) * std::int32_t(j - g.above);
}

// Fills the grid row by row, with 36-unit tiles at a pitch of 41. Needs columns to be at least 1,
// which pin_columns ensures; with 3 columns, tile 4 lands in column 1 of row 1.
Rect pin_tile_rect(const Rect& sidebar, std::int32_t columns, std::size_t i, std::int32_t scroll) {
    const std::int32_t first_left = sidebar.left + px(24) - px(18);
    const auto col = std::int32_t(i % std::size_t(columns));
    const auto row = std::int32_t(i / std::size_t(columns));
    const std::int32_t left = first_left + col * px(41);
    const std::int32_t top = sidebar.top + px(32) - scroll + row * px(41);
    return make_rect(left, top, left + px(36), top + px(36));
}

Rect list_row_rect(const Rect& sidebar, std::int32_t top) {
    return make_rect(sidebar.left + px(8), top, sidebar.right - px(8), top + px(36));
}

// Width used only for breaking lines: a square for an icon, or icon plus text for a value. The
// text share is capped at the width of the sample string, so a long value can't demand more, and
// the result never exceeds a whole line.
std::int32_t action_width(std::int32_t available, const SidebarFooterAction& action) {
    std::int32_t w = px(30);
    if (action.value) w = px(40) + std::min(text_width(*action.value), text_width("一一..."));
    return std::min(w, available);
}

// The collapsed column's footer buttons.
std::vector<ActionSlot> collapsed_footer(const Rect& column, const SidebarModel& model,
                                         const std::vector<SidebarFooterAction>& actions) {
    const std::size_t count = actions.size();
    // Keeps the last window full when the scroll value is too large: with 7 actions and a
    // footer_scroll of 9, first becomes 2 and actions 2 to 6 are shown.
    const std::size_t first =
        std::min<std::uint64_t>(model.footer_scroll, count > 5 ? count - 5 : 0);
    const std::size_t shown = std::min<std::size_t>(5, count - first);
    const std::int32_t side = px(30), gap = px(4);
    // The test on shown avoids an unsigned wrap when there are no actions, which can happen when
    // list_scroll_range calls this. Five buttons take 5 * 30 + 4 * 4 = 166 at 100% scale.
    const std::int32_t stack = side * std::int32_t(shown) + gap * std::int32_t(shown > 0 ? shown - 1 : 0);
    // The stack hangs from the bottom, but in a short column it stops at the header strip and runs
    // past the bottom edge instead.
    const std::int32_t top = std::max(column.bottom - px(8) - stack, column.top + px(32));
    const std::int32_t left = column.left + (column.width() - side) / 2;
    std::vector<ActionSlot> out;
    out.reserve(shown);
    for (std::size_t k = 0; k < shown; ++k) {
        const std::int32_t t = top + std::int32_t(k) * (side + gap);
        out.push_back({actions[first + k].id, make_rect(left, t, left + side, t + side)});
    }
    return out;
}

// Here footer_scroll counts lines, while in the collapsed column it counts buttons. The band
// starts at model.footer_height above the bottom, so that value has to match footer_band_height
// for the same width and actions if the lines are to fill the band.
std::vector<ActionSlot> expanded_footer(const Rect& column, const SidebarModel& model,
                                        const std::vector<SidebarFooterAction>& actions) {
    const auto lines = footer_lines(column.width(), actions);
    const std::size_t first = std::min<std::uint64_t>(model.footer_scroll, lines.size() > 5 ? lines.size() - 5 : 0);
    const std::int32_t band_top = column.bottom - model.footer_height;
    const std::int32_t right_limit = column.right - px(8);
    std::vector<ActionSlot> out;
    out.reserve(actions.size());
    for (std::size_t l = first; l < lines.size() && l < first + 5; ++l) {
        const std::int32_t top = band_top + px(1) + px(8) + std::int32_t(l - first) * (px(30) + px(4));
        std::int32_t x = column.left + px(8);
        for (const std::size_t index : lines[l]) {
            const auto& action = actions[index];
            // An action with a value stretches to the right limit. That leaves no room after it,
            // which works because footer_lines puts such an action last on its line.
            const std::int32_t right = action.value ? right_limit : std::min(x + px(30), right_limit);
            out.push_back({action.id, make_rect(x, top, right, top + px(30))});
            x = right + px(2);
        }
    }
    return out;
}

// Stacks upwards from the bottom, so the first action is the lowest. Actions that would cross the
// top margin get no slot, and callers may therefore receive fewer slots than actions.
std::vector<ActionSlot> floating_footer(const FooterArea& area, const std::vector<SidebarFooterAction>& actions) {
    const std::int32_t left = area.floating_x + px(8);
    std::vector<ActionSlot> out;
    out.reserve(actions.size());
    std::int32_t bottom = area.content_bottom - px(8);
    for (const auto& action : actions) {
        const std::int32_t top = bottom - px(30);
        if (top < area.content_top + px(8)) break;
        out.push_back({action.id, make_rect(left, top, left + px(30), bottom)});
        bottom = top - px(4);
    }
    return out;
}

struct WidthCache {
    std::mutex mutex;
    // Keyed by font pixel height, then text, so a change of scale doesn't return old widths. The
    // transparent comparator lets a string_view be looked up without building a string.
    std::map<std::int32_t, std::map<std::string, std::int32_t, std::less<>>> widths;
};

std::shared_ptr<WidthCache> width_cache() { return window_host()->own<WidthCache>(); }

}  // namespace

std::int32_t sidebar_width(const SidebarModel& model) {
    if (is_collapsed(model)) return px(44);
    // The model's extent is used without scaling, and only the lower limit is scaled.
    return std::max(model.extent, px(148));
}

std::int32_t right_column_top_offset(std::int32_t top_inset, bool keep_caption_free) {
    return top_inset <= 0 && !keep_caption_free ? px(32) : 0;
}

// Counts the 41-unit steps that fit, from 1 to 4. At 100% scale a width of 172 gives 163 / 41 = 3
// and 173 gives 164 / 41 = 4, where the fourth tile ends at 165, exactly 8 before the edge.
std::int32_t pin_columns(std::int32_t content_width) {
    const std::int32_t w = std::max(0, content_width);
    return std::clamp((px(5) + w + px(18) - px(24) - px(8)) / px(41), 1, 4);
}

std::int32_t pin_grid_height(std::int32_t left, std::int32_t right, const SidebarModel& model) {
    const auto pinned = std::int32_t(pinned_count(model));
    if (pinned == 0) return 0;
    const std::int32_t columns = pin_columns(right - left);
    // Rounds up to whole grid rows: 5 pins in 3 columns give (5 + 2) / 3 = 2 rows, or 82 units.
    return px(41) * ((pinned + columns - 1) / columns);
}

// Returns nothing when there are neither rows nor an add button. Otherwise it lists only rows at
// least partly between the header strip and visible_bottom, each with its index into model.rows,
// so positions in the result don't match row numbers once something is scrolled out.
std::optional<RowLayout> layout_rows(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll,
                                     std::int32_t visible_bottom) {
    if (model.rows.empty() && !model.show_add) return std::nullopt;
    const ListGeometry g = list_geometry(sidebar, model);
    const auto visible = [&](const Rect& r) { return r.bottom > g.y0 && r.top < visible_bottom; };
    RowLayout out;
    out.rows.reserve(model.rows.size());
    const std::int32_t columns = pin_columns(sidebar.width());
    for (std::size_t i = 0; i < g.pinned; ++i) {
        const Rect r = pin_tile_rect(sidebar, columns, i, scroll);
        if (visible(r)) out.rows.push_back({i, r});
    }
    for (std::size_t j = 0; j < g.unpinned; ++j) {
        const Rect r = list_row_rect(sidebar, unpinned_row_top(g, j) - scroll);
        // Unpinned positions start at 0, so the pinned count is added back to reach the row in the
        // model. This relies on the pinned rows being at the front.
        if (visible(r)) out.rows.push_back({g.pinned + j, r});
    }
    if (model.show_add) {
        // Filled in even when scrolled out of view, so check add_visible before using it.
        out.add_rect = list_row_rect(sidebar, unpinned_row_top(g, g.unpinned) - scroll);
        out.add_visible = visible(out.add_rect);
    }
    return out;
}

Rect group_row_rect(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll) {
    return list_row_rect(sidebar, list_geometry(sidebar, model).group_top - scroll);
}

// Button k counts from the right edge, 20 units wide at a pitch of 22. For a row ending at 200,
// button 0 spans 174 to 194 and button 1 spans 152 to 172.
Rect group_button_rect(const Rect& row, std::int32_t k) {
    const std::int32_t right = row.right - px(6) - k * px(22);
    const std::int32_t top = row.top + (row.height() - px(20)) / 2;
    return make_rect(right - px(20), top, right, top + px(20));
}

// Entries follow each other without gaps, 1 unit below the group row, matching entries_block in
// list_geometry. The group's collapsed state isn't checked here, so callers must test it.
Rect tab_entry_rect(const Rect& sidebar, const SidebarModel& model, std::size_t i, std::int32_t scroll) {
    const std::int32_t top = list_geometry(sidebar, model).group_top - scroll + px(36) + px(1) + px(28) * std::int32_t(i);
    const std::int32_t left = sidebar.left + px(30);
    return make_rect(left, top, sidebar.right - px(8), top + px(28));
}

// Slot numbers come from row_slot, group_slot and add_slot. Tiles are 34 high at a pitch of 38, so
// at 100% scale slot 0 starts at 36 and slot 1 at 74.
Rect collapsed_slot_rect(const Rect& sidebar, std::size_t slot, std::int32_t scroll) {
    const std::int32_t left = sidebar.left + (sidebar.width() - px(34)) / 2;
    const std::int32_t top = sidebar.top + px(32) + px(4) + std::int32_t(slot) * px(38) - scroll;
    return make_rect(left, top, left + px(34), top + px(34));
}

Rect toggle_rect(const Rect& sidebar) {
    const std::int32_t left = sidebar.left + (sidebar.width() - px(34)) / 2;
    return make_rect(left, sidebar.top, left + px(34), sidebar.top + px(32));
}

std::vector<ActionSlot> header_action_slots(const Rect& sidebar, const SidebarModel& model) {
    if (is_collapsed(model) || model.header_actions.empty()) return {};
    const std::int32_t available = sidebar.right - px(36) - sidebar.left - px(36);
    if (available < px(24)) return {};
    // Adding one gap lets the last button go without a trailing one. At a width of 148, available
    // is 76 and 80 / 28 gives 2 buttons; a third would need 80. Actions beyond that number are
    // dropped from the end.
    const auto fits = std::size_t(std::max(0, (px(4) + available) / px(28)));
    const std::size_t shown = std::min(fits, model.header_actions.size());
    std::vector<ActionSlot> out;
    out.reserve(shown);
    const std::int32_t top = sidebar.top + px(4);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto k = std::int32_t(shown - 1 - i);  // the last shown is rightmost
        const std::int32_t right = sidebar.right - px(36) - k * px(28);
        out.push_back({model.header_actions[i].id, make_rect(right - px(24), top, right, top + px(24))});
    }
    return out;
}

// Breaks the actions into lines of indices, keeping their order. An icon action joins the current
// line while it fits; an action with a value joins and closes it, or gets a line of its own. At a
// width of 148 there are 132 units available: four icons take 126, and a fifth would reach 158, so
// it starts a new line.
std::vector<std::vector<std::size_t>> footer_lines(std::int32_t content_width,
                                                   const std::vector<SidebarFooterAction>& actions) {
    const std::int32_t available = std::max(1, content_width - px(16));
    const std::int32_t gap = px(2);
    std::vector<std::vector<std::size_t>> lines;
    std::vector<std::size_t> line;
    std::int32_t sum = 0;
    const auto close = [&] {
        // An empty line is never stored, so calling this twice in a row is harmless. The exchange
        // leaves line empty for the next actions.
        if (!line.empty()) lines.push_back(std::exchange(line, {}));
        sum = 0;
    };
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::int32_t w = action_width(available, actions[i]);
        const std::int32_t joined = line.empty() ? w : sum + gap + w;
        if (!actions[i].value) {
            if (!line.empty() && joined > available) {
                close();
                line.push_back(i);
                sum = w;
            } else {
                line.push_back(i);
                sum = joined;
            }
            continue;
        }
        // An action with a value always ends its line.
        if (line.size() < 2 || joined <= available) {
            line.push_back(i);
            close();
        } else {
            close();
            line.push_back(i);
            close();
        }
    }
    // Stores a last line of icons that no value action has closed.
    close();
    return lines;
}

std::int32_t footer_band_height(std::int32_t content_width, const std::vector<SidebarFooterAction>& actions) {
    if (actions.empty()) return 0;
    const auto lines = std::int32_t(std::min<std::size_t>(footer_lines(content_width, actions).size(), 5));
    // A border unit, padding above and below, the lines and the gaps between them: two lines give
    // 1 + 16 + 60 + 4 = 81. Five lines is the limit, equal to the number expanded_footer places.
    return px(1) + 2 * px(8) + lines * px(30) + std::max(0, lines - 1) * px(4);
}

std::vector<ActionSlot> footer_slots(const FooterArea& area, const SidebarModel* model,
                                     const std::vector<SidebarFooterAction>& actions) {
    if (actions.empty()) return {};
    if (area.side_column && model) {
        return is_collapsed(*model) ? collapsed_footer(*area.side_column, *model, actions)
                                    : expanded_footer(*area.side_column, *model, actions);
    }
    return floating_footer(area, actions);
}

// Measures the unscrolled content against the space above the footer, and returns the scroll limit
// together with the model's scroll value brought into range.
ListScroll list_scroll_range(const Rect& sidebar, const SidebarModel& model,
                             const std::vector<SidebarFooterAction>& actions) {
    std::int32_t list_bottom = 0;
    std::int32_t content_bottom = 0;
    if (is_collapsed(model)) {
        const auto buttons = collapsed_footer(sidebar, model, actions);
        // The first button is the topmost, so the list ends 8 units above the stack, or above the
        // column's bottom when there are no actions.
        list_bottom = (buttons.empty() ? sidebar.bottom : buttons.front().rect.top) - px(8);
        // The extra 1 is the group tile, which has a slot even when there are no rows.
        const auto slots = std::int32_t(model.rows.size() + 1 + (model.show_add ? 1 : 0));
        content_bottom = sidebar.top + px(32) + px(4) + slots * px(38);
    } else {
        list_bottom = sidebar.bottom - std::max(0, model.footer_height);
        const ListGeometry g = list_geometry(sidebar, model);
        content_bottom = std::max(g.y0 + g.grid_height, g.group_top + px(36) + g.entries_block);
        for (std::size_t j = 0; j < g.unpinned; ++j) {
            content_bottom = std::max(content_bottom, unpinned_row_top(g, j) + px(36));
        }
        if (model.show_add) content_bottom = std::max(content_bottom, unpinned_row_top(g, g.unpinned) + px(36));
    }
    ListScroll out;
    // The upper bound is raised to the header strip's bottom because std::clamp requires low not
    // to exceed high, which a very short sidebar would otherwise violate.
    out.visible_bottom = std::clamp(list_bottom, sidebar.top + px(32), std::max(sidebar.top + px(32), sidebar.bottom));
    out.maximum = std::max(0, content_bottom - out.visible_bottom);
    // If content ends at 226 and visible_bottom is 200, maximum is 26 and a stored scroll of 40
    // becomes 26.
    out.scroll = std::clamp(model.list_scroll, 0, out.maximum);
    return out;
}

Rect tab_cell_rect(const Rect& bar, std::size_t count, std::size_t i) {
    if (count == 0) return make_rect(bar.left, bar.top, bar.left, bar.bottom);
    const std::int32_t width = std::max(1, std::max(0, bar.width()) / std::int32_t(count));
    const std::int32_t left = bar.left + std::int32_t(i) * width;
    // The last cell takes the division remainder, so no strip is left uncovered: 100 pixels for 3
    // cells give 33, 33 and 34.
    const std::int32_t right = i + 1 == count ? bar.right : left + width;
    return make_rect(left, bar.top, right, bar.bottom);
}

TabCellBoxes tab_cell_boxes(const Rect& cell, bool has_icon) {
    TabCellBoxes b;
    const std::int32_t icon_left = cell.left + (cell.width() - px(22)) / 2;
    const std::int32_t icon_top = cell.top + px(6);
    b.icon = make_rect(icon_left, icon_top, icon_left + px(22), icon_top + px(22));
    // The difference is negative, so the 32-unit disc starts 5 units outside the icon on each side
    // and shares its centre.
    const std::int32_t disc_left = icon_left + (px(22) - px(32)) / 2;
    const std::int32_t disc_top = icon_top + (px(22) - px(32)) / 2;
    b.selection = make_rect(disc_left, disc_top, disc_left + px(32), disc_top + px(32));
    const std::int32_t text_top = has_icon ? b.icon.bottom + px(1) : cell.top + px(6);
    // Without an icon the text starts at the top padding instead of below the icon. Its bottom is
    // capped at 49 units, less 2, so a taller cell doesn't push the label down.
    b.text = make_rect(cell.left, text_top, cell.right, std::min(cell.bottom, cell.top + px(49)) - px(2));
    return b;
}

winsys::Font sidebar_font() { return chrome_font(); }

std::int32_t text_width(std::string_view text) {
    const winsys::Font font = sidebar_font();
    const auto height = static_cast<std::int32_t>(font.size_px);
    const auto cache = width_cache();
    {
        std::lock_guard lock(cache->mutex);
        auto& by_text = cache->widths[height];
        if (const auto it = by_text.find(text); it != by_text.end()) return it->second;
    }
    // Measured without holding the lock, so other lookups aren't blocked. Two threads may measure
    // the same text, in which case emplace keeps the first entry. The outer map is looked up again
    // because by_text belongs to the earlier locked block.
    const std::int32_t width = winsys::measure_text(text, font).width;
    std::lock_guard lock(cache->mutex);
    cache->widths[height].emplace(std::string(text), width);
    return width;
}

}  // namespace orvane::windows::chrome
