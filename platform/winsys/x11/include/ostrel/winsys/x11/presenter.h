#pragma once
// The presenter: shows the window system's top-level windows on an X11
// display and turns the display's input into window-system input.
//
// Each visible top-level window is one X11 window at the same place and size,
// showing its composed frame; a window's region and round corners shape it, so
// the desktop shows (and takes input) outside them. Windows with an owner (the
// popups, peeks and menus) are windows of their own above their owner, placed
// by us rather than the window manager (override-redirect, transient for the
// owner), not cut at the owner's edge, and hidden while their owner is. A
// layered window shows only its pixels that are not fully transparent. A dark
// window frame asks the window manager for a dark frame (_GTK_THEME_VARIANT).
// A frame is redrawn when the window system reports a change. Pointer and key events become inject_pointer /
// inject_key (pointer input over a content layer reaches its source, the web
// view's trusted input); focus changes, moves and resizes by the desktop and
// its close button become activation, position changes and WM_CLOSE. A size
// that the desktop (or another client) gives a window is held to the screen's
// size, and never over kMaxSurfaceExtent.
// Texts put on the window system's clipboard become the display's CLIPBOARD
// selection, served to other clients until one of them takes it; reading the
// clipboard takes another client's text (capped in size and time).
// Drags from other clients (XDND) reach the content layer under the pointer
// when its source takes drops, else the drop target registered for the
// window under the pointer or its nearest ancestor, on that window's thread:
// a URI list as local file paths only (see drop.h), or UTF-8 text. A drag
// whose source goes quiet, or whose data does not come, ends with a leave.
// A drag out of a window (start_drag) goes to whichever window of any client
// takes drops under the pointer, ours included, while the button is held;
// Escape cancels it.
// Touch contacts and pens (XInput 2.2) become touch and pen pointer input.
// A window of its own tells the desktop its program (WM_CLASS, _NET_WM_PID,
// WM_CLIENT_MACHINE) and its minimum size, and its state both ways: minimised
// under a window manager it is iconified (it stays in the desktop's window
// lists), without one it is unmapped with its owned windows; maximised it is
// _NET_WM_STATE_MAXIMIZED_VERT and _HORZ; and the desktop's iconify, restore,
// maximise and unmaximise become the window's own. Made the active window by
// the program, a window the desktop does not have focused asks the window
// manager to activate it (_NET_ACTIVE_WINDOW). A move by the window manager
// reaches the window whether it comes as a synthetic notification or as one
// within the manager's frame.
//
// Without a display nothing is started and the window system runs headless.
// One presenter per process; it runs on its own thread ("winsys-x11").
#include <ostrel/winsys/types.h>
#include <ostrel/winsys/window_system.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::winsys::x11 {

struct PresenterOptions {
    std::string display;  // empty: $DISPLAY
    // Take the monitor list (size, DPI) from the display's screen.
    bool adopt_monitors = true;
    // Told once, on the presenter's thread, when the connection to the display
    // breaks (the server ended or closed our connection): nothing is shown
    // after that. Required: a process must not go on without its windows.
    std::function<void()> connection_lost;
    // The instance and class of WM_CLASS on every window, by which docks and
    // taskbars tie them to the desktop entry whose StartupWMClass names it;
    // empty: the executable's name.
    std::string wm_class = {};
};

class Presenter {
public:
    // Errors: DisplayUnavailable when no display is named or it cannot be
    // opened; InvalidArgument without `connection_lost`.
    static std::expected<std::unique_ptr<Presenter>, Error> start(const PresenterOptions& options);
    ~Presenter();  // closes the X11 windows and the connection
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Waits until every change reported so far is drawn and sent to the
    // display server, and the server has handled it.
    void flush();
    // The X11 window of a top-level window; 0 while it has none.
    std::uint32_t x_window(Hwnd hwnd) const;
    std::uint64_t frames_presented() const;

    struct Impl;

private:
    explicit Presenter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The X11 window of a top-level window under the process's running
// presenter, as other clients (a file chooser asked to stay above it) name
// it; 0 when no presenter runs or the window has none. Any thread.
std::uint32_t presented_x_window(Hwnd hwnd);

// Takes an owned window's X window off the screen at once, ahead of its own
// thread's destroy (a page's popup that closed on the browser's display while
// that thread is busy): the screen shows what lay beneath now, not after the
// thread and the presenter have woken. The window's own state is untouched;
// the caller destroys it next. False when no presenter runs or the window is
// not an owned one shown. Any thread.
bool hide_presented_window_now(Hwnd hwnd);

// Begins a drag of `data` (text/plain, text/uri-list and text/html items; the
// rest is not offered) out of `from` or the top-level window it is in, under
// the process's running presenter, while the person holds the pointer's
// button: the windows under the pointer that take drops (XDND) hear of it, of
// other programs and of ours alike (a window naming a proxy through that
// proxy), the release drops it where it was accepted, and Escape cancels it.
// The action asked for is the first of copy, move and link that
// `data.operations` allows. `done` is told once, on the presenter's thread,
// the effect the target took the drop with (1 copy, 2 link, 16 move, in the
// bits of DragData::operations; 0 when it was not dropped), when the dragged
// page's own drag should end: at the release, before the release goes on to
// the window (another program's target), or once the drop is taken (one of
// our windows, which takes it as from another program). 0 there too when the
// window is not shown, no button is held any more, nothing could be offered
// or Escape was pressed. It must not block. False (and `done` is dropped
// untold) when no presenter runs. Any thread.
bool start_drag(Hwnd from, DragData data, std::function<void(std::uint32_t effect)> done);

// Whether $DISPLAY names a display (it may still fail to open).
bool display_configured();

}  // namespace ostrel::winsys::x11
