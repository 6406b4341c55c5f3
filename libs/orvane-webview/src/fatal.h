#pragma once
// Unrecoverable faults of the WebView host: logged, then raised as a panic.
#include <string_view>

namespace orvane::webview {

[[noreturn]] void fatal(std::string_view message);

}  // namespace orvane::webview
