/*
 * Answers questions about a SidebarModel without changing it: which form the sidebar takes, where
 * rows fall in the collapsed column and what each bottom bar cell shows. The slot functions share
 * one numbering of rows, group and add button, so they must change together. The comparison
 * functions tell whether two sets of rows or actions differ.
 */
#include "orvane/windows/chrome/sidebar_model.h"

#include <algorithm>

namespace orvane::windows::chrome {

std::string_view sidebar_title(const SidebarModel& model) {
    // The returned view may point into the model, so it must not outlive the title or a change to
    // it.
    return model.title.empty() ? std::string_view("OvApp") : std::string_view(model.title);
}

bool is_collapsed(const SidebarModel& model) { return model.collapsed || model.auto_collapsed; }
bool is_bottom_bar(const SidebarModel& model) { return model.edge == 0; }
bool is_left_edge(const SidebarModel& model) { return model.edge == 1; }

// Counts the leading run only: rows pinned, plain, pinned give 1.
std::size_t pinned_count(const SidebarModel& model) {
    const auto it = std::ranges::find_if(model.rows, [](const SidebarRow& r) { return !r.pinned; });
    return static_cast<std::size_t>(it - model.rows.begin());
}

std::size_t group_slot(const SidebarModel& model) {
    const std::size_t pinned = pinned_count(model);
    const std::size_t unpinned = model.rows.size() - pinned;
    return pinned + std::min<std::uint64_t>(unpinned, model.rows_above_group);
}

// Rows after the group move one slot down to make room for it. With 2 pinned rows, 3 others and
// rows_above_group 1, the group is in slot 3, rows 2, 3 and 4 are in slots 2, 4 and 5, and the add
// button is in slot 6.
std::size_t row_slot(const SidebarModel& model, std::size_t row) {
    const std::size_t pinned = pinned_count(model);
    if (row < pinned) return row;
    return row + (row - pinned >= model.rows_above_group ? 1 : 0);
}

std::size_t add_slot(const SidebarModel& model) { return model.rows.size() + 1; }

bool tab_more(const SidebarModel& model) {
    return model.edge == 0 && model.tab_more_index >= 0 &&
           static_cast<std::size_t>(model.tab_more_index) < model.tab_entries.size();
}

// Six entries with a tab_more_index of 4 give 5 cells: entries 0 to 3 and a More cell standing for
// entries 4 and 5.
std::size_t tab_cell_count(const SidebarModel& model) {
    return tab_more(model) ? static_cast<std::size_t>(model.tab_more_index) + 1 : model.tab_entries.size();
}

TabCellKind tab_cell_kind(const SidebarModel& model, std::size_t cell) {
    // Tested first, because the same index is also a valid entry.
    if (tab_more(model) && cell == static_cast<std::size_t>(model.tab_more_index)) return TabCellKind::More;
    if (cell < model.tab_entries.size()) return TabCellKind::Entry;
    return TabCellKind::Skip;
}

bool rows_equal(const SidebarRow& a, const SidebarRow& b) {
    // Two absent images count as equal; the contents are compared only when both exist.
    const bool images_equal = a.image == b.image || (a.image && b.image && *a.image == *b.image);
    return a.selected == b.selected && a.pinned == b.pinned && a.closable == b.closable && a.key == b.key &&
           a.title == b.title && images_equal && a.icon == b.icon && a.target == b.target;
}

bool footer_actions_equal(const std::vector<SidebarFooterAction>& a, const std::vector<SidebarFooterAction>& b) {
    return a == b;
}

bool header_actions_equal(const std::vector<SidebarHeaderAction>& a, const std::vector<SidebarHeaderAction>& b) {
    return a == b;
}

}  // namespace orvane::windows::chrome
