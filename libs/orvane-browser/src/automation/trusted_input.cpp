// Trusted input through the DevTools protocol of a tab's web view: one
// command at a time, the first failing command ending the sequence.
#include "trusted_input.h"

#include <algorithm>

#include "automation_internal.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/webview/session.h"

namespace orvane::browser {
namespace {

// Turns mouse, key and text input into DevTools commands, each run to its end before the next
// starts, so the page receives them in order. A failed command returns at once and the later ones
// are not sent. Typing splits the text: printable ASCII, tab and line feed become key presses,
// while other characters gather in a pending string that is inserted before the next key. The
// click action prepares the tab, waits for the element, and sends the click at the probed point or
// falls back to the page script.
constexpr int kDragSteps = 8;
// Follows each of the 8 moves, the last one included, so a drag takes at least 128 ms between
// press and release.
constexpr auto kDragStepPause = std::chrono::milliseconds(16);

// These are bits of the protocol's "buttons" field, which tells the buttons held down, so they are
// powers of two and not a running number.
std::uint8_t button_mask(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return 1;
        case MouseButton::Right: return 2;
        case MouseButton::Middle: return 4;
    }
    return 0;
}

webview::InputResult mouse_event(const webview::WebViewAddress& view, const char* type, Point at, std::string button,
                                 std::uint8_t buttons, std::uint32_t click_count) {
    return run_to_end(webview::dispatch_mouse_event(view, type, at.x, at.y, std::move(button), buttons, click_count));
}

webview::InputResult devtools_input(const webview::WebViewAddress& view, const char* method,
                                    nlohmann::ordered_json params) {
    return run_to_end(webview::run_input_devtools_method(view, method, std::move(params)));
}

// The key events of one printable ASCII character (or space).
webview::InputResult type_character(const webview::WebViewAddress& view, char c) {
    std::string code;
    std::uint32_t key_code = 0;
    // The key code is that of the upper-case letter for both cases: 'a' and 'A' give "KeyA" and
    // 65, and only the text sent differs. Punctuation matches no branch and goes out with an empty
    // code and key code 0.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        const char upper = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
        code = std::string("Key") + upper;
        key_code = static_cast<unsigned char>(upper);
    } else if (c >= '0' && c <= '9') {
        code = std::string("Digit") + c;
        key_code = static_cast<unsigned char>(c);
    } else if (c == ' ') {
        code = "Space";
        key_code = 32;
    }
    const std::string key(1, c);
    nlohmann::ordered_json down;
    down["type"] = "keyDown";
    down["key"] = key;
    down["code"] = code;
    // The text on the key-down is what enters the character; the key-up below carries none, so the
    // character is entered once.
    down["text"] = key;
    down["unmodifiedText"] = key;
    down["windowsVirtualKeyCode"] = key_code;
    down["nativeVirtualKeyCode"] = key_code;
    if (auto pressed = devtools_input(view, "Input.dispatchKeyEvent", std::move(down)); !pressed) return pressed;
    nlohmann::ordered_json up;
    up["type"] = "keyUp";
    up["key"] = key;
    up["code"] = code;
    up["windowsVirtualKeyCode"] = key_code;
    up["nativeVirtualKeyCode"] = key_code;
    return devtools_input(view, "Input.dispatchKeyEvent", std::move(up));
}

// Counts UTF-16 units by looking at lead bytes only: "é" (C3 A9) gives 1, and a four-byte
// character such as U+1F600 gives 2. The input is taken to be valid UTF-8.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // beyond U+FFFF: a surrogate pair
    }
    return units;
}

}  // namespace

std::string_view mouse_button_name(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return "left";
        case MouseButton::Right: return "right";
        case MouseButton::Middle: return "middle";
    }
    return "left";
}

webview::InputResult dispatch_mouse_input(const webview::WebViewAddress& view, const MouseInput& input) {
    // A click is a single web view call that handles the repeated clicks itself; the code below
    // serves moves and drags.
    if (input.kind == MouseInput::Kind::Click)
        return run_to_end(webview::click_at(view, input.point.x, input.point.y,
                                            std::string(mouse_button_name(input.button)), button_mask(input.button),
                                            input.click_count));
    // A drag also starts with this move, with no button held, so the pointer is at the start
    // before the press.
    if (auto moved = mouse_event(view, "mouseMoved", input.point, "none", 0, 0); !moved || input.kind == MouseInput::Kind::Move)
        return moved;
    if (auto down = mouse_event(view, "mousePressed", input.point, "left", 1, 1); !down) return down;
    for (int t = 1; t <= kDragSteps; ++t) {
        const double f = static_cast<double>(t) / kDragSteps;
        // Interpolates from the start: dragging x from 100 to 180 gives 110, 120 and so on. At t =
        // 8 the fraction is exactly 1, so the last move lands on the end point, where the release
        // follows.
        const Point at{input.point.x + (input.to.x - input.point.x) * f, input.point.y + (input.to.y - input.point.y) * f};
        if (auto moved = mouse_event(view, "mouseMoved", at, "left", 1, 0); !moved) return moved;
        pause_for(kDragStepPause);
    }
    // The mask is 0 because no button is held any more once the release has happened.
    return mouse_event(view, "mouseReleased", input.to, "left", 0, 1);
}

webview::InputResult dispatch_key_input(const webview::WebViewAddress& view, std::string_view key,
                                        const std::optional<std::string>& selector, std::optional<std::uint64_t> index) {
    return run_to_end(webview::press(view, std::string(key), selector, index));
}

webview::InputResult insert_pending_text(const webview::WebViewAddress& view, std::string& pending) {
    // Lets callers flush without asking first whether anything is pending.
    if (pending.empty()) return {};
    const auto length = utf16_length(pending);
    nlohmann::ordered_json composition;
    // Start and end of the selection are equal, which puts the caret behind the composed text.
    // They are counted in UTF-16 units, not in bytes.
    composition["text"] = pending;
    composition["selectionStart"] = length;
    composition["selectionEnd"] = length;
    if (auto composed = devtools_input(view, "Input.imeSetComposition", std::move(composition)); !composed)
        return composed;
    nlohmann::ordered_json insert;
    insert["text"] = pending;
    if (auto inserted = devtools_input(view, "Input.insertText", std::move(insert)); !inserted) return inserted;
    // Reached only when both commands succeeded; after a failure the caller still holds the text.
    pending.clear();
    return {};
}

// Works byte by byte, yet never splits a multi-byte character: all its bytes are 0x80 or above and
// gather in the pending text until an ASCII key or the end.
webview::InputResult type_trusted(const webview::WebViewAddress& view, std::string_view text) {
    std::string pending;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Dropped so that "\r\n" presses Enter once, by its line feed.
        if (c == '\r') continue;
        if (byte < 0x20 && c != '\t' && c != '\n') {
            pending += c;
            continue;
        }
        if (byte >= 0x7F) {  // DEL and every byte of a character beyond ASCII
            pending += c;
            continue;
        }
        // Flushing before each key keeps the order: in "aéb" the "é" is inserted before "b" is
        // pressed.
        if (auto delivered = insert_pending_text(view, pending); !delivered) return delivered;
        webview::InputResult sent = c == '\t'   ? dispatch_key_input(view, "tab")
                                    : c == '\n' ? dispatch_key_input(view, "enter")
                                                : type_character(view, c);
        if (!sent) return sent;
    }
    // Text that ends in pending characters has no later key to flush it.
    return insert_pending_text(view, pending);
}

std::expected<JsonValue, BrowserError> trusted_click(std::string_view tab_id, const ElementTarget& target,
                                                     std::uint32_t click_count, MouseButton button, WaitBudget budget) {
    if (auto prepared = prepare_tab_for_input(tab_id); !prepared) return std::unexpected(std::move(prepared.error()));
    auto probe = wait_actionable(tab_id, target, ProbeAction::Click, budget);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Looked up only after the wait, so the click goes to the web view the tab has by then.
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    bool trusted = false;
    // A right click is always the page script's.
    if (button != MouseButton::Right) {
        auto clicked = trusted_input_result(
            dispatch_mouse_input((*view)->address(), MouseInput{MouseInput::Kind::Click, probe->point, {}, button, click_count}));
        if (!clicked) return std::unexpected(std::move(clicked.error()));
        trusted = *clicked;
    }
    if (!trusted) {
        // The script gets the ref that the probe found, so it acts on the element that was waited
        // for instead of searching for the target again. A click count of 0 becomes 1.
        Json args{{"target", {{"ref", probe->ref}}},
                  {"point", {{"x", probe->point.x}, {"y", probe->point.y}}},
                  {"button", std::string(mouse_button_name(button))},
                  {"click_count", std::max<std::uint32_t>(click_count, 1)}};
        if (auto page = run_page_script(tab_id, "click", JsonValue(std::move(args))); !page)
            return std::unexpected(std::move(page.error()));
    }
    return finish_action(JsonValue(Json{{"ref", probe->ref}, {"trusted", trusted}}), tab_id,
                         probe->generation.value_or(""), false);
}

}  // namespace orvane::browser
