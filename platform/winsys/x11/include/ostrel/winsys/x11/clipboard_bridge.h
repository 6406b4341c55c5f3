#pragma once
// The clipboard (CLIPBOARD) and the primary selection (PRIMARY) between the
// display a browser draws on (an OffscreenDisplay, which nobody sees) and the
// person's display, both ways: what a client of one display copies or
// selects is offered on the other, so a page's copy reaches other programs
// and their copies reach the page's paste (Ctrl+V, and the middle button for
// PRIMARY).
//
// Each display's selection owners are followed (XFixes) on connections of
// the bridge's own. When a client other than the bridge takes a selection on
// one display, its data is fetched at once: its text (UTF8_STRING, else
// text/plain;charset=utf-8, else STRING), text/html and image/png where it
// offers them, each at most kClipboardReadCap bytes and waited for at most
// kClipboardReadWait (clipboard.h); a larger or late one is left out. The
// bridge then owns the selection on the other display with what it got (even
// nothing, so an older copy is not pasted there) and serves it as
// ClipboardSelection does (text as UTF8_STRING, text/plain;charset=utf-8,
// TEXT and STRING). Fetched at once rather than when someone pastes, a copy
// stays pasteable when its owner quits or the browser restarts, and a paste
// never waits on two displays in a row.
//
// The last copy wins wherever it was made: a newer owner on either display
// abandons a fetch under way, and the bridge owns the other display's
// selection as of the server time at which it saw the copy, so a client that
// took it there since keeps it. The bridge's own offers are never brought
// back. The window system's own clipboard (the presenter's) is a client of
// the person's display like any other.
//
// Threads: one thread ("winsys-clip") waits on both connections; nothing here
// waits for another program, and no other thread waits for it.
#include <ostrel/winsys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::winsys::x11 {

class ClipboardBridge {
public:
    struct Options {
        std::string browser_display;  // ":N"
        // Its Xauthority file (MIT-MAGIC-COOKIE-1); empty: the server takes anyone.
        std::filesystem::path browser_authority;
        std::string person_display;  // empty: $DISPLAY
    };

    // Connects to both displays and starts the thread. The person's display's
    // current CLIPBOARD and PRIMARY are brought to the browser's display at
    // once. Errors: DisplayUnavailable when either display cannot be opened
    // (or its cookie read) or lacks XFixes.
    static std::expected<std::unique_ptr<ClipboardBridge>, Error> start(const Options& options);
    // Ends the thread and both connections: what it offered goes with them.
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    struct State;

private:
    explicit ClipboardBridge(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::winsys::x11
