#pragma once
// What the tray's events do: a click runs the activator of ui.json (open,
// focus, close or toggle its surface) or, while the mini-app listens, sends it
// "ov.tray.click"; a chosen menu entry sends "ov.tray.menu:<index>", quits
// (the "Quit" entry) or asks for the host update; so does a click on the
// update notice.
//
// Threads: the main thread (the tray owner window's).
#include <functional>

#include "launch_config.h"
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

}  // namespace orvane::windows
