#pragma once
// The desktop: when a display is named ($DISPLAY) and can be opened, the window
// system's presenter starts and shows every visible top-level window there.
// Without a display nothing starts and the host runs headless.
namespace orvane::windows::detail {

// Starts the presenter once per process; returns whether a desktop is up
// (false: headless, with a warning when a display was named but unusable).
bool start_desktop_presenter();

}  // namespace orvane::windows::detail
