#pragma once
// Our top-level X windows as drop sites for drags from other X clients
// (XDND, version 5): a drag over a window goes to the content layer under the
// pointer when its source takes drops, else to the drop target registered for
// the window under the pointer or its nearest ancestor, on that window's
// thread. The dropped data is fetched once, at the drop, as text/uri-list
// (local file paths only) or UTF-8 text, capped in size and time.
//
// Everything runs on the presenter's thread, which feeds it the connection's
// events.
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include "atoms.h"

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys::x11::detail {

class DropSite {
public:
    DropSite(xcb_connection_t* conn, std::string this_host);
    DropSite(const DropSite&) = delete;
    DropSite& operator=(const DropSite&) = delete;

    // Marks a new top-level X window as taking drops.
    void make_aware(xcb_window_t window);
    // True when the event was part of a drag; `top_level` names the window
    // system's window of one of our X windows (Null for others).
    bool handle(const xcb_generic_event_t* event, const std::function<Hwnd(xcb_window_t)>& top_level);
    // Ends a drag whose source went quiet, or whose data did not come in time.
    void expire(std::chrono::steady_clock::time_point now);
    // When expire next has something to end: none while no drag is under way.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() const;
    // Ends the drag under way (the presenter stops).
    void stop();

private:
    struct Drag {
        xcb_window_t source = 0;
        xcb_window_t site = 0;  // our X window it is over
        Hwnd site_window = Hwnd::Null;  // and its window
        std::vector<xcb_atom_t> types;
        Hwnd target_window = Hwnd::Null;  // the window whose drop target has it
        std::shared_ptr<DropTarget> target;
        std::shared_ptr<ContentSource> content;  // the content layer the target stands for, if one
        Point last;
        std::chrono::steady_clock::time_point quiet_since;
        bool fetching = false;  // the drop's data was asked for
        xcb_atom_t fetched_type = 0;
        std::chrono::steady_clock::time_point fetch_deadline;
    };

    void enter(const xcb_client_message_event_t& ev);
    void position(const xcb_client_message_event_t& ev);
    void drop(const xcb_client_message_event_t& ev);
    void data_arrived(const xcb_selection_notify_event_t& ev);
    xcb_atom_t wanted_type() const;
    void tell_source(xcb_atom_t type, std::uint32_t flags, xcb_atom_t action, int action_at);
    void status(bool accept);
    void finished(bool accepted);
    void leave_target();
    void end(bool tell_source);

    xcb_connection_t* conn_;
    std::string host_;
    XdndAtoms atoms_;
    xcb_atom_t property_ = 0;
    std::optional<Drag> drag_;
};

}  // namespace ostrel::winsys::x11::detail
