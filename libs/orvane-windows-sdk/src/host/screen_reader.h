#pragma once
// The window system's primary monitor as the script API's screen: fills the
// screen reader slot of orvane/logic/screen_source.h.
//
// Threads: any; the reader copies the monitor list under the window system's
// own lock.
namespace orvane::windows {

void install_window_system_screen_reader();

}  // namespace orvane::windows
