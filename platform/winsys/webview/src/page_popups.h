#pragma once
// The windows a page's browser shows above the page (a select list, a menu, a
// tooltip, a picker) on the host's display: each one is a window of ours
// above the page's host window, at the place the browser gave it relative to
// the page, showing its pixels; the pointer over it, and the keys while it is
// a menu the person opened, go back to it on the browser's display.
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/types.h>

#include <orvane/webview/command.h>

#include <memory>

namespace ostrel::winsys {

class PagePopups {
public:
    // `window`: the window whose content layer shows the page; the popups are
    // made, kept and ended on its thread.
    explicit PagePopups(Hwnd window);
    ~PagePopups();  // the popups shown go with it
    PagePopups(const PagePopups&) = delete;
    PagePopups& operator=(const PagePopups&) = delete;

    // The person's pointer over the page, at `screen` (the window's thread):
    // where the layer lies on the screen, and whether a menu may follow (a
    // right press).
    void pointer_seen(const ContentPointerEvent& event, Point screen);
    // A popup came, changed or went (any thread). One that went leaves the
    // screen at once unless it holds the keys; the window's thread ends it.
    void show(orvane::webview::ScreencastPopup popup);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ostrel::winsys
