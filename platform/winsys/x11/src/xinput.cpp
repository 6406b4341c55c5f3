/*
 * Turns XInput 2 touch and pen events into PointerInput values. Setup runs in order:
 * query_xi_devices finds the extension opcode and the pressure-sensitive pens, then
 * select_xi_events asks for their events on a window. After that, translate_xi_event converts each
 * generic event using the same XiDevices, whose zero opcode switches both later steps off. Events
 * it does not handle come back as nullopt.
 */
#include "xinput.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ostrel::winsys::x11::detail {

namespace {

// The fraction is unsigned and always adds upward, so integral -1 with frac 2147483648 is -0.5.
double fp3232(const xcb_input_fp3232_t& v) { return double(v.integral) + double(v.frac) / 4294967296.0; }
// Floor keeps rounding in one direction across zero: -32768 is -0.5 and becomes -1, where a plain
// cast would give 0.
std::int32_t fp1616(xcb_input_fp1616_t v) { return std::int32_t(std::floor(double(v) / 65536.0)); }

// Blocks for a server round trip. The reply's name is not null-terminated, hence the explicit
// length; a failed request yields an empty string.
std::string atom_name(xcb_connection_t* conn, xcb_atom_t atom) {
    auto* r = xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, atom), nullptr);
    if (!r) return {};
    std::string name(xcb_get_atom_name_name(r), std::size_t(xcb_get_atom_name_name_length(r)));
    std::free(r);
    return name;
}

// The value of one axis in an event, when the event carries it.
std::optional<double> axis_value(const xcb_input_button_press_event_t* e, std::uint16_t axis) {
    // Values are packed: only axes whose mask bit is set have an entry, in axis order. The index
    // is therefore the number of set bits below the axis. With mask 0b1101, axis 3 has two lower
    // bits set and reads entry 2.
    const std::uint32_t* mask = xcb_input_button_press_valuator_mask(e);
    if (axis / 32 >= e->valuators_len || !(mask[axis / 32] & (1u << (axis % 32)))) return std::nullopt;
    std::size_t index = 0;
    for (std::uint16_t word = 0; word < axis / 32; ++word) index += std::size_t(std::popcount(mask[word]));
    index += std::size_t(std::popcount(mask[axis / 32] & ((1u << (axis % 32)) - 1)));
    if (index >= std::size_t(xcb_input_button_press_axisvalues_length(e))) return std::nullopt;
    return fp3232(xcb_input_button_press_axisvalues(e)[index]);
}

}  // namespace

XiDevices query_xi_devices(xcb_connection_t* conn) {
    XiDevices out;
    // This data belongs to the connection's cache and must not be freed, unlike the replies below.
    const auto* ext = xcb_get_extension_data(conn, &xcb_input_id);
    if (!ext || !ext->present) return out;
    // The server needs the client's version announced before other XI2 requests; touch events
    // exist from 2.2 on.
    auto* version = xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr);
    const bool touch = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!touch) return out;
    // Set before the device query, so touch still works with an empty pen list if that query
    // fails.
    out.opcode = ext->major_opcode;
    auto* devices = xcb_input_xi_query_device_reply(conn, xcb_input_xi_query_device(conn, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!devices) return out;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem; xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) continue;
        std::optional<PenDevice> pen;
        bool touch_class = false;
        for (auto c = xcb_input_xi_device_info_classes_iterator(it.data); c.rem; xcb_input_device_class_next(&c)) {
            if (c.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_TOUCH) touch_class = true;
            if (c.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
            const auto* v = reinterpret_cast<const xcb_input_valuator_class_t*>(c.data);
            if (atom_name(conn, v->label) == "Abs Pressure")
                pen = PenDevice{it.data->deviceid, v->number, fp3232(v->min), fp3232(v->max)};
        }
        // A device that also reports a touch class is not listed as a pen, so its pointer events
        // are not selected here.
        if (pen && !touch_class) out.pens.push_back(*pen);
    }
    std::free(devices);
    return out;
}

void select_xi_events(xcb_connection_t* conn, xcb_window_t window, const XiDevices& devices) {
    if (!devices.opcode) return;
    // Matches the request's wire layout: each header is followed directly by its mask words, and
    // mask_len is 1 for the single word.
    struct Mask {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    };
    std::vector<Mask> masks;
    // The protocol requires the three touch events to be selected together.
    masks.push_back({{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                     XCB_INPUT_XI_EVENT_MASK_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_TOUCH_UPDATE |
                         XCB_INPUT_XI_EVENT_MASK_TOUCH_END});
    // Only the pens themselves: the master devices' pointer events stay core events.
    for (const auto& pen : devices.pens)
        masks.push_back({{pen.id, 1},
                         XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS |
                             XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE});
    xcb_input_xi_select_events(conn, window, std::uint16_t(masks.size()),
                               reinterpret_cast<const xcb_input_event_mask_t*>(masks.data()));
}

std::optional<PointerInput> translate_xi_event(const xcb_ge_generic_event_t* ge, const XiDevices& devices) {
    if (!devices.opcode || ge->extension != devices.opcode) return std::nullopt;
    // Touch and pointer events share one layout.
    const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(ge);
    PointerInput in;
    in.screen = {fp1616(e->root_x), fp1616(e->root_y)};
    switch (ge->event_type) {
    case XCB_INPUT_TOUCH_BEGIN:
    case XCB_INPUT_TOUCH_UPDATE:
    case XCB_INPUT_TOUCH_END:
        in.type = PointerType::Touch;
        in.kind = ge->event_type == XCB_INPUT_TOUCH_BEGIN  ? PointerInput::Kind::Down
                  : ge->event_type == XCB_INPUT_TOUCH_END ? PointerInput::Kind::Up
                                                          : PointerInput::Kind::Move;
        in.button = PointerButton::Left;
        // For touch events detail is the touch sequence id; for button events it is the button
        // number.
        in.pointer_id = e->detail;
        in.pressure = in.kind == PointerInput::Kind::Up ? 0 : 1;
        return in;
    case XCB_INPUT_MOTION:
    case XCB_INPUT_BUTTON_PRESS:
    case XCB_INPUT_BUTTON_RELEASE: {
        // sourceid names the physical device, which is what the pen list stores.
        const auto pen = std::ranges::find(devices.pens, e->sourceid, &PenDevice::id);
        if (pen == devices.pens.end()) return std::nullopt;
        if (ge->event_type != XCB_INPUT_MOTION && e->detail != 1) return std::nullopt;  // barrel buttons
        in.type = PointerType::Pen;
        in.kind = ge->event_type == XCB_INPUT_BUTTON_PRESS     ? PointerInput::Kind::Down
                  : ge->event_type == XCB_INPUT_BUTTON_RELEASE ? PointerInput::Kind::Up
                                                               : PointerInput::Kind::Move;
        in.button = in.kind == PointerInput::Kind::Move ? PointerButton::None : PointerButton::Left;
        in.pointer_id = pen_pointer_id(pen->id);
        // Motion may omit an unchanged axis, leaving in.pressure at its initial value. With range
        // 0 to 2048, a reading of 512 gives 0.25; the range check prevents division by zero.
        if (auto v = axis_value(e, pen->pressure_axis); v && pen->max > pen->min)
            in.pressure = std::clamp((*v - pen->min) / (pen->max - pen->min), 0.0, 1.0);
        return in;
    }
    default: return std::nullopt;
    }
}

}  // namespace ostrel::winsys::x11::detail
