#pragma once
// The item lists of native panels: per surface id, the items the panel shows,
// as the host backend's set_native_panel_items replaces them.
//
// Threads: any thread; the table's lock is held for one update or copy.
#include <optional>
#include <string_view>
#include <vector>

#include <orvane/windows/host_backend.h>

namespace orvane::windows::chrome {

// Replaces the surface's list; false (the list dropped) when the table is unusable.
bool set_native_panel_items(std::string_view surface_id, std::vector<NativePanelItem> items);
// A copy of the surface's list; none when it has none.
std::optional<std::vector<NativePanelItem>> native_panel_items(std::string_view surface_id);
void drop_native_panel_items(std::string_view surface_id);

}  // namespace orvane::windows::chrome
