#include "chrome_ui/chrome_accessible_items.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_input_types.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;

// Item ids: a caption button's is its kind plus one; the sidebar's group row,
// its tab entries and its rows (by index) have ranges of their own.
constexpr std::uint32_t kCaptionItemBase = 1;
constexpr std::uint32_t kGroupRowItem = 100;
constexpr std::uint32_t kTabEntryItemBase = 1000;
constexpr std::uint32_t kRowItemBase = 100000;
constexpr std::uint32_t kToolbarItemBase = 200;
constexpr std::uint32_t kNavBarItemBase = 300;  // the page bar's buttons
constexpr std::array<std::string_view, 3> kCaptionNames = {"Minimize", "Maximize", "Close"};

ws::AccessibleItem list_item(std::uint32_t id, std::string name, const ws::Rect& rect, bool selected) {
    ws::AccessibleItem item;
    item.id = id;
    item.role = ws::AccessibleItemRole::ListItem;
    item.name = std::move(name);
    item.rect = rect;
    item.selected = selected;
    item.container = kSidebarListItem;
    return item;
}

// The sidebar (or the bottom bar) as the list holding its entries.
ws::AccessibleItem sidebar_list(const ws::Rect& bar, bool bottom_bar) {
    ws::AccessibleItem list;
    list.id = kSidebarListItem;
    list.role = bottom_bar ? ws::AccessibleItemRole::PageTabList : ws::AccessibleItemRole::List;
    list.rect = bar;
    list.actionable = false;
    return list;
}

bool page_selected(const chrome::SidebarModel& s, const chrome::SidebarTabEntry& entry) {
    return s.selected_tab_index >= 0 && entry.index == std::uint64_t(s.selected_tab_index);
}

// The bottom tab bar's pages as page tabs by their texts.
void add_bottom_bar_items(const ws::Rect& bar, const chrome::SidebarModel& s, std::vector<ws::AccessibleItem>& items) {
    const std::size_t count = chrome::tab_cell_count(s);
    for (std::size_t i = 0; i < count && i < s.tab_entries.size(); ++i) {
        if (chrome::tab_cell_kind(s, i) != chrome::TabCellKind::Entry) continue;
        auto item = list_item(kTabEntryItemBase + std::uint32_t(i), s.tab_entries[i].text,
                              chrome::tab_cell_rect(bar, count, i), page_selected(s, s.tab_entries[i]));
        item.role = ws::AccessibleItemRole::PageTab;
        items.push_back(std::move(item));
    }
}

std::string row_name(const chrome::SidebarRow& row) { return row.title.empty() ? row.key : row.title; }
std::string group_name(const chrome::SidebarModel& s) { return s.title.empty() ? "OvApp" : s.title; }

// The sidebar's entries that show, by the title a person reads: the main
// workspace's row with its pages (expanded), then the rows (pinned tiles
// first); the collapsed column's tiles by the same titles; the bottom bar's
// pages as page tabs.
void add_sidebar_items(const chrome::ChromeFrame& frame, const chrome::ChromeModel& m,
                       std::vector<ws::AccessibleItem>& items) {
    if (!m.sidebar || !chrome::sidebar_shown(*m.sidebar)) return;
    const auto& s = *m.sidebar;
    const auto layout = chrome::frame_chrome_layout(frame, m);
    if (!layout.sidebar) return;
    const ws::Rect& bar = *layout.sidebar;
    items.push_back(sidebar_list(bar, chrome::is_bottom_bar(s)));
    if (chrome::is_bottom_bar(s)) return add_bottom_bar_items(bar, s, items);
    const auto range = chrome::list_scroll_range(bar, s, m.footer_actions);
    const std::int32_t list_top = bar.top + chrome::scale_by_dpi(32);
    const auto shown = [&](const ws::Rect& r) { return r.bottom > list_top && r.top < range.visible_bottom; };
    if (chrome::is_collapsed(s)) {
        if (!s.main_tab_id.empty())
            if (const auto tile = chrome::collapsed_slot_rect(bar, chrome::group_slot(s), range.scroll); shown(tile))
                items.push_back(list_item(kGroupRowItem, group_name(s), tile, s.group_selected));
        for (std::size_t i = 0; i < s.rows.size(); ++i)
            if (const auto tile = chrome::collapsed_slot_rect(bar, chrome::row_slot(s, i), range.scroll); shown(tile))
                items.push_back(list_item(kRowItemBase + std::uint32_t(i), row_name(s.rows[i]), tile, s.rows[i].selected));
        return;
    }
    if (!s.main_tab_id.empty()) {
        if (const auto group = chrome::group_row_rect(bar, s, range.scroll); shown(group))
            items.push_back(list_item(kGroupRowItem, group_name(s), group, s.group_selected));
        if (!s.group_collapsed)
            for (std::size_t i = 0; i < s.tab_entries.size(); ++i)
                if (const auto r = chrome::tab_entry_rect(bar, s, i, range.scroll); shown(r))
                    items.push_back(list_item(kTabEntryItemBase + std::uint32_t(i), s.tab_entries[i].text, r,
                                              s.group_selected && page_selected(s, s.tab_entries[i])));
    }
    if (const auto rows = chrome::layout_rows(bar, s, range.scroll, range.visible_bottom))
        for (const auto& placed : rows->rows) {
            if (placed.row >= s.rows.size() || !shown(placed.rect)) continue;
            const auto& row = s.rows[placed.row];
            items.push_back(list_item(kRowItemBase + std::uint32_t(placed.row), row_name(row), placed.rect, row.selected));
        }
}

// The toolbar's buttons, named as their tooltips name them; those that show
// what they are (the app menu, the address) have no tooltip and are left out.
void add_toolbar_items(const chrome::ChromeFrame& frame, const chrome::ChromeModel& m,
                       std::vector<ws::AccessibleItem>& items) {
    const auto ops = chrome::installed_panel_ops();
    if (!ops) return;
    const auto layout = chrome::frame_chrome_layout(frame, m);
    const auto& c = layout.compact;
    const auto add = [&](std::uint32_t id, const ws::Rect& r) {
        if (r.empty()) return;
        const auto tip = ops->tooltip(frame, r.left + r.width() / 2, r.top + r.height() / 2);
        if (!tip || tip->text.empty()) return;
        ws::AccessibleItem item;
        item.id = id;
        item.role = ws::AccessibleItemRole::PushButton;
        item.name = tip->text;
        item.rect = r;
        items.push_back(std::move(item));
    };
    std::uint32_t id = kToolbarItemBase;
    for (const auto& r : {c.app_menu, c.sidebar_toggle, c.back, c.forward, c.reload, c.address, c.bookmark, c.pin,
                          c.page_menu, c.close}) {
        ++id;
        if (r) add(id, *r);
    }
    // The page bar of a mini-app page (back, home, refresh), where the frame
    // draws it: not under a shown browser toolbar, its buttons from 8 pixels in.
    if (layout.nav_bar && m.nav_bar && m.nav_bar->shown && !(m.browser_toolbar && m.browser_toolbar->visible)) {
        id = kNavBarItemBase;
        for (const auto& button : chrome::navigation_bar_buttons(*layout.nav_bar, layout.nav_bar->left + 8, *m.nav_bar))
            add(++id, button.rect);
    }
}

// A press acts as a click in the item's middle does, laid out again when it runs.
void press_at_middle(ws::Hwnd window, const ws::AccessibleItem& item) {
    (void)activate_chrome_at(window, item.rect.left + item.rect.width() / 2, item.rect.top + item.rect.height() / 2);
}

}  // namespace

std::vector<ws::AccessibleItem> DrawnItems::items(ws::Hwnd) const {
    std::lock_guard lock(mutex_);
    return items_;
}

bool DrawnItems::activate(ws::Hwnd window, std::uint32_t id) {
    ws::AccessibleItem pressed;
    {
        std::lock_guard lock(mutex_);
        const auto item = std::ranges::find(items_, id, &ws::AccessibleItem::id);
        if (item == items_.end() || !item->actionable || !item->enabled) return false;
        pressed = *item;
    }
    return post_window_task(to_handle(window), [press = press_, window, pressed] { press(window, pressed); });
}

void DrawnItems::update(ws::Hwnd window, std::vector<ws::AccessibleItem> items) {
    {
        std::lock_guard lock(mutex_);
        std::swap(items_, items);
        mark_chosen();
        if (items_ == items) return;
    }
    ws::notify_accessibility_change(window, ws::AccessibilityChange::Items);
}

void DrawnItems::choose_at(ws::Hwnd window, ws::Point point) {
    bool chose = false, changed = false;
    {
        std::lock_guard lock(mutex_);
        const auto entry = std::ranges::find_if(items_, [&](const ws::AccessibleItem& item) {
            return item.container == kSidebarListItem && item.rect.contains(point);
        });
        const auto chosen = entry == items_.end() ? std::nullopt : std::optional(entry->id);
        chose = chosen.has_value();
        changed = chosen != chosen_;
        if (changed && !chosen)
            for (auto& item : items_) item.focused = false;
        chosen_ = chosen;
        mark_chosen();
    }
    // Chosen again, the entry is said again: the focus may have gone on to a page meanwhile.
    if (chose) ws::notify_accessibility_change(window, ws::AccessibilityChange::ItemFocus);
    else if (changed) ws::notify_accessibility_change(window, ws::AccessibilityChange::Items);
}

void DrawnItems::mark_chosen() {
    if (!chosen_) return;  // a menu's items mark their own focus
    for (auto& item : items_) item.focused = item.id == *chosen_;
}

void note_chrome_click(ws::Hwnd window, std::int32_t x, std::int32_t y) {
    if (!ws::accessibility_clients_listening()) return;
    if (const auto source = std::dynamic_pointer_cast<DrawnItems>(ws::accessible_items(window)))
        source->choose_at(window, {x, y});
}

void sync_chrome_accessible_items(const chrome::ChromeFrame& frame) {
    const ws::Hwnd window = frame.window;
    // Laid out only while an assistive bridge listens; it has every window
    // painted again when it starts to.
    if (!ws::is_window(window) || !ws::accessibility_clients_listening()) return;
    std::vector<ws::AccessibleItem> items;
    const auto model = chrome::frame_model(frame);
    // With full chrome the caption buttons are controls of the caption overlay.
    if (model && !model->full_chrome) {
        const auto rects = chrome::caption_button_rects(frame.client);
        const bool zoomed = ws::is_zoomed(window);
        for (std::uint8_t kind = 0; kind < rects.size(); ++kind) {
            ws::AccessibleItem item;
            item.id = kCaptionItemBase + kind;
            item.role = ws::AccessibleItemRole::PushButton;
            item.name = std::string(kind == kCaptionMaximize && zoomed ? "Restore" : kCaptionNames[kind]);
            item.rect = rects[kind];
            item.pressed = frame.caption_pressed == kind;
            items.push_back(std::move(item));
        }
    }
    if (model) {
        add_toolbar_items(frame, *model, items);
        add_sidebar_items(frame, *model, items);
    }
    auto source = std::dynamic_pointer_cast<DrawnItems>(ws::accessible_items(window));
    if (!source) {
        if (items.empty()) return;
        source = std::make_shared<DrawnItems>(&press_at_middle);
        (void)ws::set_accessible_items(window, source);
    }
    source->update(window, std::move(items));
}

}  // namespace orvane::windows
