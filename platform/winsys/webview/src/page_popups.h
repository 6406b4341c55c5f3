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
    // A popup came, changed or went (any thread).
    void show(orvane::webview::ScreencastPopup popup);
    // Popup `id` closed, told ahead of its `show` (any thread): its window
    // leaves the screen now unless it holds the keys; `show` ends it.
    void going(std::uint32_t id);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ostrel::winsys
