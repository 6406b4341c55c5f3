#pragma once
// One atom of the display by name (a round trip); None when the server refused.
// The atoms of drag and drop, and the answer to a selection request.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ostrel::winsys::x11::detail {

inline xcb_atom_t intern_atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// XDND's messages and the names both of its ends use.
struct XdndAtoms {
    explicit XdndAtoms(xcb_connection_t* c)
        : aware(intern_atom(c, "XdndAware")), enter(intern_atom(c, "XdndEnter")),
          position(intern_atom(c, "XdndPosition")), status(intern_atom(c, "XdndStatus")),
          leave(intern_atom(c, "XdndLeave")), drop(intern_atom(c, "XdndDrop")), finished(intern_atom(c, "XdndFinished")),
          selection(intern_atom(c, "XdndSelection")), type_list(intern_atom(c, "XdndTypeList")),
          action_copy(intern_atom(c, "XdndActionCopy")), uri_list(intern_atom(c, "text/uri-list")),
          text_utf8(intern_atom(c, "text/plain;charset=utf-8")), utf8_string(intern_atom(c, "UTF8_STRING")) {}
    xcb_atom_t aware, enter, position, status, leave, drop, finished, selection, type_list, action_copy;
    xcb_atom_t uri_list, text_utf8, utf8_string;
};

// Tells the requestor of a selection that its data is in `property`, or
// (None) that there is none.
inline void notify_requestor(xcb_connection_t* c, const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

}  // namespace ostrel::winsys::x11::detail
