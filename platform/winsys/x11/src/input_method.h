#pragma once
// The desktop's input method over XIM (the server XMODIFIERS names): key
// presses in our windows go to it first; what it hands back is typed as
// usual, the text it is composing reaches the focused window as
// WM_IME_COMPOSITION with GCS_COMPSTR, and what it commits as one
// WM_IME_COMPOSITION with GCS_RESULTSTR. Without a server, or once it goes,
// keys are typed directly.
//
// Everything runs on the presenter's thread; the windows are told through
// tasks on their own threads, so a slow input method never blocks them.
#include <xcb/xcb.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

namespace ostrel::winsys::x11::detail {

// The most one commit or composition may hold; longer ones are dropped.
inline constexpr std::size_t kMaxInputMethodText = 4096;

class InputMethod {
public:
    // `type` types a key the input method did not take (the presenter's own key handling).
    InputMethod(xcb_connection_t* conn, int screen, std::function<void(const xcb_key_press_event_t&)> type);
    ~InputMethod();
    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    // True when the event belonged to the input method's conversation.
    bool filter(xcb_generic_event_t* event);
    // A key press or release in one of our windows: false when it is to be typed now.
    bool take_key(const xcb_key_press_event_t& key);
    void window_made(xcb_window_t window);
    void focus_in(xcb_window_t window);
    void focus_out(xcb_window_t window);
    void window_gone(xcb_window_t window);
    // Where the caret is in `window` (the baseline's start): the server opens
    // its candidate window there.
    void set_spot(xcb_window_t window, std::int16_t x, std::int16_t y);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Text the input method sent in its encoding, as UTF-8; empty when it cannot be read or is too long.
std::string input_method_text(const char* text, std::size_t length, bool utf8);

}  // namespace ostrel::winsys::x11::detail
