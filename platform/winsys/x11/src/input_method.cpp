/*
 * Connects the xcb-imdkit client to our windows through callbacks that run while filter() handles
 * the server's events. Opening is asynchronous: until the open callback sets `open`, window_made,
 * focus_in and set_spot just record what they are told, and the callbacks then catch up with
 * contexts, focus and caret spots. take_key sends a key out. What comes back is either a key for
 * `type`, or text that tell_focus posts to the focused window. The callbacks get the State as a
 * raw pointer, so it must outlive the client object.
 */
#include "input_method.h"

#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imclient.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::winsys::x11::detail {

namespace {

// Hands a text to the focused window on its own thread.
void tell_focus(std::string text, std::uint32_t flags) {
    // Looked up here to choose the thread to post to, and again in the task, as the focus may have
    // moved before the task runs.
    const Hwnd target = focus();
    if (target == Hwnd::Null) return;
    post_task(target, [text = std::move(text), flags] {
        const Hwnd now = focus();
        // WParam points into the task's own string, which ends with the task: a receiver that
        // wants the text later must copy it.
        if (now != Hwnd::Null) send_message(now, WM_IME_COMPOSITION, WParam(text.c_str()), LParam(flags));
    });
}

}  // namespace

std::string input_method_text(const char* text, std::size_t length, bool utf8) {
    // Checked before the conversion too, so that an overlong input is not converted at all.
    if (!text || length > kMaxInputMethodText) return {};
    std::string out;
    if (utf8) {
        out.assign(text, length);
    } else {
        std::size_t converted = 0;
        char* u = xcb_compound_text_to_utf8(text, length, &converted);
        if (!u) return {};
        out.assign(u, converted);
        std::free(u);
    }
    // The limit is checked again because conversion can grow the text: 3000 Latin-1 letters with
    // accents become 6000 bytes. The validation also refuses embedded NULs, so loops over c_str()
    // see the whole text.
    if (out.size() > kMaxInputMethodText || !g_utf8_validate_len(out.data(), out.size(), nullptr)) return {};
    return out;
}

struct InputMethod::State {
    xcb_connection_t* conn = nullptr;
    xcb_xim_t* im = nullptr;
    // True from the open callback until the server disconnects; contexts are requested and used
    // only while it holds.
    bool open = false;
    std::function<void(const xcb_key_press_event_t&)> type;
    std::set<xcb_window_t> windows;              // our top-level windows
    std::map<xcb_window_t, xcb_xic_t> contexts;  // per top-level window, once made
    xcb_window_t focused = 0;
    std::map<xcb_window_t, xcb_point_t> spots;  // the caret of each window, as last told
    std::u32string preedit;  // the text being composed, as the server draws it

    bool utf8() const { return im && xcb_xim_get_encoding(im) == XCB_XIM_UTF8_STRING; }

    void make_context(xcb_window_t window) {
        if (!open || contexts.contains(window)) return;
        // With preedit callbacks the server sends us the composing text instead of drawing it
        // itself.
        std::uint32_t style = XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing;
        struct Made {
            State* state;
            xcb_window_t window;
        };
        // On the heap because the answer comes in a later event, after this function has returned;
        // the callback then takes ownership.
        auto* made = new Made{this, window};
        const bool asked = xcb_xim_create_ic(
            im,
            [](xcb_xim_t*, xcb_xic_t ic, void* user) {
                std::unique_ptr<Made> m(static_cast<Made*>(user));
                m->state->contexts[m->window] = ic;
                // The focus and the caret may have been told before the context existed, when
                // neither could be sent, so both are sent now.
                if (m->state->focused == m->window) xcb_xim_set_ic_focus(m->state->im, ic);
                m->state->send_spot(m->window);
            },
            made, XCB_XIM_XNInputStyle, &style, XCB_XIM_XNClientWindow, &window, XCB_XIM_XNFocusWindow, &window,
            nullptr);
        // A request that was not made gets no callback to free this.
        if (!asked) delete made;
    }

    // Called when the spot changes and when the context is made, so whichever comes last sends it.
    void send_spot(xcb_window_t window) {
        auto spot = spots.find(window);
        auto ic = contexts.find(window);
        if (!open || spot == spots.end() || ic == contexts.end()) return;
        // Only the one-way move: a spot sent as IC values waits for its
        // reply in the request queue, and keys typed meanwhile were lost.
        if (xcb_xim_support_extension(im, XCB_XIM_EXTENSION, XCB_XIM_EXT_MOVE))
            xcb_xim_ext_move(im, ic->second, spot->second.x, spot->second.y);
    }

    void preedit_draw(const xcb_im_preedit_draw_fr_t& frame) {
        // The change replaces chg_length characters from chg_first.
        std::u32string added;
        // Otherwise `added` stays empty and the change only deletes.
        if (!(frame.status & 0x1) && frame.length_of_preedit_string) {
            const auto text = input_method_text(reinterpret_cast<const char*>(frame.preedit_string),
                                                frame.length_of_preedit_string, utf8());
            for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) added.push_back(g_utf8_get_char(p));
        }
        // Clamped, as replace() throws on a start past the end. With 5 characters held, a change
        // at 3 of length 9 replaces the last 2.
        const std::size_t first = std::min<std::size_t>(frame.chg_first, preedit.size());
        const std::size_t count = std::min<std::size_t>(frame.chg_length, preedit.size() - first);
        preedit.replace(first, count, added);
        // Counted in characters here, not bytes; past the limit the whole composition is dropped
        // and the window is sent an empty one.
        if (preedit.size() > kMaxInputMethodText) preedit.clear();
        std::string shown;
        for (char32_t c : preedit) {
            char buf[6];
            shown.append(buf, std::size_t(g_unichar_to_utf8(gunichar(c), buf)));
        }
        tell_focus(std::move(shown), GCS_COMPSTR);
    }
};

namespace {

const xcb_xim_im_callback kCallbacks = [] {
    xcb_xim_im_callback c{};
    c.forward_event = [](xcb_xim_t*, xcb_xic_t, xcb_key_press_event_t* event, void* user) {
        // A key the input method does not want: typed as it is.
        static_cast<InputMethod::State*>(user)->type(*event);
    };
    c.commit_string = [](xcb_xim_t*, xcb_xic_t, std::uint32_t flag, char* str, std::uint32_t length, std::uint32_t*,
                         std::size_t, void* user) {
        auto* s = static_cast<InputMethod::State*>(user);
        // A commit with only keysyms has no text to hand on.
        if (!(flag & XCB_XIM_LOOKUP_CHARS)) return;
        auto text = input_method_text(str, length, s->utf8());
        // The committed text ends the composition, so the next draw counts its positions from an
        // empty one.
        s->preedit.clear();
        if (!text.empty()) tell_focus(std::move(text), GCS_RESULTSTR);
    };
    c.preedit_start = [](xcb_xim_t*, xcb_xic_t, void* user) { static_cast<InputMethod::State*>(user)->preedit.clear(); };
    c.preedit_draw = [](xcb_xim_t*, xcb_xic_t, xcb_im_preedit_draw_fr_t* frame, void* user) {
        static_cast<InputMethod::State*>(user)->preedit_draw(*frame);
    };
    c.preedit_done = [](xcb_xim_t*, xcb_xic_t, void* user) {
        auto* s = static_cast<InputMethod::State*>(user);
        s->preedit.clear();
        // The empty text tells the window to take its composition away.
        tell_focus({}, GCS_COMPSTR);
    };
    c.disconnected = [](xcb_xim_t*, void* user) {
        // The server went: keys are typed directly again.
        auto* s = static_cast<InputMethod::State*>(user);
        // Windows, spots and focus are kept, so a later open can make the contexts again.
        s->open = false;
        s->contexts.clear();
    };
    return c;
}();

}  // namespace

InputMethod::InputMethod(xcb_connection_t* conn, int screen, std::function<void(const xcb_key_press_event_t&)> type)
    : state_(std::make_unique<State>()) {
    state_->conn = conn;
    state_->type = std::move(type);
    // Only the server the desktop names: without one keys are typed directly.
    const char* modifiers = std::getenv("XMODIFIERS");
    // `im` stays null from here on, which makes filter() and take_key() answer false.
    if (!modifiers || !std::strstr(modifiers, "@im=")) return;
    xcb_compound_text_init();  // the conversions answer nothing before it
    state_->im = xcb_xim_create(conn, screen, nullptr);  // the server XMODIFIERS names
    if (!state_->im) return;
    xcb_xim_set_im_callback(state_->im, &kCallbacks, state_.get());
    // A wish, not a guarantee: the server may still choose compound text, so utf8() is asked again
    // for each text.
    xcb_xim_set_use_utf8_string(state_->im, true);
    xcb_xim_open(
        state_->im,
        [](xcb_xim_t*, void* user) {
            auto* s = static_cast<State*>(user);
            s->open = true;
            // Windows made before the server answered get their contexts now.
            for (auto w : s->windows) s->make_context(w);
        },
        true, state_.get());
}

// The State goes after this body, so a callback run by the closing still finds it.
InputMethod::~InputMethod() {
    if (!state_->im) return;
    xcb_xim_close(state_->im);
    xcb_xim_destroy(state_->im);
}

bool InputMethod::filter(xcb_generic_event_t* event) { return state_->im && xcb_xim_filter_event(state_->im, event); }

bool InputMethod::take_key(const xcb_key_press_event_t& key) {
    if (!state_->open) return false;
    auto it = state_->contexts.find(key.event);
    if (it == state_->contexts.end()) return false;
    // The call wants a pointer it may write through. On success the key is the server's; if
    // unwanted, it comes back through forward_event.
    auto copy = key;
    return xcb_xim_forward_event(state_->im, it->second, &copy);
}

void InputMethod::window_made(xcb_window_t window) {
    state_->windows.insert(window);
    state_->make_context(window);
}

void InputMethod::focus_in(xcb_window_t window) {
    state_->focused = window;
    if (!state_->open) return;
    // Without a context yet, one is requested, and its callback gives it the focus because
    // `focused` is already set.
    if (auto it = state_->contexts.find(window); it != state_->contexts.end()) xcb_xim_set_ic_focus(state_->im, it->second);
    else state_->make_context(window);
}

void InputMethod::focus_out(xcb_window_t window) {
    // A late focus-out of the old window must not clear the focus a new one has taken.
    if (state_->focused == window) state_->focused = 0;
    if (!state_->open) return;
    if (auto it = state_->contexts.find(window); it != state_->contexts.end())
        xcb_xim_unset_ic_focus(state_->im, it->second);
}

void InputMethod::set_spot(xcb_window_t window, std::int16_t x, std::int16_t y) {
    auto [spot, fresh] = state_->spots.try_emplace(window, xcb_point_t{x, y});
    // An unchanged caret sends nothing; the first one is sent even at 0,0, as `fresh` is true.
    if (!fresh && spot->second.x == x && spot->second.y == y) return;
    spot->second = {x, y};
    state_->send_spot(window);
}

void InputMethod::window_gone(xcb_window_t window) {
    state_->windows.erase(window);
    state_->spots.erase(window);
    if (state_->focused == window) state_->focused = 0;
    auto it = state_->contexts.find(window);
    if (it == state_->contexts.end()) return;
    if (state_->open) xcb_xim_destroy_ic(state_->im, it->second, nullptr, nullptr);
    state_->contexts.erase(it);
}

}  // namespace ostrel::winsys::x11::detail
