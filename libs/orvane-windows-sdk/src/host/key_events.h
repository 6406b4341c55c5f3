#pragma once
// Key presses and releases of the host's windows reach mini-app logic as
// "KeyDown" and "KeyUp" on the event bus of the app whose page is active (the
// home control app while none is), whichever window has the focus, a web
// view's surface too; never what is typed into a text field (the address
// bar, a sign-in or another app's field), which is not the app's to read.
#include <string>

#include <ostrel/winsys/window_system.h>

namespace orvane::windows {

// The event object's JSON text: keyCode (the virtual key), key (the character
// the US layout types, else the key's name), repeat and the modifiers.
std::string key_event_payload(const ostrel::winsys::KeyEvent& event);

// Whether a key pressed while `focus` has the focus is published: not into an
// edit control.
bool key_reaches_mini_apps(ostrel::winsys::Hwnd focus);

// Attaches the publisher to the window system's key observer; detach with
// stop_publishing_key_events.
void start_publishing_key_events();
void stop_publishing_key_events();

}  // namespace orvane::windows
