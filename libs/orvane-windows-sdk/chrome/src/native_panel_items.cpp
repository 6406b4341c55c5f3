/*
 * Keeps the latest item list of each surface id in one table owned by the window host, guarded by
 * one mutex. Setting replaces the whole list, reading hands out a copy, and dropping forgets the
 * id.
 */
#include "orvane/windows/chrome/native_panel_items.h"

#include "orvane/windows/chrome/window_host.h"

#include <map>
#include <mutex>
#include <string>

namespace orvane::windows::chrome {
namespace {

struct ItemTable {
    std::mutex mutex;
    std::map<std::string, std::vector<NativePanelItem>, std::less<>> lists;
};
std::shared_ptr<ItemTable> table() { return window_host()->own<ItemTable>(); }

}  // namespace

bool set_native_panel_items(std::string_view surface_id, std::vector<NativePanelItem> items) {
    const auto t = table();
    std::lock_guard lock(t->mutex);
    t->lists.insert_or_assign(std::string(surface_id), std::move(items));
    return true;
}

// An id set with an empty list gives an empty vector; nullopt means that no list was set or that
// it was dropped.
std::optional<std::vector<NativePanelItem>> native_panel_items(std::string_view surface_id) {
    const auto t = table();
    std::lock_guard lock(t->mutex);
    if (auto it = t->lists.find(surface_id); it != t->lists.end()) return it->second;
    return std::nullopt;
}

void drop_native_panel_items(std::string_view surface_id) {
    const auto t = table();
    std::lock_guard lock(t->mutex);
    if (auto it = t->lists.find(surface_id); it != t->lists.end()) t->lists.erase(it);
}

}  // namespace orvane::windows::chrome
