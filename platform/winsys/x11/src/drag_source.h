#pragma once
// A drag out of one of our X windows to whichever window takes drops under
// the pointer, of any client, ours included (XDND, version 5, as the source).
// It goes while the button that began it is held: the pointer is grabbed for
// our window, each move is told to the window under it that is XdndAware
// (found from the root down; a window naming a proxy is spoken to through
// it), and at the release the drop goes there if that window accepted it,
// else the drag ends with a leave. Escape ends it with a leave and no drop
// (the release that follows is still ours).
// The data is served from XdndSelection in the types it was given in
// (text/plain also as UTF-8 strings). A target that stops answering ends the
// drag. While it goes, a small label of what is dragged (its text, or the
// link) follows the pointer, beside it so that it is never the window under
// it.
//
// Everything runs on the presenter's thread, which feeds it the connection's
// events.
#include <ostrel/winsys/window_system.h>

#include "atoms.h"

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::winsys::x11::detail {

class DragSource {
public:
    // How a drag ended, in the bits of DragData::operations.
    static constexpr std::uint32_t kEffectNone = 0, kEffectCopy = 1, kEffectLink = 2, kEffectMove = 16;

    // `ours` tells our own X windows, whose drop comes to us as from another
    // program.
    DragSource(xcb_connection_t* conn, xcb_window_t root, std::function<bool(xcb_window_t)> ours);
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // Begins a drag of `data` from our window `from`; `done` hears once the
    // effect the target accepted the drop with (none when it was not dropped):
    // at the release, before the release is handed on, unless the target is a
    // window of ours, whose drop is told once it is taken. It ends at once
    // (none) when no button is held, the pointer cannot be grabbed or nothing
    // in `data` can be offered; a drag under way ends first.
    void start(xcb_window_t from, const DragData& data, std::function<void(std::uint32_t effect)> done);
    // True when the event was the drag's own and is used up (Escape while a
    // drag goes, its press and release); pointer motion and the release are
    // watched and left to the caller as well.
    bool handle(const xcb_generic_event_t* event);
    // Ends a drag whose target went quiet.
    void expire(std::chrono::steady_clock::time_point now);
    // When expire next has something to end: none while no drag waits on a target.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() const;
    // Ends the drag under way (the presenter stops).
    void stop();

private:
    // The window under the pointer that takes drops, and the one its
    // messages go to (itself, or the proxy it names).
    struct Target {
        xcb_window_t window = XCB_NONE;
        xcb_window_t proxy = XCB_NONE;
        std::uint32_t version = 0;
    };
    struct Drag {
        xcb_window_t from = 0;
        std::vector<std::pair<xcb_atom_t, std::string>> offered;  // type, bytes
        std::function<void(std::uint32_t)> done;
        std::uint32_t operations = kEffectCopy;  // what the source allows
        xcb_atom_t action = XCB_ATOM_NONE;      // the one asked for at each position
        std::vector<xcb_keycode_t> escape;      // the keys that cancel
        xcb_window_t target = 0;       // the XdndAware window under the pointer
        xcb_window_t proxy = 0;        // where its messages go
        std::uint32_t version = 0;     // the one spoken with it
        bool waiting_status = false;   // a position was sent and not answered
        bool accepted = false;         // the last status took the drop
        std::uint32_t effect = kEffectNone;  // the action that status took it with
        std::optional<std::pair<std::int16_t, std::int16_t>> unsent;  // a move while waiting
        bool released = false;
        // Escape ended it: nothing is offered any more, but the pointer stays
        // ours until the release, which goes on to our window as ever.
        bool cancelled = false;
        bool dropped = false;  // the drop was sent: waiting for XdndFinished
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        std::chrono::steady_clock::time_point deadline{};
        xcb_window_t image = XCB_NONE;  // the label under the pointer
        std::string label;
        std::uint16_t image_width = 0, image_height = 0;
    };

    void motion(std::int16_t x, std::int16_t y, xcb_timestamp_t time);
    bool key(const xcb_key_press_event_t& ev, bool press);
    void release(xcb_timestamp_t time);
    void status(const xcb_client_message_event_t& ev);
    void finished(const xcb_client_message_event_t& ev);
    void serve(const xcb_selection_request_event_t& ev);
    Target target_at(std::int16_t x, std::int16_t y);
    std::optional<Target> drop_site(xcb_window_t w);
    std::uint32_t effect_of(xcb_atom_t action) const;
    std::vector<xcb_keycode_t> escape_keys();
    void send_position(std::int16_t x, std::int16_t y);
    void send(xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4);
    void leave();
    void drop_now();
    void show_image(const DragData& data, std::int16_t x, std::int16_t y);
    void paint_image();
    void hide_image();
    void tell(std::uint32_t effect);
    void end(std::uint32_t effect);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    std::function<bool(xcb_window_t)> ours_;
    XdndAtoms atoms_;
    xcb_atom_t targets_ = 0, text_plain_ = 0, text_html_ = 0, proxy_ = 0, action_move_ = 0, action_link_ = 0;
    std::optional<Drag> drag_;
    // Escape ended a drag while down: its release is ours too.
    xcb_keycode_t escape_down_ = 0;
};

}  // namespace ostrel::winsys::x11::detail
