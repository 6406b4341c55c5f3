/*
 * Decides whether two shell window records are equal, comparing plain sidebar fields through
 * tuples of references and the action and row lists through their own equality helpers.
 */
#include "orvane/windows/chrome/shell_window_record.h"

#include <algorithm>
#include <tuple>

namespace orvane::windows::chrome {
namespace {

// The tuple holds references into m, so it must not outlive m. A SidebarModel field that is
// neither tied here nor compared in sidebars_equal can change while two models still count as
// equal.
auto sidebar_scalars(const SidebarModel& m) {
    return std::tie(m.title, m.icon, m.group_id, m.main_tab_id, m.tab_entries, m.rows_above_group, m.footer_scroll,
                    m.extent, m.tab_text_color, m.tab_selected_color, m.tab_background_color, m.tab_border_color,
                    m.selected_tab_index, m.tab_more_index, m.footer_height, m.list_scroll, m.enabled, m.group_selected,
                    m.group_closable, m.tab_card, m.immersive, m.collapsed, m.auto_collapsed, m.peek_on_toggle,
                    m.disclosure_hidden, m.group_collapsed, m.show_add, m.edge);
}

}  // namespace

bool sidebars_equal(const SidebarModel& a, const SidebarModel& b) {
    return sidebar_scalars(a) == sidebar_scalars(b) && header_actions_equal(a.header_actions, b.header_actions) &&
           std::ranges::equal(a.rows, b.rows, rows_equal);
}

bool operator==(const ShellWindowRecord& a, const ShellWindowRecord& b) {
    if (!footer_actions_equal(a.footer_actions, b.footer_actions)) return false;
    if (a.page_bar != b.page_bar || a.browser_bar != b.browser_bar) return false;
    if (a.chrome.has_value() != b.chrome.has_value()) return false;
    // Presence already matches here, so an empty a.chrome means both are empty and equal.
    return !a.chrome || sidebars_equal(*a.chrome, *b.chrome);
}

}  // namespace orvane::windows::chrome
