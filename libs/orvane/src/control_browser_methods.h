#pragma once
// The control channel's browser methods, served through page automation and
// the browser's tab table: the page methods (browser.snapshot, browser.text,
// browser.screenshot, browser.console.list, browser.console.clear and the
// eleven element actions) answer a ControlError with its `kind`; the other
// twenty-five browser names answer a message, and any other browser name
// "unknown browser handler: {method}".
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

// The page methods' handler: every page method is answered.
std::optional<std::expected<control::JsonValue, control::ControlError>> browser_page_method(
    std::string_view method, std::optional<control::JsonValue> params);

// The other browser methods' handler: every "browser." name is answered.
cr::HandlerResult browser_method(std::string_view method, std::optional<control::JsonValue> params);

}  // namespace orvane::host::control_browser
