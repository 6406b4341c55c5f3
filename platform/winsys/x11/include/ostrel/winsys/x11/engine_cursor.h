#pragma once
// The cursor a browser shows on its display (an OffscreenDisplay), followed
// for the person's display: the browser sets the cursor of the window its
// pointer is over as the page asks (a hand over a link, an I-beam over text),
// and each change of the display's cursor (XFixes) is handed on, by name when
// its cursor has a known name, else as its picture.
//
// The browser draws the cursor of the page under the pointer of its display:
// the page's input comes through the engine's protocol, but the cursor
// changes only while the display's pointer lies over that page's window.
// point_at puts it there (the window raised above the other browser windows,
// never above a popup) whenever it is not over that window already.
//
// Threads: one thread ("x11-cursor") on a connection of its own to the
// display; `changed` runs there. point_at may be called from any thread and
// never waits for the server.
#include <ostrel/winsys/types.h>
#include <ostrel/winsys/window_system.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::winsys::x11 {

class EngineCursor {
public:
    struct Options {
        std::string display;              // ":N"
        std::filesystem::path authority;  // its Xauthority file
        // The display's cursor: one of ours (image null), or Image with its picture.
        std::function<void(CursorId, std::shared_ptr<const CursorImage>)> changed;
    };
    // Errors: InvalidArgument without `changed`; DisplayUnavailable when the
    // display cannot be opened with that authority or lacks XFixes.
    static std::expected<std::unique_ptr<EngineCursor>, Error> start(Options options);
    ~EngineCursor();  // ends the thread; `changed` is not called after it returns
    EngineCursor(const EngineCursor&) = delete;
    EngineCursor& operator=(const EngineCursor&) = delete;

    // The person's pointer is over the page of the top-level window at
    // `origin` (its x, y on the display's screen), at `point` of that window.
    // Moves that come faster than the thread takes them count as the last.
    // True when the last look found the window at `origin`: the display's
    // pointer then brings the move to that window, as the thread puts it there.
    bool point_at(Point origin, Point point);

    // How many times the display's pointer was put over a window (tests).
    std::uint64_t placements() const;

    struct Impl;

private:
    explicit EngineCursor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Our cursor for a cursor name of the X cursor themes and font ("hand2",
// "pointer", "xterm", "text", "left_ptr", "col-resize", ...); none for a name
// we have no cursor for.
std::optional<CursorId> cursor_for_name(std::string_view name);

}  // namespace ostrel::winsys::x11
