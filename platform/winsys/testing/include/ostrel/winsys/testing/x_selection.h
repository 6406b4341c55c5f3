#pragma once
// For tests on an X server: another program's selection, as one that copied a
// text (CLIPBOARD) or drags something (XdndSelection) serves it. It owns the
// selection for a window of its own and answers conversions to UTF8_STRING or
// any other target asked for on a thread of its own: whole, in INCR chunks,
// not at all, or announcing more than it could ever send. Client messages
// sent to its window (a drop site's answers) are kept for wait_for_message.
// XdndSource drags a URI list with it.
// Tests that include it link xcb.
#include <xcb/xcb.h>
#include <ostrel/testing/eventually.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::winsys::testing {

// An atom by name, and an atom's name (round trips).
inline xcb_atom_t atom_named(xcb_connection_t* conn, const char* name) {
    auto* r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}
inline std::string name_of_atom(xcb_connection_t* conn, xcb_atom_t a) {
    auto* r = xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, a), nullptr);
    std::string out = r ? std::string(xcb_get_atom_name_name(r), std::size_t(xcb_get_atom_name_name_length(r))) : "";
    std::free(r);
    return out;
}

class SelectionServer {
public:
    enum class Mode { Whole, Chunks, Silent, AnnounceTooLarge };

    SelectionServer(const std::string& display, const char* selection, std::string text, Mode mode = Mode::Whole)
        : conn_(xcb_connect(display.c_str(), nullptr)), text_(std::move(text)), mode_(mode) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        incr_ = atom("INCR");
        xcb_set_selection_owner(conn_, window_, atom(selection), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        thread_ = std::thread([this] { serve(); });
    }
    ~SelectionServer() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(conn_);
    }
    SelectionServer(const SelectionServer&) = delete;
    SelectionServer& operator=(const SelectionServer&) = delete;

    xcb_window_t window() const { return window_; }
    std::size_t served() const { return served_.load(); }

    // A client message from our window to `target`.
    void send(xcb_window_t target, const char* type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = target;
        m.type = atom(type);
        std::memcpy(m.data.data32, data.data(), sizeof m.data.data32);
        xcb_send_event(conn_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(conn_);
    }
    // The next client message of that type sent to our window.
    std::optional<xcb_client_message_event_t> wait_for_message(const char* type,
                                                               std::chrono::seconds limit = ostrel::testing::kWaitLimit) {
        const xcb_atom_t wanted = atom(type);
        std::unique_lock lock(mutex_);
        std::optional<xcb_client_message_event_t> found;
        changed_.wait_for(lock, limit, [&] {
            for (auto it = messages_.begin(); it != messages_.end(); ++it)
                if (it->type == wanted) {
                    found = *it;
                    messages_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }
    xcb_atom_t atom(const char* name) { return atom_named(conn_, name); }

private:
    void serve() {
        std::size_t sent = 0;
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0, target = 0;
        while (!stop_) {
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (auto* e = xcb_poll_for_event(conn_)) {
                const auto type = e->response_type & 0x7F;
                if (type == XCB_CLIENT_MESSAGE) {
                    {
                        std::lock_guard lock(mutex_);
                        messages_.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
                    }
                    changed_.notify_all();
                } else if (type == XCB_SELECTION_REQUEST && mode_ != Mode::Silent) {
                    const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
                    requestor = r->requestor;
                    property = r->property;
                    target = r->target;
                    sent = 0;
                    if (mode_ == Mode::Whole) {
                        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                            std::uint32_t(text_.size()), text_.data());
                    } else {
                        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &mask);
                        const std::uint32_t size = mode_ == Mode::Chunks ? std::uint32_t(text_.size()) : 64u << 20;
                        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
                    }
                    xcb_selection_notify_event_t n{};
                    n.response_type = XCB_SELECTION_NOTIFY;
                    n.requestor = requestor;
                    n.selection = r->selection;
                    n.target = target;
                    n.property = property;
                    n.time = r->time;
                    xcb_send_event(conn_, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
                    xcb_flush(conn_);
                    ++served_;
                } else if (type == XCB_PROPERTY_NOTIFY && mode_ == Mode::Chunks) {
                    // Each deletion by the requestor asks for the next chunk; an empty one ends it.
                    const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                    if (pn->window == requestor && pn->atom == property && pn->state == XCB_PROPERTY_DELETE &&
                        sent <= text_.size()) {
                        const std::size_t n = std::min<std::size_t>(1000, text_.size() - sent);
                        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                            std::uint32_t(n), text_.data() + sent);
                        sent += n == 0 ? 1 : n;
                        xcb_flush(conn_);
                    }
                }
                std::free(e);
            }
        }
    }

    xcb_connection_t* conn_;
    std::string text_;
    Mode mode_;
    xcb_window_t window_ = 0;
    xcb_atom_t incr_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> served_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<xcb_client_message_event_t> messages_;
    std::thread thread_;
};

// What a file manager does when a file is dragged out of it onto an X window
// (XDND version 5): enter, one position, and the drop, offering the data as
// text/uri-list; `answers` false leaves the drop target's request unanswered.
class XdndSource {
public:
    XdndSource(const std::string& display, std::string uri_list, bool answers)
        : data_(display, "XdndSelection", std::move(uri_list),
                answers ? SelectionServer::Mode::Whole : SelectionServer::Mode::Silent) {}

    struct Outcome {
        bool accepted_at_position = false;
        bool finished = false;
        bool accepted_at_drop = false;
    };

    // Drags onto `target` at a root point.
    Outcome drag(xcb_window_t target, std::int16_t x, std::int16_t y) {
        Outcome out;
        const xcb_window_t self = data_.window();
        data_.send(target, "XdndEnter", {self, 5u << 24, data_.atom("text/uri-list"), 0, 0});
        data_.send(target, "XdndPosition",
                   {self, 0, (std::uint32_t(std::uint16_t(x)) << 16) | std::uint16_t(y), XCB_CURRENT_TIME,
                    data_.atom("XdndActionCopy")});
        if (auto status = data_.wait_for_message("XdndStatus")) out.accepted_at_position = (status->data.data32[1] & 1) != 0;
        data_.send(target, "XdndDrop", {self, 0, XCB_CURRENT_TIME, 0, 0});
        if (auto finished = data_.wait_for_message("XdndFinished")) {
            out.finished = true;
            out.accepted_at_drop = (finished->data.data32[1] & 1) != 0;
        }
        return out;
    }

private:
    SelectionServer data_;
};

}  // namespace ostrel::winsys::testing
