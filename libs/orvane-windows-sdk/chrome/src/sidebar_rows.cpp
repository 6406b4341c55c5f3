#include "orvane/windows/chrome/sidebar_rows.h"

#include <mutex>
#include <unordered_map>

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

struct RowRegistry {
    std::mutex mutex;
    std::unordered_map<::ostrel::winsys::Hwnd, SidebarRowRects> windows;
};
RowRegistry& row_registry() {
    static auto* registry = new RowRegistry;  // read by window threads until exit
    return *registry;
}

}  // namespace

SidebarRowRects sidebar_row_rects(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll,
                                  std::int32_t visible_bottom) {
    SidebarRowRects rows;
    if (sidebar.width() <= 0 || is_bottom_bar(model) || is_collapsed(model)) return rows;
    // The list is painted below the header strip and above the footer.
    const std::int32_t list_top = sidebar.top + scale_by_dpi(32);
    const auto shown = [&](const Rect& r) { return r.bottom > list_top && r.top < visible_bottom; };
    if (!model.main_tab_id.empty()) {
        const Rect group = group_row_rect(sidebar, model, scroll);
        if (shown(group)) rows.emplace(model.main_tab_id, group);
    }
    if (const auto layout = layout_rows(sidebar, model, scroll, visible_bottom)) {
        for (const auto& placement : layout->rows) {
            const auto& key = model.rows[placement.row].key;
            if (!key.empty() && shown(placement.rect)) rows.emplace(key, placement.rect);
        }
    }
    return rows;
}

void record_sidebar_rows(::ostrel::winsys::Hwnd window, SidebarRowRects rows) {
    auto& registry = row_registry();
    std::lock_guard lock(registry.mutex);
    if (rows.empty()) registry.windows.erase(window);
    else registry.windows[window] = std::move(rows);
}

std::optional<Rect> sidebar_row_rect(::ostrel::winsys::Hwnd window, std::string_view key) {
    auto& registry = row_registry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.windows.find(window);
    if (found == registry.windows.end()) return std::nullopt;
    const auto row = found->second.find(key);
    if (row == found->second.end()) return std::nullopt;
    return row->second;
}

}  // namespace orvane::windows::chrome
