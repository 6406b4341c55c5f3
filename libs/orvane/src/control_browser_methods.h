#pragma once
// The control channel's browser methods that page automation serves so far:
// the page methods browser.snapshot, browser.text, browser.screenshot,
// browser.console.list and the page actions (click, hover, drag, fill, type,
// press, scroll_to, select_option, check, uncheck, set_input_files),
// and browser.open, browser.query, browser.wait, browser.wait_url,
// browser.wait_navigation, browser.eval, browser.ua.show, browser.cookies.*,
// browser.network.* and browser.scroll. Every other browser method answers
// "unsupported".
//
// Threads: the thread serving the control request; each call blocks it until
// the automation step is done.
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"

namespace orvane::webview {
struct NetworkCaptureSnapshot;
}

namespace orvane::host::control_browser {

namespace cr = control_runtime;

// browser.network.list's answer: {"entries", "dropped"}, every member of an
// entry written, absent and non-finite values as null.
control::JsonValue network_capture_json(const webview::NetworkCaptureSnapshot& snapshot);

// The page methods' handler: declines the page methods it does not serve.
std::optional<std::expected<control::JsonValue, control::ControlError>> browser_page_method(
    std::string_view method, std::optional<control::JsonValue> params);

// The other browser methods' handler: every "browser." name is answered.
cr::HandlerResult browser_method(std::string_view method, std::optional<control::JsonValue> params);

}  // namespace orvane::host::control_browser
