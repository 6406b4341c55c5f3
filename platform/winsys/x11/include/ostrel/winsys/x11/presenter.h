#pragma once
// The presenter: shows the window system's top-level windows on an X11
// display and turns the display's input into window-system input.
//
// Each visible, unowned top-level window is one X11 window at the same place
// and size, showing its composed frame (owned popups and layered windows are
// composed into their owner's frame). A frame is redrawn when the window
// system reports a change. Pointer and key events become inject_pointer /
// inject_key (pointer input over a content layer reaches its source, the web
// view's trusted input); focus changes, moves and resizes by the desktop and
// its close button become activation, position changes and WM_CLOSE.
// Texts put on the window system's clipboard become the display's CLIPBOARD
// selection, served to other clients until one of them takes it.
//
// Without a display nothing is started and the window system runs headless.
// One presenter per process; it runs on its own thread ("winsys-x11").
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace ostrel::winsys::x11 {

struct PresenterOptions {
    std::string display;  // empty: $DISPLAY
    // Take the monitor list (size, DPI) from the display's screen.
    bool adopt_monitors = true;
};

class Presenter {
public:
    // Errors: DisplayUnavailable when no display is named or it cannot be opened.
    static std::expected<std::unique_ptr<Presenter>, Error> start(const PresenterOptions& options = {});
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

// Whether $DISPLAY names a display (it may still fail to open).
bool display_configured();

}  // namespace ostrel::winsys::x11
