#pragma once
// Input through the DevTools protocol: a live web view takes mouse, wheel, key
// and text events from the host as DevTools "Input" commands (the page sees them
// as trusted events), and elements are found, measured and focused by a small
// helper script that is evaluated in the top document on first use
// (`window.__OrvaneInput`).
//
// Every operation addresses a web view by its WebViewAddress and travels through
// the command bridge: scripts as EvaluateScript (10 s each), DevTools commands as
// CallDevToolsMethod (4 s each). The element-level operations are sequences of
// such commands with short pauses (timer waits that release the thread); they
// run as coroutines on any Asio executor. Dropping one between steps abandons
// the rest; events already dispatched stay dispatched. Nothing is retried but
// the scrolling passes that bring an element into view.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/types.h>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::webview {

// The failure of an input operation.
struct WebViewInputError {
    enum class Kind : std::uint8_t {
        Eval,               // the wrapped evaluation error's own text
        ElementNotFound,    // "Element not found: {}"
        NotInteractable,    // "Element not interactable: {}"
        Unsupported,        // "Input unsupported: {}"
        Destroyed,          // "WebView destroyed during input handling"
        NavigationChanged,  // "Navigation changed during input handling"
        Platform,           // "Platform input error: {}"
    };
    Kind kind = Kind::Platform;
    std::string text;           // the payload of ElementNotFound, NotInteractable, Unsupported, Platform
    WebViewEvalError eval;      // for Eval

    friend bool operator==(const WebViewInputError&, const WebViewInputError&) = default;
};

std::string to_string(const WebViewInputError& e);

using InputResult = std::expected<void, WebViewInputError>;

// The answer of the helper's query_box and focus calls.
struct InputHelperElementResult {
    bool ok = false;
    std::optional<std::string> error;
    std::uint64_t count = 0;
    std::uint64_t index = 0;
    double center_x = 0;
    double center_y = 0;
    double viewport_width = 0;
    double viewport_height = 0;
    bool visible = false;
    bool editable = false;
    bool focused = false;   // the page's focused element (typing_box only)
    bool selected = false;  // its text was selected for a fill (typing_box only)

    friend bool operator==(const InputHelperElementResult&, const InputHelperElementResult&) = default;
};

// Decodes a helper answer: an object with the keys "ok" (required), "error",
// "count", "index", "centerX", "centerY", "viewportWidth", "viewportHeight",
// "visible", "editable", "focused", "selected" (other keys ignored), or an
// array of those fields in that order. A missing "ok", a field of the wrong type or any other value fails
// with Platform holding the decoder's message.
std::expected<InputHelperElementResult, WebViewInputError> decode_input_helper_result(const nlohmann::json& value);

// One row of the key-name table.
struct InputKey {
    std::string_view key;
    std::string_view code;
    std::uint32_t virtual_key_code = 0;  // a Windows virtual-key code

    friend bool operator==(const InputKey&, const InputKey&) = default;
};

// The row whose names include `name` exactly (callers trim and lower-case it):
// "enter"/"return", "tab", "space", "backspace"/"delete" (Backspace),
// "forwarddelete" (Delete), "escape"/"esc", "home", "end", "pageup", "pagedown",
// "arrowleft"/"left", "arrowup"/"up", "arrowright"/"right", "arrowdown"/"down".
std::optional<InputKey> lookup_input_key(std::string_view name) noexcept;

// The text a key event with this code carries: "Enter" "\r", "Tab" "\t", "Space" " ".
std::optional<std::string_view> key_text_for_code(std::string_view code) noexcept;

// centre − extent/2 limited to −900..900; 0 when the centre is not finite or the
// extent is not a finite number above 0.
double centered_offset_clamped(double center, double extent) noexcept;

// The helper script (installs window.__OrvaneInput unless present).
std::string_view input_helper_script() noexcept;

// ---------------------------------------------------------------- primitives

// One DevTools method with the result dropped; a WebViewError becomes Platform
// with its displayed text.
asio::awaitable<InputResult> run_input_devtools_method(WebViewAddress view, std::string method,
                                                       nlohmann::ordered_json params);

// "Input.dispatchMouseEvent" with type, x, y, button, buttons, clickCount.
asio::awaitable<InputResult> dispatch_mouse_event(WebViewAddress view, std::string type, double x, double y,
                                                  std::string button, std::uint8_t buttons, std::uint32_t click_count);
// "Input.dispatchMouseEvent" "mouseMoved" for the person's own pointer, no
// button held: answered once the browser display's pointer takes it where it
// does, else once the page has it.
asio::awaitable<InputResult> dispatch_person_move(WebViewAddress view, double x, double y);
// "Input.dispatchMouseEvent" for a pen: as dispatch_mouse_event, with
// pointerType "pen" and the pen's pressure as force (0 to 1).
asio::awaitable<InputResult> dispatch_pen_event(WebViewAddress view, std::string type, double x, double y,
                                                std::string button, std::uint8_t buttons, std::uint32_t click_count,
                                                double force);
// The parameters of "Input.dispatchDragEvent": type ("dragEnter", "dragOver",
// "dragCancel", "drop"), the point, the dragged items (MIME type, data), the
// local files (left out when none), the allowed operations (1 copy, 2 link,
// 16 move) and the engine's modifier bits.
nlohmann::ordered_json drag_event_params(std::string type, double x, double y,
                                         const std::vector<std::pair<std::string, std::string>>& items,
                                         const std::vector<std::string>& files, std::uint32_t operations,
                                         int modifiers);
// One contact of a touch event, in CSS pixels; force 0 to 1.
struct TouchPoint {
    double x = 0, y = 0;
    std::uint32_t id = 0;
    double force = 1;
};
// "Input.dispatchTouchEvent" with type ("touchStart", "touchMove", "touchEnd",
// "touchCancel") and the contacts still down (none for the last "touchEnd").
asio::awaitable<InputResult> dispatch_touch_event(WebViewAddress view, std::string type,
                                                  std::vector<TouchPoint> points);
// "Input.dispatchMouseEvent" of type "mouseWheel" with x, y, deltaX, deltaY.
asio::awaitable<InputResult> dispatch_mouse_wheel(WebViewAddress view, double x, double y, double delta_x,
                                                  double delta_y);
// A left press and release at (x, y), sent together (one round trip); the
// first failure is the answer, the release having been sent all the same.
asio::awaitable<InputResult> click_at(WebViewAddress view, double x, double y);
// A move to (x, y), then `count` presses and releases of `button` ("left",
// "right", "middle"; `buttons` its mask), all sent together: awaited one by
// one, a page task between a press and its release (a list drawn anew) could
// replace the pressed element and swallow the click.
asio::awaitable<InputResult> click_at(WebViewAddress view, double x, double y, std::string button,
                                      std::uint8_t buttons, std::uint32_t count);

// ---------------------------------------------------------------- helper calls

// The helper's query_box answer when it found the element. Failures: Platform
// "Invalid selector: {}"; Eval; Platform "Failed to decode input helper element
// result: {}"; ElementNotFound with the helper's error, or "selector matched {}
// element(s), index {} is unavailable: {}".
asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> query_input_element_box(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index);

// Focuses the element without scrolling. Failures as above, the decoder's as
// "Failed to decode input focus result: {}", a refusal as NotInteractable with
// the helper's error (or "Element cannot be focused: {selector}").
asio::awaitable<InputResult> focus_input_element(WebViewAddress view, std::string selector,
                                                 std::optional<std::uint64_t> index);

// Up to 12 passes of: query; visible → done; wheel by the clamped centring
// offsets (stop when both are under 1 px); wait 80 ms. Then one last query; an
// element still not visible fails with NotInteractable "Element not visible: {selector}".
asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> scroll_element_into_view(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index);

// ---------------------------------------------------------------- element-level operations

// Scrolls the element into view and clicks its centre; with `force`, clicks it by
// script even when hidden or covered ("not enabled" still refuses).
asio::awaitable<InputResult> click(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                   bool force);
// Replaces the element's text as typing would; with `force`, sets it by script
// (inputs, text areas, content-editable and the page's ov- controls).
asio::awaitable<InputResult> fill(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                  std::string text, bool force);
// Clicks the editable element, optionally selects all and deletes, then inserts `text`.
asio::awaitable<InputResult> type_text(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                       std::string text, bool clear);
// Presses a named key (or inserts a one-character text), first focusing the
// element when a selector is given. An index without a selector fails with
// Platform "press index requires a selector"; an unknown longer name with
// Unsupported "unsupported Windows key name".
asio::awaitable<InputResult> press(WebViewAddress view, std::string key, std::optional<std::string> selector,
                                   std::optional<std::uint64_t> index);
// A wheel event of (dx, dy) CSS pixels at the viewport's centre.
asio::awaitable<InputResult> scroll_by(WebViewAddress view, double dx, double dy);
// Brings the element into view.
asio::awaitable<InputResult> scroll_to(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index);

}  // namespace orvane::webview
