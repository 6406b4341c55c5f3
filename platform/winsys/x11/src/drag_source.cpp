#include "drag_source.h"

#include <cairo-xcb.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace ostrel::winsys::x11::detail {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kXdndVersion = 5;
// The oldest version whose messages we send as they are.
constexpr std::uint32_t kOldestXdndVersion = 3;
// A target must answer a position within this, and confirm a drop within this.
constexpr auto kStatusWait = 2s;
constexpr auto kFinishWait = 10s;
// Windows nested deeper than this under the root are not searched for a target.
constexpr int kMaxTargetDepth = 32;
constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;
// The drag's label: this far right of and below the pointer, at most this
// many characters of what is dragged, at most this wide.
constexpr std::int16_t kImageOffset = 16;
constexpr std::size_t kLabelChars = 48;
constexpr double kLabelMaxWidth = 360, kLabelHeight = 24, kLabelFontSize = 13, kLabelPadding = 8;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::uint32_t packed(std::int16_t x, std::int16_t y) {
    return (std::uint32_t(std::uint16_t(x)) << 16) | std::uint16_t(y);
}

// What the label says of the drag: its text, else its first link, on one line
// and cut at a character's boundary.
std::string label_of(const DragData& data) {
    std::string_view text;
    for (const char* mime : {"text/plain", "text/uri-list"}) {
        const auto it = std::ranges::find_if(data.items, [&](const auto& item) { return item.first == mime; });
        if (it != data.items.end() && !it->second.empty()) {
            text = it->second;
            break;
        }
    }
    std::string label;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool starts_char = (c & 0xC0) != 0x80;
        if (starts_char && ++chars > kLabelChars) {
            label += "\u2026";
            break;
        }
        label += (c == '\n' || c == '\r' || c == '\t') ? ' ' : text[i];
    }
    return label;
}

xcb_visualtype_t* root_visual(xcb_connection_t* conn, xcb_window_t root) {
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(conn)); s.rem; xcb_screen_next(&s)) {
        if (s.data->root != root) continue;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == s.data->root_visual) return v.data;
    }
    return nullptr;
}

}  // namespace

DragSource::DragSource(xcb_connection_t* conn, xcb_window_t root, std::function<bool(xcb_window_t)> ours)
    : conn_(conn), root_(root), ours_(std::move(ours)), atoms_(conn), targets_(intern_atom(conn, "TARGETS")),
      text_plain_(intern_atom(conn, "text/plain")), text_html_(intern_atom(conn, "text/html")),
      proxy_(intern_atom(conn, "XdndProxy")), action_move_(intern_atom(conn, "XdndActionMove")),
      action_link_(intern_atom(conn, "XdndActionLink")) {}

void DragSource::start(xcb_window_t from, const DragData& data, std::function<void(std::uint32_t effect)> done) {
    if (drag_) end(kEffectNone);
    Drag d;
    d.from = from;
    d.done = std::move(done);
    // The action asked for is the first the source allows of copy, move and link.
    d.operations = data.operations;
    d.action = (data.operations & kEffectCopy)   ? atoms_.action_copy
               : (data.operations & kEffectMove) ? action_move_
               : (data.operations & kEffectLink) ? action_link_
                                                 : atoms_.action_copy;
    if (d.action == XCB_ATOM_NONE) d.action = atoms_.action_copy;
    for (const auto& [mime, bytes] : data.items) {
        if (mime == "text/uri-list") {
            d.offered.emplace_back(atoms_.uri_list, bytes);
        } else if (mime == "text/plain") {
            for (xcb_atom_t type : {atoms_.text_utf8, atoms_.utf8_string, text_plain_}) d.offered.emplace_back(type, bytes);
        } else if (mime == "text/html") {
            d.offered.emplace_back(text_html_, bytes);
        }
    }
    std::erase_if(d.offered, [](const auto& o) { return o.first == XCB_ATOM_NONE; });
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    // A drag that comes after the release has nothing to follow.
    if (d.offered.empty() || !pointer || !(pointer->mask & buttons)) {
        if (d.done) d.done(kEffectNone);
        return;
    }
    // The implicit grab of the press becomes ours: every move and the release
    // come to our window wherever the pointer is.
    Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        conn_,
        xcb_grab_pointer(conn_, 0, from, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
        if (d.done) d.done(kEffectNone);
        return;
    }
    // Escape cancels wherever the keyboard's focus is; without the keyboard
    // (another client holds it) it still does while our window has the focus.
    d.escape = escape_keys();
    std::free(xcb_grab_keyboard_reply(
        conn_, xcb_grab_keyboard(conn_, 1, from, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    std::vector<xcb_atom_t> types;
    for (const auto& [type, bytes] : d.offered) types.push_back(type);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, from, atoms_.type_list, XCB_ATOM_ATOM, 32, std::uint32_t(types.size()),
                        types.data());
    xcb_set_selection_owner(conn_, from, atoms_.selection, XCB_CURRENT_TIME);
    drag_ = std::move(d);
    show_image(data, pointer->root_x, pointer->root_y);
    motion(pointer->root_x, pointer->root_y, XCB_CURRENT_TIME);
}

void DragSource::show_image(const DragData& data, std::int16_t x, std::int16_t y) {
    drag_->label = label_of(data);
    if (drag_->label.empty()) return;
    // Measured on a scratch surface: the window is made at its size.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kLabelFontSize);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, drag_->label.c_str(), &extents);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    drag_->image_width = std::uint16_t(std::clamp(extents.x_advance + 2 * kLabelPadding, 16.0, kLabelMaxWidth));
    drag_->image_height = std::uint16_t(kLabelHeight);

    const xcb_window_t w = xcb_generate_id(conn_);
    // Light grey with a dark edge, as a neutral label.
    const std::uint32_t values[] = {0xF0F0F0, 0x808080, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, std::int16_t(x + kImageOffset), std::int16_t(y + kImageOffset),
                      drag_->image_width, drag_->image_height, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    drag_->image = w;
    xcb_map_window(conn_, w);
}

void DragSource::hide_image() {
    if (drag_->image != XCB_NONE) xcb_destroy_window(conn_, std::exchange(drag_->image, XCB_NONE));
}

void DragSource::paint_image() {
    xcb_visualtype_t* visual = root_visual(conn_, root_);
    if (!visual) return;
    cairo_surface_t* surface = cairo_xcb_surface_create(conn_, drag_->image, visual, drag_->image_width, drag_->image_height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kLabelFontSize);
    cairo_move_to(cr, kLabelPadding, kLabelHeight / 2 + kLabelFontSize / 3);
    cairo_show_text(cr, drag_->label.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

bool DragSource::handle(const xcb_generic_event_t* e) {
    const auto type = e->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
        const auto* ev = reinterpret_cast<const xcb_selection_request_event_t*>(e);
        if (ev->selection != atoms_.selection) return false;
        serve(*ev);
        return true;
    }
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
        return key(*reinterpret_cast<const xcb_key_press_event_t*>(e), type == XCB_KEY_PRESS);
    if (!drag_) return false;
    switch (type) {
    case XCB_EXPOSE: {
        const auto* ev = reinterpret_cast<const xcb_expose_event_t*>(e);
        if (ev->window != drag_->image || drag_->image == XCB_NONE) return false;
        if (ev->count == 0) paint_image();
        return true;
    }
    case XCB_MOTION_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
        motion(ev->root_x, ev->root_y, ev->time);
        return false;
    }
    case XCB_BUTTON_RELEASE: {
        const auto* ev = reinterpret_cast<const xcb_button_release_event_t*>(e);
        if (ev->detail >= 1 && ev->detail <= 3) release(ev->time);
        return false;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* ev = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (ev->window != drag_->from) return false;
        if (ev->type == atoms_.status) status(*ev);
        else if (ev->type == atoms_.finished) finished(*ev);
        else return false;
        return true;
    }
    default:
        return false;
    }
}

std::vector<xcb_keycode_t> DragSource::escape_keys() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr));
    std::vector<xcb_keycode_t> keys;
    if (!map || map->keysyms_per_keycode == 0) return keys;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int i = 0; i < n; ++i)
        if (syms[i] == kEscapeKeysym) keys.push_back(xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode));
    return keys;
}

bool DragSource::key(const xcb_key_press_event_t& ev, bool press) {
    if (!press) {
        if (escape_down_ == 0 || ev.detail != escape_down_) return false;
        escape_down_ = 0;
        return true;
    }
    escape_down_ = 0;
    if (!drag_ || drag_->dropped || drag_->cancelled ||
        std::ranges::find(drag_->escape, ev.detail) == drag_->escape.end())
        return false;
    escape_down_ = ev.detail;
    leave();
    // The page's drag ends now; the release ends ours, so that it still
    // reaches the window that saw the press.
    drag_->cancelled = true;
    hide_image();
    xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    tell(kEffectNone);
    return true;
}

std::optional<DragSource::Target> DragSource::drop_site(xcb_window_t w) {
    // A window may name another that takes its drops; that one names itself,
    // else the name is a leftover of a client gone and is passed over.
    auto window_property = [&](xcb_window_t of) -> xcb_window_t {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, of, proxy_, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return XCB_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    };
    xcb_window_t to = w;
    if (const xcb_window_t proxy = window_property(w); proxy != XCB_NONE && window_property(proxy) == proxy) to = proxy;
    Reply<xcb_get_property_reply_t> aware(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, to, atoms_.aware, XCB_ATOM_ATOM, 0, 1), nullptr));
    if (!aware || aware->format != 32 || xcb_get_property_value_length(aware.get()) < 4) return std::nullopt;
    return Target{w, to, *static_cast<const std::uint32_t*>(xcb_get_property_value(aware.get()))};
}

DragSource::Target DragSource::target_at(std::int16_t x, std::int16_t y) {
    xcb_window_t w = root_;
    for (int depth = 0; depth < kMaxTargetDepth; ++depth) {
        Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, root_, w, x, y), nullptr));
        // Over the bare root, the root itself may take drops (a desktop's, through its proxy).
        if (!at || at->child == XCB_NONE) {
            if (w != root_) return {};
        } else {
            w = at->child;
        }
        if (auto site = drop_site(w)) return site->version >= kOldestXdndVersion ? *site : Target{};
        if (w == root_) return {};
    }
    return {};
}

void DragSource::motion(std::int16_t x, std::int16_t y, xcb_timestamp_t time) {
    if (drag_->released || drag_->cancelled) return;
    if (time != XCB_CURRENT_TIME) drag_->time = time;
    if (drag_->image != XCB_NONE) {
        const std::int32_t at[] = {x + kImageOffset, y + kImageOffset};
        xcb_configure_window(conn_, drag_->image, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             reinterpret_cast<const std::uint32_t*>(at));
    }
    const Target at = target_at(x, y);
    const xcb_window_t target = at.window;
    if (target != drag_->target || at.proxy != drag_->proxy) {
        leave();
        drag_->target = target;
        drag_->proxy = at.proxy;
        if (target == XCB_NONE) return;
        drag_->version = std::min(at.version, kXdndVersion);
        const auto& offered = drag_->offered;
        std::uint32_t first[3] = {};
        for (std::size_t i = 0; i < 3 && i < offered.size(); ++i) first[i] = offered[i].first;
        // Bit 0: more than three types, listed in XdndTypeList.
        send(atoms_.enter, (drag_->version << 24) | (offered.size() > 3 ? 1u : 0u), first[0], first[1], first[2]);
        send_position(x, y);
        return;
    }
    if (target == XCB_NONE) return;
    // One position at a time: the target answers each before it hears the next.
    if (drag_->waiting_status) drag_->unsent = std::pair{x, y};
    else send_position(x, y);
}

void DragSource::send_position(std::int16_t x, std::int16_t y) {
    send(atoms_.position, 0, packed(x, y), drag_->time, drag_->action);
    drag_->waiting_status = true;
    drag_->unsent.reset();
    drag_->deadline = std::chrono::steady_clock::now() + kStatusWait;
}

std::uint32_t DragSource::effect_of(xcb_atom_t action) const {
    auto of = [&](xcb_atom_t a) {
        return a == atoms_.action_copy ? kEffectCopy
               : a == action_move_     ? kEffectMove
               : a == action_link_     ? kEffectLink
                                       : kEffectNone;
    };
    // An action the source does not allow (or one of the target's own, such
    // as XdndActionPrivate) is taken as the one asked for.
    const std::uint32_t effect = of(action);
    return (effect & drag_->operations) != 0 ? effect : of(drag_->action);
}

void DragSource::status(const xcb_client_message_event_t& ev) {
    // A proxy may answer in its own name or in the target's.
    const xcb_window_t from = ev.data.data32[0];
    if ((from != drag_->target && from != drag_->proxy) || !drag_->waiting_status) return;
    drag_->waiting_status = false;
    drag_->accepted = (ev.data.data32[1] & 1) != 0;
    drag_->effect = drag_->accepted ? effect_of(ev.data.data32[4]) : kEffectNone;
    if (drag_->released) {
        if (drag_->accepted) return drop_now();
        leave();
        return end(kEffectNone);
    }
    if (drag_->unsent) send_position(drag_->unsent->first, drag_->unsent->second);
}

void DragSource::release(xcb_timestamp_t time) {
    if (drag_->released) return;
    drag_->released = true;
    drag_->time = time;
    // Escape means nothing once the button is up: the keys go where they did,
    // and the label goes while a drop is confirmed.
    xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    hide_image();
    if (drag_->target == XCB_NONE) return end(kEffectNone);
    if (drag_->waiting_status) return;  // the status decides
    if (drag_->accepted) return drop_now();
    leave();
    end(kEffectNone);
}

void DragSource::drop_now() {
    send(atoms_.drop, 0, drag_->time, 0, 0);
    drag_->dropped = true;
    drag_->deadline = std::chrono::steady_clock::now() + kFinishWait;
    // Another program's drop is its own affair from here: the source hears
    // of it before the release goes on, as a drag ends at the release.
    if (!ours_ || !ours_(drag_->target)) tell(drag_->effect);
}

void DragSource::tell(std::uint32_t effect) {
    if (auto done = std::exchange(drag_->done, nullptr)) done(effect);
}

void DragSource::finished(const xcb_client_message_event_t& ev) {
    const xcb_window_t from = ev.data.data32[0];
    if ((from != drag_->target && from != drag_->proxy) || !drag_->dropped) return;
    // Before version 5 a finish says nothing of whether the drop was taken,
    // nor with which action.
    if (drag_->version < 5) return end(drag_->effect);
    end((ev.data.data32[1] & 1) != 0 ? effect_of(ev.data.data32[2]) : kEffectNone);
}

void DragSource::serve(const xcb_selection_request_event_t& ev) {
    // An old requestor names no property: the target's name is used.
    xcb_atom_t property = ev.property != XCB_ATOM_NONE ? ev.property : ev.target;
    const auto limit = std::size_t(xcb_get_maximum_request_length(conn_)) * 4;
    if (!drag_ || ev.owner != drag_->from) {
        property = XCB_ATOM_NONE;
    } else if (ev.target == targets_) {
        std::vector<xcb_atom_t> types{targets_};
        for (const auto& [type, bytes] : drag_->offered) types.push_back(type);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, ev.requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(types.size()), types.data());
    } else {
        const auto it = std::ranges::find_if(drag_->offered, [&](const auto& o) { return o.first == ev.target; });
        // The data goes in one request; more than the server takes in one is not given.
        if (it == drag_->offered.end() || it->second.size() + 64 > limit) {
            property = XCB_ATOM_NONE;
        } else {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, ev.requestor, property, ev.target, 8,
                                std::uint32_t(it->second.size()), it->second.data());
        }
    }
    notify_requestor(conn_, ev, property);
}

void DragSource::send(xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
    // Through a proxy the message still names the window under the pointer.
    const xcb_window_t to = drag_->proxy != XCB_NONE ? drag_->proxy : drag_->target;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = drag_->target;
    m.type = type;
    m.data.data32[0] = drag_->from;
    m.data.data32[1] = d1;
    m.data.data32[2] = d2;
    m.data.data32[3] = d3;
    m.data.data32[4] = d4;
    xcb_send_event(conn_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
}

void DragSource::leave() {
    if (drag_->target == XCB_NONE) return;
    send(atoms_.leave, 0, 0, 0, 0);
    drag_->target = XCB_NONE;
    drag_->proxy = XCB_NONE;
    drag_->waiting_status = false;
    drag_->accepted = false;
    drag_->effect = kEffectNone;
    drag_->unsent.reset();
}

void DragSource::end(std::uint32_t effect) {
    xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    xcb_set_selection_owner(conn_, XCB_NONE, atoms_.selection, XCB_CURRENT_TIME);
    xcb_delete_property(conn_, drag_->from, atoms_.type_list);
    hide_image();
    auto done = std::exchange(drag_->done, nullptr);
    drag_.reset();
    if (done) done(effect);
}

void DragSource::expire(std::chrono::steady_clock::time_point now) {
    if (!drag_ || !(drag_->waiting_status || drag_->dropped) || now < drag_->deadline) return;
    if (drag_->dropped) return end(kEffectNone);
    // A target that does not answer takes nothing; a later move asks again.
    drag_->waiting_status = false;
    drag_->accepted = false;
    drag_->effect = kEffectNone;
    if (drag_->released) {
        leave();
        end(kEffectNone);
    }
}

std::optional<std::chrono::steady_clock::time_point> DragSource::next_expiry() const {
    if (!drag_ || !(drag_->waiting_status || drag_->dropped)) return std::nullopt;
    return drag_->deadline;
}

void DragSource::stop() {
    if (!drag_) return;
    leave();
    end(kEffectNone);
}

}  // namespace ostrel::winsys::x11::detail
