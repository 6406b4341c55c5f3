/*
 * Works out where each sidebar row and the main tab's group row are visible, and keeps the result
 * as a record on the window so that a row's rectangle can later be looked up by key. The lookup
 * answers from the last recorded rows and does no layout itself.
 */
#include "orvane/windows/chrome/sidebar_rows.h"

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {
namespace {

// A window's painted rows, as a record of its HostWindow.
struct RowsRecord {
    SidebarRowRects rows;
};

}  // namespace

SidebarRowRects sidebar_row_rects(const Rect& sidebar, const SidebarModel& model, std::int32_t scroll,
                                  std::int32_t visible_bottom) {
    SidebarRowRects rows;
    if (sidebar.width() <= 0 || is_bottom_bar(model) || is_collapsed(model)) return rows;
    // The list is painted below the header strip and above the footer.
    const std::int32_t list_top = sidebar.top + scale_by_dpi(32);
    // A partly visible row counts and keeps its full, unclipped rectangle; one that only touches
    // the boundary does not.
    const auto shown = [&](const Rect& r) { return r.bottom > list_top && r.top < visible_bottom; };
    if (!model.main_tab_id.empty()) {
        const Rect group = group_row_rect(sidebar, model, scroll);
        if (shown(group)) rows.emplace(model.main_tab_id, group);
    }
    if (const auto layout = layout_rows(sidebar, model, scroll, visible_bottom)) {
        for (const auto& placement : layout->rows) {
            const auto& key = model.rows[placement.row].key;
            // Rows without a key could not be looked up later, so they are left out.
            if (!key.empty() && shown(placement.rect)) rows.emplace(key, placement.rect);
        }
    }
    return rows;
}

void record_sidebar_rows(::ostrel::winsys::Hwnd window, SidebarRowRects rows) {
    // An empty result removes the record, so lookups stop finding rows from an earlier paint.
    if (rows.empty()) (void)window_host()->take<RowsRecord>(window);
    else window_host()->put(window, RowsRecord{std::move(rows)});
}

std::optional<Rect> sidebar_row_rect(::ostrel::winsys::Hwnd window, std::string_view key) {
    const auto host = window_host()->find(window);
    std::optional<Rect> found;
    if (host)
        host->with_existing<RowsRecord>([&](const RowsRecord& r) {
            if (const auto row = r.rows.find(key); row != r.rows.end()) found = row->second;
        });
    return found;
}

}  // namespace orvane::windows::chrome
