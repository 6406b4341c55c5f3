#pragma once
// A display of the host's own that nothing shows, where a browser draws its
// windows: the engine runs its browser there (not headless) and takes a web
// view's live frames from the pixels of the view's window each time the
// browser draws it, instead of from the browser's encoded screencast. The host
// makes one (an X server of its own) and gives it to the engine; without one
// the browser runs headless.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::webview {

struct DisplayArea {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DisplayArea&) const = default;
};

// A picture of a window's area: 0xFFRRGGBB words, row-major. `changed`: the
// part drawn since the picture before it of the same watch, in this picture;
// none when all of it may be new.
struct DisplayFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
    std::optional<DisplayArea> changed = {};
};

// Pictures of one window while it lives; dropping it stops them (no sink call
// starts after the destructor returns).
class DisplayWatch {
public:
    virtual ~DisplayWatch() = default;
    virtual void set_area(DisplayArea area) = 0;
};

// A window the browser shows above a page's (a select list, a menu, a
// tooltip, a picker), as the display has it.
struct DisplayPopup {
    std::uint32_t id = 0;    // the display's name for it, while it lives
    DisplayArea rect;        // on the display's screen
    bool shown = false;      // false: it went
    DisplayFrame frame;      // its whole picture, when shown
};

class BrowserDisplay {
public:
    virtual ~BrowserDisplay() = default;
    // The browser's DISPLAY and XAUTHORITY.
    virtual std::string name() const = 0;
    virtual std::filesystem::path authority() const = 0;
    // False once the display has gone: a browser started then runs headless.
    virtual bool alive() const = 0;
    // The top-level window placed at (left, top) of the display, once it is
    // there: each time it is drawn, its pixels in `area` (window coordinates)
    // go to `sink`, on the display's own thread; the first picture once found.
    virtual std::unique_ptr<DisplayWatch> watch(std::int32_t left, std::int32_t top, DisplayArea area,
                                                std::function<void(DisplayFrame)> sink) = 0;
    // The person's pointer moved over the page of the window placed at
    // (left, top), to (x, y) of that window: the display's own pointer is put
    // over that window, for the browser draws the cursor of the page under it
    // (the host shows that cursor over the page). Any thread; never waits.
    // True when the display's pointer brings the move to the page: the window
    // was found at (left, top) when last looked for.
    virtual bool point_at(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y) {
        (void)left, (void)top, (void)x, (void)y;
        return false;
    }
    // Every popup the browsers show, while the watch is held: when it is
    // drawn, moved or resized, and when it goes; on the display's own thread.
    // None where the display cannot tell them.
    virtual std::unique_ptr<DisplayWatch> watch_popups(std::function<void(DisplayPopup)> sink) {
        (void)sink;
        return nullptr;
    }
    // The browser's windows that are no page's (its developer tools, which
    // open in a window of their own) are shown on the person's display, each
    // as a window of its own there that takes the person's pointer, keys,
    // size and close back to it, from now on until the display goes.
    // `is_page` tells a page's window by where it lies on the display's
    // screen; it runs on the display's own thread. Nothing where the display
    // cannot show them.
    virtual void show_other_windows(std::function<bool(DisplayArea)> is_page) { (void)is_page; }
    // A person's input on the display, which a popup takes only from there:
    // the pointer at (x, y) of the screen, a button (1 left, 2 middle, 3
    // right; 0 none) pressed or released; a key by its X keysym. Any thread.
    virtual void send_pointer(std::int32_t x, std::int32_t y, int button, bool press) {
        (void)x, (void)y, (void)button, (void)press;
    }
    virtual void send_key(std::uint32_t keysym, bool press) { (void)keysym, (void)press; }
    // A key with its modifiers pressed and released in the window placed at
    // (left, top), which takes the display's keyboard first: the keys the
    // browser's window acts on itself reach it only so. `vk` is the window
    // system's key. False when there is no such window or key. Any thread.
    virtual bool press_in_window(std::int32_t left, std::int32_t top, std::uint32_t vk, bool ctrl, bool shift,
                                 bool alt) {
        (void)left, (void)top, (void)vk, (void)ctrl, (void)shift, (void)alt;
        return false;
    }
    // A button (1 left, 2 middle, 3 right) pressed or released at (x, y) of
    // the window placed at (left, top), as a person's there: the browser
    // answers input of its display sooner than the same input sent through
    // its protocol. A release goes where its press went. False when there is
    // no such window (nothing was sent). Any thread; a press waits for the
    // display's answers.
    virtual bool button_in_window(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y, int button,
                                  bool press) {
        (void)left, (void)top, (void)x, (void)y, (void)button, (void)press;
        return false;
    }
};

}  // namespace orvane::webview
