#pragma once
// The browser's windows on its display that are no page's (its developer
// tools), each shown on the person's display as a window of its own: framed
// by the desktop, titled and sized as the browser's window, showing its
// pixels. The person's pointer and keys over it, a new size and a close go
// back to the browser's window; the window goes when the browser's does.
#include <ostrel/winsys/types.h>
#include <ostrel/winsys/x11/offscreen_display.h>

#include <functional>
#include <memory>

namespace ostrel::winsys {

class BrowserWindows {
public:
    // `wanted` takes a window of the display by where it lies (the display's
    // thread). The windows are made, kept and ended on a thread of their own
    // ("browser-windows"). Null when that thread cannot start.
    static std::unique_ptr<BrowserWindows> start(std::shared_ptr<x11::OffscreenDisplay> display,
                                                 std::function<bool(Rect)> wanted);
    // Their windows go with it; the display is told nothing more.
    ~BrowserWindows();
    BrowserWindows(const BrowserWindows&) = delete;
    BrowserWindows& operator=(const BrowserWindows&) = delete;

    struct State;

private:
    explicit BrowserWindows(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace ostrel::winsys
