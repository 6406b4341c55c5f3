#pragma once
// For tests on an X server: a second client of the server, doing what a user
// and a screenshot tool would (XTest input, window geometry and pixels).
// Tests that include it link xcb and xcb-xtest.
#include <ostrel/winsys/types.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::winsys::testing {

class XClient {
public:
    explicit XClient(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~XClient() { xcb_disconnect(conn_); }

    Rect geometry(std::uint32_t window) {
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
        if (!g) return {};
        Rect r = Rect::from_xywh(g->x, g->y, g->width, g->height);
        std::free(g);
        return r;
    }
    bool viewable(std::uint32_t window) {
        auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
        const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return v;
    }
    // Whether the window manager leaves the window alone (override-redirect).
    bool override_redirect(std::uint32_t window) {
        auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
        const bool o = a && a->override_redirect;
        std::free(a);
        return o;
    }
    // The window's WM_TRANSIENT_FOR; 0 when it has none.
    std::uint32_t transient_for(std::uint32_t window) {
        auto* p = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
        std::uint32_t owner = 0;
        if (p && xcb_get_property_value_length(p) >= 4) std::memcpy(&owner, xcb_get_property_value(p), 4);
        std::free(p);
        return owner;
    }
    // The 0xRRGGBB of one pixel of a window.
    std::uint32_t pixel(std::uint32_t window, int x, int y) {
        auto* img = xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
            nullptr);
        if (!img) return 0xDEADBEEF;
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_image_data(img), std::min<int>(4, xcb_get_image_data_length(img)));
        std::free(img);
        return v & 0xFFFFFF;
    }
    // The 0xRRGGBB pixels of a rectangle of a window, row by row; empty when unreadable.
    std::vector<std::uint32_t> pixels(std::uint32_t window, const Rect& r) {
        auto* img = xcb_get_image_reply(conn_,
                                        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(r.left),
                                                      std::int16_t(r.top), std::uint16_t(r.width()),
                                                      std::uint16_t(r.height()), ~0u),
                                        nullptr);
        std::vector<std::uint32_t> out;
        if (!img) return out;
        if (std::size_t(xcb_get_image_data_length(img)) >= std::size_t(r.width()) * std::size_t(r.height()) * 4) {
            out.resize(std::size_t(r.width()) * std::size_t(r.height()));
            std::memcpy(out.data(), xcb_get_image_data(img), out.size() * 4);
            for (auto& p : out) p &= 0xFFFFFF;
        }
        std::free(img);
        return out;
    }
    std::uint32_t root() const { return root_; }
    bool selection_owned(const char* name) {
        auto* r = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom(name)), nullptr);
        const bool owned = r && r->owner != XCB_NONE;
        std::free(r);
        return owned;
    }
    // A text property of a window; empty when it has none.
    std::string property_text(std::uint32_t window, const char* name) {
        auto* p = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_ATOM_ANY, 0, 256),
                                         nullptr);
        std::string text;
        if (p) text.assign(static_cast<const char*>(xcb_get_property_value(p)), std::size_t(xcb_get_property_value_length(p)));
        std::free(p);
        return text;
    }
    // What a desktop's wallpaper does: the root window in one colour (a
    // 24-bit true-colour screen's 0xRRGGBB).
    void set_background(std::uint32_t rgb) {
        xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
        sync();
    }
    // What a desktop does: resize a window, and ask it to close.
    void resize(std::uint32_t window, int width, int height) {
        const std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }
    void ask_to_close(std::uint32_t window) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = atom("WM_PROTOCOLS");
        ev.data.data32[0] = atom("WM_DELETE_WINDOW");
        xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    void click(int x, int y) {
        press(x, y);
        release();
    }
    // A drag is a press, moves without waiting, and a release.
    void press(int x, int y) {
        move(x, y);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    void move(int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
        xcb_flush(conn_);
    }
    void release() {
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        sync();
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace ostrel::winsys::testing
