#pragma once
// What the tray's events do: a click runs the activator of ui.json (open,
// focus, close or toggle its surface) or, while the mini-app listens, sends it
// "ov.tray.click"; a chosen menu entry sends "ov.tray.menu:<index>", quits
// (the "Quit" entry) or asks for the host update; so does a click on the
// update notice.
//
// Threads: the main thread (the tray owner window's); the script hooks run on
// the calling script worker.
#include <functional>
#include <string_view>

#include "host/launch_config.h"
#include "orvane/windows/tray.h"

namespace orvane::windows {

// The tray's event handler that the app start installs.
void handle_tray_event(const TrayEventInfo& event);

// The activation for a copy of the activator; false (after the warning
// "Windows tray activator could not handle {action} for surface {id}") when
// nothing could act.
bool run_tray_activation(const TrayActivator& activator);

// What the host update service shows when the update entry or notice is
// chosen; nothing happens until one is installed. Null removes it.
void install_host_update_prompt(std::function<void()> prompt);

// Hides the tray float (the popup host window of tray mode) when one exists,
// on its own thread (posted there from another); whether one exists.
bool hide_tray_float_window();

// Fills the platform's tray slots that the script API calls: the menu JSON
// goes to set_tray_menu_from_json, the click wish to set_tray_click_to_app.
void install_tray_script_hooks();

// After the tray closed the home control mini-app's native panel: the surface
// (its id trimmed; a blank id does nothing) is hidden in the app's "primary"
// graph and, when it was there, the app's surfaces are published and the
// surface's script listeners told (code 0). False when it was not found.
bool hide_closed_home_panel(std::string_view home_app_id, std::string_view surface_id);

}  // namespace orvane::windows
