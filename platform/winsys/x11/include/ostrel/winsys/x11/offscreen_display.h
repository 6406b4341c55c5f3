#pragma once
// An X server of our own that nothing shows: a browser draws its windows on
// it, and we read each window's pixels whenever it is drawn.
//
// The server is Xvfb, below a keeper (ostrel::pal::ChildProcess): it ends with
// the host however the host ends. It takes only clients with its cookie, a
// fresh 16-byte MIT-MAGIC-COOKIE-1 written to an Xauthority file of our own
// (0600), so other local users cannot use the display. Give a client
// DISPLAY=name() and XAUTHORITY=authority().
//
// Every top-level window keeps its own pixels (Composite, manual redirect):
// windows may overlap, be larger than the screen or lie partly outside it,
// and each is still read whole. Nothing paints the screen itself. There is no
// window manager: windows stay where their client puts them.
//
// A watch follows the top-level window whose origin (its x, y on the screen)
// is the watch's origin; a window that is not mapped, is override-redirect
// (menus, tooltips) or is input-only is never matched. When several match,
// the one mapped last is taken. When the window leaves the origin, is
// unmapped or destroyed, the watch lets it go and waits for the next window
// there. Each time the window is drawn (Damage), the pixels of the watch's
// area are read through MIT-SHM and handed to its sink; the first picture
// comes as soon as the window is found, and another after set_area or a
// resize. Drawing that comes while a picture is being read gives one more
// read: the last picture handed over shows the window's latest drawing.
//
// Threads: one thread per display ("x11-offscreen") waits for the server and
// calls the sinks; every call here may come from any thread. A sink must not
// wait for a thread that may be dropping its watch, nor drop the display.
#include <ostrel/winsys/types.h>
#include <ostrel/winsys/x11/display_server.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys::x11 {

class OffscreenDisplay {
public:
    struct Options {
        // The screen; windows may be larger or lie partly outside it.
        std::int32_t width = kDefaultScreenWidth, height = kDefaultScreenHeight;
        // The cookie file is written here (0600); the folder is made 0700 when missing.
        std::filesystem::path authority_folder;
    };

    // Starts the server and its watch thread. Errors: InvalidArgument for a
    // screen side outside 1..kMaxSurfaceExtent or no authority folder;
    // DisplayUnavailable when the folder or the cookie file cannot be made, there
    // is no Xvfb, it did not start within 30 s, refused us, or lacks Composite,
    // Damage or MIT-SHM.
    static std::expected<std::shared_ptr<OffscreenDisplay>, Error> start(Options options);
    // Ends the watch thread, then the server (it is asked to end, and killed
    // after 2 s), and removes the cookie file. Watches still held stay
    // harmless: they are never called again.
    ~OffscreenDisplay();
    OffscreenDisplay(const OffscreenDisplay&) = delete;
    OffscreenDisplay& operator=(const OffscreenDisplay&) = delete;

    // ":N", for the browser's DISPLAY.
    const std::string& name() const;
    // False once the server has gone (our connection to it broke): a client
    // started then finds no display. Any thread.
    bool alive() const;
    // The Xauthority file for the browser's XAUTHORITY: one entry for any host
    // (FamilyWild) and this display's number.
    const std::filesystem::path& authority() const;

    struct Frame {
        std::int32_t width = 0, height = 0;
        std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB words, row-major
        // Where the picture's top-left lies in the window: the area's top-left
        // unless the window cut it.
        Point offset;
        // The part read anew since the picture handed on before it, in this
        // picture; none when all of it is new (the first, or a new size).
        std::optional<Rect> changed = {};
    };

    class Watch {
    public:
        virtual ~Watch() = default;
        // The part of the window to read from now on (window coordinates); the
        // next picture comes at once.
        virtual void set_area(Rect area) = 0;
    };

    // Watches the top-level window at `origin` (see above). Each picture holds
    // its pixels inside `area` (window coordinates), cut to the window and to
    // kMaxSurfaceExtent a side; it may be empty (0 x 0) when nothing of the
    // area lies on the window. `sink` runs on the display's thread. Dropping
    // the Watch stops it; no sink call starts after its destructor returns,
    // and one running on another thread has returned (dropping it within its
    // own sink is allowed).
    std::unique_ptr<Watch> watch(Point origin, Rect area, std::function<void(Frame)> sink);

    // A window the browser shows above its own windows: a select list, a
    // menu, a tooltip, a picker (an override-redirect window larger than a
    // pixel).
    struct Popup {
        std::uint32_t window = 0;  // its id on the display
        Rect rect;                 // where it lies on the display's screen
        bool shown = false;        // false: it was unmapped or destroyed
        Frame frame;               // the whole window, when shown
        std::string title;         // its name, for a window of watch_windows
    };
    // Every popup while the watch is held: one call when it is first drawn,
    // one for each later drawing, move or resize, and one (shown false) when
    // it goes. `sink` runs on the display's thread, as a watch's does; set_area
    // does nothing for it.
    std::unique_ptr<Watch> watch_popups(std::function<void(Popup)> sink);
    // The same for the ordinary top-level windows (not override-redirect, not
    // input-only, larger than a pixel) that `wanted` takes by where they lie
    // on the screen: a browser's windows other than those a watch follows
    // (its developer tools). `wanted` runs on the display's thread when the
    // window is shown or moved; one that moves where it is not wanted goes
    // (shown false), and comes again when it moves back.
    std::unique_ptr<Watch> watch_windows(std::function<bool(Rect)> wanted, std::function<void(Popup)> sink);
    // What a person does to such a window through its window manager: it is
    // given a new size, or asked to close (WM_DELETE_WINDOW, which its client
    // may refuse). Any thread; never waits for the server.
    void resize_window(std::uint32_t window, Size size);
    void close_window(std::uint32_t window);

    // Input as a person's on the display (XTest), for the popups, which take
    // only a pointer and keys of the display's own: the pointer moves to
    // `screen` and, unless `button` is 0, that button (1 left, 2 middle, 3
    // right) is pressed or released there; a key by its keysym is pressed or
    // released (none when the keyboard has no key for it). Any thread; never
    // waits for the server.
    void send_pointer(Point screen, int button, bool press);
    void send_key(std::uint32_t keysym, bool press);
    // A key pressed and released with Control, Shift or Alt held, as a
    // shortcut of the focused window. The modifiers are locked for it where
    // the server has XKB, so the window sees them in the key's state with no
    // key of their own: a page given the person's modifiers already has them
    // once. Elsewhere they are pressed as keys. Any thread; never waits.
    void send_shortcut(std::uint32_t keysym, bool ctrl, bool shift, bool alt);
    // Gives the display's keyboard to the shown top-level window placed at
    // `origin`, as a person's click on it would; false when none is there.
    // Any thread; waits for the server's answers.
    bool focus_window_at(Point origin);
    // A button (1 left, 2 middle, 3 right) pressed or released at `point` of
    // the shown top-level window placed at `origin`, as a person's there: for
    // a press the window is put above the other top-level windows (below
    // every popup) and the pointer moved there first; a release goes where
    // its press went. False when there is no such window or no XTest. Any
    // thread; a press waits for the server's answers.
    bool button_in_window(Point origin, Point point, int button, bool press);
    // Puts the window above the others and gives it the keyboard, as a
    // person's click on it would; the pointer sent next then reaches it.
    // Any thread; waits for the server's answer.
    void activate_window(std::uint32_t window);
    // Puts the window below the others, so that the pointer sent over a
    // window it covers reaches that one. Any thread; never waits.
    void lower_window(std::uint32_t window);

private:
    struct State;
    explicit OffscreenDisplay(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::winsys::x11
