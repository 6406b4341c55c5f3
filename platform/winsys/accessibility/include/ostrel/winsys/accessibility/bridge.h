#pragma once
// The window system's windows and controls on the desktop's accessibility bus
// (the bus the session's org.a11y.Bus names), so screen readers and other
// assistive programs find them: the application, each visible titled
// top-level window (a frame; an owned one a dialog) and its controls, with
// their role, name, states, children and extents in screen pixels; a button's
// press; the edit control's text, caret and selection, read and edited; and
// events when the focus, the active window, a name, a text or the focused
// field's caret changes, or a window is shown or hidden. Items a window draws itself come from its
// accessible item source (ostrel/winsys/accessibility.h). While on the bus the
// bridge is the window system's accessibility listener: a raised notification
// is announced (politely) by the frame of its root window.
//
// A password field's text is given masked, one U+25CF a character, never as
// typed.
//
// Without a session bus or an accessibility bus nothing changes: the bridge's
// thread ("winsys-a11y") finds none, writes one debug line and ends, and no
// window-system change is reported to it. Starting never waits for the bus.
//
// Threads: start and destroy on one thread (the host's start and stop). The
// bus's questions are answered on the bridge's thread from the window
// system's queries; a press is posted to the control's thread, and only the
// edit control's selection and edits wait for its thread to answer. So
// destroy the bridge on a thread that owns no edit control, or once the
// threads that own them have ended: destroying waits for the bridge's thread,
// which may be waiting for an answer from an edit control's thread.
#include <memory>
#include <string>

namespace ostrel::winsys::accessibility {

struct BridgeOptions {
    std::string application_name;  // the application's accessible name
    std::string toolkit_name = "ostrel-winsys";
    std::string version;
};

class Bridge {
public:
    virtual ~Bridge() = default;  // leaves the bus and stops the thread
};

std::unique_ptr<Bridge> start_bridge(BridgeOptions options);

}  // namespace ostrel::winsys::accessibility
