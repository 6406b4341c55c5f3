#pragma once
// Touch and pen input through XInput 2.2: the presenter asks for touch events
// from every master device and for pointer events from each pen, and this
// turns those events into the window system's touch and pen pointers.
//
// A pen is a slave pointer with a pressure axis and no touch class; its
// events also reach us as core pointer events at the same server time, which
// the presenter drops (pen_time) so the pen is not a mouse as well.
#include <ostrel/winsys/window_system.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::winsys::x11::detail {

struct PenDevice {
    std::uint16_t id = 0;
    std::uint16_t pressure_axis = 0;
    double min = 0, max = 1;
};

struct XiDevices {
    std::uint8_t opcode = 0;  // the extension's major opcode; 0 without XInput 2.2
    std::vector<PenDevice> pens;
};

// XInput 2.2 and the pens of the display; no opcode when the server lacks it.
XiDevices query_xi_devices(xcb_connection_t* conn);
// Asks for the touch and pen events of a top-level window.
void select_xi_events(xcb_connection_t* conn, xcb_window_t window, const XiDevices& devices);

// An XInput 2 event as window-system input: touch begin, update and end as
// touch Down, Move and Up (the touch id as pointer id, root coordinates as
// the screen point); motion and tip press and release of a pen as pen input
// with its pressure (0 to 1). None for everything else.
std::optional<PointerInput> translate_xi_event(const xcb_ge_generic_event_t* event, const XiDevices& devices);

// The pointer id of a pen's input.
constexpr std::uint32_t pen_pointer_id(std::uint16_t device) { return 0x8000u | (device & 0xFFu); }

}  // namespace ostrel::winsys::x11::detail
