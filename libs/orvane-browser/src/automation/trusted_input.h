#pragma once
// Trusted input: DevTools input commands of a tab's web view, which the page
// sees as the user's own. Each answers success or the web view's input error;
// an "Input unsupported" answer is the caller's cue to use the page script.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/automation.h"
#include "orvane/webview/input.h"

namespace orvane::browser {

struct MouseInput {
    enum class Kind : std::uint8_t { Click, Move, Drag };
    Kind kind = Kind::Move;
    Point point;  // Click, Move; the start of a Drag
    Point to{};   // Drag
    MouseButton button = MouseButton::Left;
    std::uint32_t click_count = 1;  // 0 counts as 1
};

// Click: a move, then a press and a release per click. Move: one move.
// Drag: move, press, 8 moves 16 ms apart along the line, release.
webview::InputResult dispatch_mouse_input(const webview::WebViewAddress& view, const MouseInput& input);

// A named key (or a one-character text) on the focused element, or on the
// element of `selector` after it was brought into view and focused.
webview::InputResult dispatch_key_input(const webview::WebViewAddress& view, std::string_view key,
                                        const std::optional<std::string>& selector = std::nullopt,
                                        std::optional<std::uint64_t> index = std::nullopt);

// The pending text as one composition, then inserted; emptied on success.
webview::InputResult insert_pending_text(const webview::WebViewAddress& view, std::string& pending);

// The text key by key: printable ASCII as key events, tab and line feed as
// those keys, carriage returns dropped, everything else composed.
webview::InputResult type_trusted(const webview::WebViewAddress& view, std::string_view text);

// The click action: probed, clicked at the probe's point (the page script for
// a right click or where trusted input is unsupported), {"ref", "trusted"}
// and the probe's generation.
std::expected<JsonValue, BrowserError> trusted_click(std::string_view tab_id, const ElementTarget& target,
                                                     std::uint32_t click_count, MouseButton button, WaitBudget budget);

}  // namespace orvane::browser
