#pragma once
// The desktop: when a display is named ($DISPLAY) and can be opened, the window
// system's presenter starts and shows every visible top-level window there.
// Without a display nothing starts and the host runs headless. A display that
// goes away later ends the host: it would run on with no window while holding
// its profile.
#include <cstdint>
#include <string_view>

namespace orvane::windows::detail {

// The message loop's (and so the process's) exit code after the display went away.
inline constexpr std::int32_t kDisplayLostExitCode = 3;

// Starts the presenter once per process; returns whether a desktop is up
// (false: headless, with a warning when a display was named but unusable).
// The windows' WM_CLASS is the desktop-file id of `app_id`, which the
// desktop entry names as its StartupWMClass.
bool start_desktop_presenter(std::string_view app_id);

// What the presenter does when its connection breaks: logs it and asks the
// message loop to end with kDisplayLostExitCode, so the normal shutdown
// releases the profile.
void end_host_for_lost_display();

}  // namespace orvane::windows::detail
