#pragma once
// Logic's own entries in host-owned menus: `ov.tray.setMenu` (the tray icon's
// context menu, entries "ov.tray.menu:<index>" on the app's event bus),
// `ov.tray.onClick` ("ov.tray.click"; the window host is asked for clicks
// while anyone listens) and `ov.setMoreActions` (at most 7 actions under
// "ov.moreActions:<generation>:<index>", kept in the app's state).
//
// Threads: the worker thread of the calling context.
#include <cstdint>

namespace orvane::logic::ui {

void register_host_menu_operations();

// Live `ov.tray.onClick` listeners of the process.
std::uint64_t tray_click_listener_count();

}  // namespace orvane::logic::ui
