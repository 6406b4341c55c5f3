/*
 * Finds which parts of a window's chrome changed since its previous layout and invalidates just
 * those. layout_host_window builds a new snapshot, lets the title follow the shown tab, swaps the
 * snapshot into the window's record and hands the old and new ones to chrome_repaint_regions. That
 * function falls back to a full chrome repaint when there is nothing to compare or the outer
 * regions moved, and otherwise collects strips, tab items and footer rows. The collected
 * rectangles may overlap or be empty; invalidate_rect drops the empty ones, so the helpers push
 * without checking.
 */
#include "host/chrome_frame.h"

#include <algorithm>
#include <utility>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/host_window.h"
#include "host/layout_pass.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "host/surface_registries.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using chrome::FrameRegions;
using chrome::WindowLayout;

// A window's last chrome snapshot, a record of its HostWindow.
struct LastChromeSnapshot {
    // Empty until the window's first layout, which is how that layout comes to repaint all the
    // chrome.
    std::optional<ChromeSnapshot> snapshot;
};

// While a window shows a browser tab it is titled as the tab; the title it
// had before comes back once it shows none, unless someone retitled it meanwhile.
struct TabWindowTitle {
    // The title to put back; no value means none has been saved yet.
    std::optional<std::string> before;
    // The tab title last wanted here. A window text that differs from it means the window was
    // retitled by someone else.
    std::string shown;
};

// Example: a window titled "Home" shows tab "Docs", so before is "Home" and shown is "Docs". When
// the tab becomes "News", the text still equals shown, so before stays "Home". When no tab is
// shown any more, the text equals "News" and "Home" comes back; had someone set "Other" meanwhile,
// "Other" would stay. A tab with an empty title counts as no tab.
void follow_tab_title(const MessageWindow& window, const chrome::ShellWindowRecord* record) {
    const auto hwnd = window.handle();
    const std::string* tab_title =
        record && record->browser_bar && !record->browser_bar->title.empty() ? &record->browser_bar->title : nullptr;
    // Only a window that shows or showed a tab keeps a record of it. Decided
    // under the window's lock, set after it.
    if (!tab_title && !window.host.has<TabWindowTitle>()) return;
    const std::string text = ws::window_text(hwnd);
    std::optional<std::string> next;
    if (tab_title) {
        window.host.with<TabWindowTitle>([&](TabWindowTitle& state) {
            if (!state.before || text != state.shown) state.before = text;
            state.shown = *tab_title;
            if (text != *tab_title) next = *tab_title;
        });
    } else if (const auto state = window.host.take<TabWindowTitle>(); state && state->before && text == state->shown) {
        next = state->before;
    }
    if (next) (void)ws::set_window_text(hwnd, *next);
}

}  // namespace

// Without an owner key, a state object or a record of this type the pointer is null, which takes
// the path that restores the earlier title.
void follow_shown_title(const MessageWindow& window) {
    const auto sink = window.owner_key ? lookup_surface_state_object(*window.owner_key) : std::nullopt;
    const auto record = sink ? sink->as<chrome::ShellWindowRecord>() : nullptr;
    follow_tab_title(window, record.get());
}

namespace {

bool placements_equal(const chrome::PlacedSurface& a, const chrome::PlacedSurface& b) {
    return a.state == b.state && a.id == b.id && a.webtag == b.webtag && a.rect == b.rect && a.header == b.header &&
           a.secondary == b.secondary;
}

// Two absent layouts are equal, one absent is not. Placements are compared in order, so the same
// surfaces in another order count as a change.
bool layouts_equal(const std::optional<WindowLayout>& a, const std::optional<WindowLayout>& b) {
    if (!a || !b) return !a && !b;
    return a->frame_rect == b->frame_rect && a->content_rect == b->content_rect &&
           std::ranges::equal(a->placements, b->placements, placements_equal);
}

void add_layout_rects(std::vector<ws::Rect>& out, const WindowLayout& layout) {
    out.push_back(layout.frame_rect);
    for (const auto& p : layout.placements) {
        out.push_back(p.rect);
        if (p.header) out.push_back(*p.header);
        if (p.secondary) out.push_back(*p.secondary);
    }
}

bool outer_regions_equal(const FrameRegions& a, const FrameRegions& b) {
    return a.tab_bar == b.tab_bar && a.panel_controls == b.panel_controls && a.frame == b.frame &&
           a.content == b.content;
}

// Four strips surround the primary rectangle p. With a client of {0,0,1000,800} and p of
// {200,50,1000,800} they are {0,0,1000,50} on top, {0,50,200,800} at the left, and empty ones at
// the right and bottom.
void add_full_repaint(std::vector<ws::Rect>& out, const ChromeSnapshot& now, const ws::Rect& primary_without_layout) {
    const auto& c = now.client;
    // Around the primary web view: the navigation bar above it is chrome too.
    const ws::Rect p = now.layout ? now.layout->content_rect : primary_without_layout;
    out.push_back({c.left, c.top, c.right, p.top});
    out.push_back({c.left, p.top, p.left, p.bottom});
    out.push_back({p.right, p.top, c.right, p.bottom});
    out.push_back({c.left, p.bottom, c.right, c.bottom});
    // Placed surfaces that are presented natively are added as well, since they can lie inside the
    // primary rectangle that the strips leave out.
    if (!now.layout) return;
    for (const auto& placement : now.layout->placements)
        if (presented_native_surface(placement.id)) out.push_back(placement.rect);
}

// Tab item `index` of the tab bar `bar` drawn from `sidebar`; none for an index
// the bar does not show on its own.
std::optional<ws::Rect> tab_item_rect(const chrome::SidebarModel& sidebar, const ws::Rect& bar, std::int32_t index) {
    // A negative index stands for no tab. With 5 cells and a more cell, index 6 gives min(6, 4) =
    // 4, the last cell; without a more cell it gives no rectangle.
    if (index < 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(index);
    if (chrome::is_bottom_bar(sidebar)) {
        const auto cells = chrome::tab_cell_count(sidebar);
        if (cells == 0) return std::nullopt;
        const auto cell = chrome::tab_more(sidebar) ? std::min(i, cells - 1) : i;  // the rest sit in the more cell
        if (cell >= cells) return std::nullopt;
        return chrome::tab_cell_rect(bar, cells, cell);
    }
    // Having no rectangle here makes add_tab_bar_changes repaint the whole bar instead of single
    // items.
    if (chrome::is_collapsed(sidebar) || i >= sidebar.tab_entries.size()) return std::nullopt;
    // From the column's left edge: the selection's marker sits on the group's
    // guide line, left of the entry.
    auto entry = chrome::tab_entry_rect(bar, sidebar, i, sidebar.list_scroll);
    entry.left = bar.left;
    return entry;
}

// Where the painter draws the side column (or bottom bar) of `model`: a side
// column runs from the client's top, its rows from under the caption, above
// the tab bar region the frame gives the layout.
std::optional<ws::Rect> drawn_tab_bar(const ws::Rect& client, const chrome::ChromeModel& model) {
    return chrome::chrome_layout(client, model).sidebar;
}

// A change of the tab bar repaints the items whose selection moved when
// nothing else of it changed, else the whole bar as drawn before and now.
void add_tab_bar_changes(std::vector<ws::Rect>& out, const chrome::ShellWindowRecord& before,
                         const chrome::ShellWindowRecord& now, const FrameRegions& frame,
                         const std::optional<ws::Rect>& drawn_before, const std::optional<ws::Rect>& drawn_now) {
    if (before.chrome.has_value() == now.chrome.has_value()) {
        if (!now.chrome) return;
        // The old record takes over the fields that other steps of chrome_repaint_regions compare.
        // If it then equals the new record, nothing is left for the tab bar to repaint. A new
        // record field that is not copied here counts as a tab bar change.
        chrome::ShellWindowRecord moved = before;
        moved.footer_actions = now.footer_actions;
        moved.page_bar = now.page_bar;
        moved.browser_bar = now.browser_bar;
        if (moved == now) return;
        // Copying the two indices as well tests whether the selection is all that moved. If so,
        // moving from tab 1 to tab 2 repaints two items, not the bar.
        moved.chrome->selected_tab_index = now.chrome->selected_tab_index;
        moved.chrome->tab_more_index = now.chrome->tab_more_index;
        if (moved == now && drawn_now) {
            std::vector<ws::Rect> items;
            bool all_found = true;
            auto add = [&](const chrome::SidebarModel& sidebar, std::int32_t a, std::int32_t b) {
                if (a == b) return;
                for (const auto index : {a, b}) {
                    // Going from or to no selection involves one item only, so a negative index is
                    // skipped and does not count as not found.
                    if (index < 0) continue;
                    if (const auto r = tab_item_rect(sidebar, *drawn_now, index)) items.push_back(*r);
                    else all_found = false;
                }
            };
            add(*now.chrome, before.chrome->selected_tab_index, now.chrome->selected_tab_index);
            add(*now.chrome, before.chrome->tab_more_index, now.chrome->tab_more_index);
            if (all_found) {
                out.insert(out.end(), items.begin(), items.end());
                return;
            }
        }
    }
    // The frame's region and the drawn column can differ, so both are added, along with the column
    // as drawn before, which clears what a moved or narrower bar leaves behind.
    if (frame.tab_bar) out.push_back(*frame.tab_bar);
    for (const auto& drawn : {drawn_before, drawn_now})
        if (drawn && (!frame.tab_bar || *drawn != *frame.tab_bar)) out.push_back(*drawn);
}

// The footer action rows of the side column whose entries or places differ;
// false when the footer is not in a side column (the caller repaints all).
bool add_footer_changes(std::vector<ws::Rect>& out, const chrome::ShellWindowRecord& before,
                        const chrome::ShellWindowRecord& now, const std::optional<ws::Rect>& drawn_now) {
    if (chrome::footer_actions_equal(before.footer_actions, now.footer_actions)) return true;
    if (!drawn_now || !now.chrome || chrome::is_bottom_bar(*now.chrome)) return false;
    chrome::FooterArea area;
    area.side_column = drawn_now;
    const auto old_slots = chrome::footer_slots(area, &*now.chrome, before.footer_actions);
    const auto new_slots = chrome::footer_slots(area, &*now.chrome, now.footer_actions);
    // Rows are compared by position up to the longer list, so added and removed ones are covered.
    // Going from 2 actions to 3, row 2 has no old entry and adds just its new slot.
    const auto rows = std::max(before.footer_actions.size(), now.footer_actions.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const bool same_entry = i < before.footer_actions.size() && i < now.footer_actions.size() &&
                                chrome::footer_actions_equal({before.footer_actions[i]}, {now.footer_actions[i]});
        const bool same_place = i < old_slots.size() && i < new_slots.size() && old_slots[i].rect == new_slots[i].rect;
        if (same_entry && same_place) continue;
        if (i < old_slots.size()) out.push_back(old_slots[i].rect);
        if (i < new_slots.size()) out.push_back(new_slots[i].rect);
    }
    return true;
}

}  // namespace

std::vector<ws::Rect> chrome_repaint_regions(const ChromeSnapshot* before, const ChromeSnapshot& now,
                                             const ws::Rect& primary_without_layout) {
    std::vector<ws::Rect> out;
    if (!before) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    // Old and new rectangles are both added: the old ones uncover what a surface has left, the new
    // ones draw where it is now.
    if (!layouts_equal(before->layout, now.layout)) {
        if (before->layout) add_layout_rects(out, *before->layout);
        if (now.layout) add_layout_rects(out, *now.layout);
        // When one side alone has a layout the first test decides, so the frame rectangles are
        // read only when both layouts exist.
        const bool frame_changed = before->layout.has_value() != now.layout.has_value() ||
                                   (now.layout && before->layout->frame_rect != now.layout->frame_rect);
        if (frame_changed) {
            const auto& c = now.client;
            out.push_back({c.left, c.top, c.right, std::min(c.top + chrome::scale_by_dpi(32), c.bottom)});
        }
    }
    if (!before->record || !now.record) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    const auto& old_record = *before->record;
    const auto& new_record = *now.record;
    // Any layout rectangles gathered above are still returned when the records match.
    if (old_record == new_record) return out;
    const auto old_model = chrome::chrome_model_of(old_record);
    const auto new_model = chrome::chrome_model_of(new_record);
    // Both frames are computed for the current client rectangle, so a difference between them
    // comes from the records and not from a resize.
    const auto old_frame = chrome::compute_chrome_frame(now.client, old_model);
    const auto new_frame = chrome::compute_chrome_frame(now.client, new_model);
    if (!outer_regions_equal(old_frame, new_frame) || old_model.notice != new_model.notice) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    if (old_record.page_bar != new_record.page_bar) {
        const auto& c = now.client;
        // The taller of the two headers is used so that a shrinking one is cleared too: from 56 to
        // 40 the strip is 56 high. It is clipped to the client's bottom.
        const auto header = std::max(old_model.header_height, new_model.header_height);
        out.push_back({c.left, c.top, c.right, std::min(c.bottom, c.top + std::max(header, 0))});
    }
    if (old_model.panel != new_model.panel || old_record.browser_bar != new_record.browser_bar) {
        out.push_back(new_frame.toolbar);
        if (new_model.toolbar_flag && new_model.header_flag && new_model.panel && new_model.panel->open &&
            new_frame.panel_controls) {
            const auto& pc = *new_frame.panel_controls;
            out.push_back({pc[0], pc[3], pc[2], pc[1]});
        }
    }
    const auto drawn_before = drawn_tab_bar(now.client, old_model);
    const auto drawn_now = drawn_tab_bar(now.client, new_model);
    add_tab_bar_changes(out, old_record, new_record, new_frame, drawn_before, drawn_now);
    // A footer outside a side column has no row rectangles here, so its change repaints all the
    // chrome on top of what was collected.
    if (!add_footer_changes(out, old_record, new_record, drawn_now)) add_full_repaint(out, now, primary_without_layout);
    return out;
}

void layout_host_window(WindowHandle window) {
    // Called from outside the window's procedure: the window is found here, once.
    const auto hwnd = to_hwnd(window);
    // Set before the layout runs, because the geometry below is computed at the thread's DPI
    // scale.
    const chrome::WindowDpiScope dpi(hwnd);
    // A window without an object has no owner key either.
    if (const auto found = window_host()->find(hwnd)) layout_host_window(message_window(*found));
    else (void)ws::invalidate_rect(hwnd, std::nullopt, false);
}

void layout_host_window(const MessageWindow& window) {
    const auto hwnd = window.handle();
    const auto ops = chrome::installed_panel_ops();
    const auto& owner = window.owner_key;
    // With nothing to lay out the whole window is invalidated and the stored snapshot stays as it
    // was.
    if (!ops || !owner || !ws::is_window(hwnd)) {
        (void)ws::invalidate_rect(hwnd, std::nullopt, false);
        return;
    }
    const auto sink = lookup_surface_state_object(*owner);
    ChromeSnapshot now;
    now.client = window.client;
    now.layout = build_window_layout(*owner, now.client);
    now.record = sink ? sink->as<chrome::ShellWindowRecord>() : nullptr;
    follow_tab_title(window, now.record.get());
    // The old snapshot is taken out and the new one stored in a single step under the window's
    // lock; comparing and invalidating happen after it is released.
    const auto before = window.host.with<LastChromeSnapshot>(
        [&](LastChromeSnapshot& last) { return std::exchange(last.snapshot, now); });
    // Matters only while the new snapshot has no layout; otherwise the layout's own content
    // rectangle is used.
    const auto primary = sink ? ops->adjust_content_rect(now.client, *sink) : now.client;
    for (const auto& r : chrome_repaint_regions(before ? &*before : nullptr, now, primary))
        invalidate_rect(to_handle(hwnd), r);
}

// A layout after this would find no snapshot and count as the window's first.
void forget_chrome_snapshot(HostWindow& window) { (void)window.take<LastChromeSnapshot>(); }

void invalidate_rect(WindowHandle window, ws::Rect rect) {
    // An inverted rectangle collapses to an empty one: {200,50,100,90} gets right = 200, has no
    // width, and nothing is invalidated.
    rect.right = std::max(rect.left, rect.right);
    rect.bottom = std::max(rect.top, rect.bottom);
    if (!rect.empty()) (void)ws::invalidate_rect(to_hwnd(window), rect, false);
}

void invalidate_and_update_window(WindowHandle window) {
    (void)ws::invalidate_rect(to_hwnd(window), std::nullopt, false);
    (void)ws::update_window(to_hwnd(window));
}

}  // namespace orvane::windows
