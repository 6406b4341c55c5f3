#pragma once
// Where every element of the sidebar lies: the side column (expanded and
// collapsed), its header strip, the pin grid, the rows, the main-workspace
// group with its tab entries, the add row, the footer actions, the bottom tab
// bar and the list's scrolling. Painting and hit testing call these same
// functions, so a point that paints inside an element also hits it.
//
// Lengths below are logical pixels turned into device pixels with
// scale_by_dpi at the current scale; results are device pixels. Every
// computed right or bottom is raised to at least its left or top.
//
// Threads: pure functions of their arguments and the thread's DPI scale
// (text_width keeps a process-wide cache behind a lock).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"

namespace orvane::windows::chrome {

namespace winsys = ::ostrel::winsys;

using winsys::Rect;

// An action id and the rectangle of its button (header or footer).
struct ActionSlot {
    std::string id;
    Rect rect;
    friend bool operator==(const ActionSlot&, const ActionSlot&) = default;
};

// A row index (into `rows`) and its rectangle.
struct RowPlacement {
    std::size_t row = 0;
    Rect rect;
    friend bool operator==(const RowPlacement&, const RowPlacement&) = default;
};

struct RowLayout {
    std::vector<RowPlacement> rows;  // pin tiles first, then unpinned rows
    bool add_visible = false;
    Rect add_rect;
};

// 44 collapsed; otherwise the larger of `extent` and 148.
std::int32_t sidebar_width(const SidebarModel& model);
// 32 when the top inset is 0 or less and `keep_caption_free` is clear, else 0.
std::int32_t right_column_top_offset(std::int32_t top_inset, bool keep_caption_free);

// Columns of the pin grid for a content width: 1 to 4.
std::int32_t pin_columns(std::int32_t content_width);
// 41 per grid row; 0 without pinned rows.
std::int32_t pin_grid_height(std::int32_t left, std::int32_t right, const SidebarModel& model);

// The visible rows of the expanded list at `scroll`, up to `visible_bottom`;
// none when there are no rows and no add row.
std::optional<RowLayout> layout_rows(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll,
                                     std::int32_t visible_bottom);
// The main-workspace row.
Rect group_row_rect(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll);
// The k-th trailing button of a row, counted from the right (k = 0 rightmost).
Rect group_button_rect(const Rect& row, std::int32_t k);
// Tab entry i under the group row.
Rect tab_entry_rect(const Rect& sidebar, const SidebarModel& model, std::size_t i, std::int32_t scroll);
// The tile of a slot of the collapsed column.
Rect collapsed_slot_rect(const Rect& sidebar, std::size_t slot, std::int32_t scroll);
// The toggle button of the collapsed column.
Rect toggle_rect(const Rect& sidebar);
// The header actions that fit (expanded only), the first leftmost.
std::vector<ActionSlot> header_action_slots(const Rect& sidebar, const SidebarModel& model);

// Footer actions broken into lines (indices into `actions`) for an expanded
// side sidebar of that content width.
std::vector<std::vector<std::size_t>> footer_lines(std::int32_t content_width,
                                                   const std::vector<SidebarFooterAction>& actions);
// The footer band's height (the model's `footer_height`): 0 without actions.
std::int32_t footer_band_height(std::int32_t content_width, const std::vector<SidebarFooterAction>& actions);

// Where the footer actions go: the side column when the window shows one,
// else a floating column at `floating_x` between the content's top and
// `content_bottom` (the bottom bar's top, or the content's bottom).
struct FooterArea {
    std::optional<Rect> side_column;
    std::int32_t floating_x = 0;
    std::int32_t content_top = 0;
    std::int32_t content_bottom = 0;
};
// The footer action buttons for every mode; empty without actions. `model` is
// absent when the surface has no sidebar.
std::vector<ActionSlot> footer_slots(const FooterArea& area, const SidebarModel* model,
                                     const std::vector<SidebarFooterAction>& actions);

struct ListScroll {
    std::int32_t scroll = 0;          // list_scroll within 0 .. maximum
    std::int32_t maximum = 0;
    std::int32_t visible_bottom = 0;  // of the list
    friend bool operator==(const ListScroll&, const ListScroll&) = default;
};
ListScroll list_scroll_range(const Rect& sidebar, const SidebarModel& model,
                             const std::vector<SidebarFooterAction>& actions);

// Cell i of `count` equal cells of the bottom tab bar (the last one reaches
// the bar's right edge).
Rect tab_cell_rect(const Rect& bar, std::size_t count, std::size_t i);
// The boxes inside a tab cell.
struct TabCellBoxes {
    Rect icon;       // 22 × 22, centred, 6 below the top
    Rect selection;  // 32 × 32 disc centred on the icon box
    Rect text;
};
TabCellBoxes tab_cell_boxes(const Rect& cell, bool has_icon);

// The sidebar text: 9 points at the current scale.
winsys::Font sidebar_font();
// The width of `text` in the sidebar font, measured once per font height and
// text for the life of the process.
std::int32_t text_width(std::string_view text);

}  // namespace orvane::windows::chrome
