#pragma once
// The tray's two slots that the script API calls and the window host fills at
// start-up: the tray-menu handler, handed the mini-app's menu as JSON text
// (an array of {"separator": true} or {"label", "enabled", "checked"}), and
// the tray handler, told whether tray clicks should reach the mini-app.
// Without a handler nothing happens.
//
// Threads: any thread. A slot's lock is held only to copy or replace the
// handler, never while it runs.
#include <functional>
#include <string_view>

namespace orvane::platform {

using TrayMenuHandler = std::function<void(std::string_view menu_json)>;
using TrayClickHandler = std::function<void(bool wanted)>;

// Replace the handler; an empty function empties the slot.
void install_tray_menu_handler(TrayMenuHandler handler);
void install_tray_hook(TrayClickHandler handler);

// Hands the menu to the tray-menu handler; false when none is installed.
bool invoke_tray_menu_handler(std::string_view menu_json);
// Tells the tray handler whether clicks are wanted; always succeeds.
void invoke_tray_hook(bool wanted);

}  // namespace orvane::platform
