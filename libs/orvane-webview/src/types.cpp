/*
 * Turns an evaluation error into a readable message, adding the error's own text for the kinds
 * that carry detail.
 */
#include <orvane/webview/types.h>

#include <fmt/format.h>

namespace orvane::webview {

std::string to_string(const WebViewEvalError& e) {
    switch (e.kind) {
        case WebViewEvalError::Kind::JavaScript: return fmt::format("JavaScript error: {}", e.text);
        case WebViewEvalError::Kind::Timeout: return "JavaScript evaluation timed out";
        case WebViewEvalError::Kind::Unsupported: return fmt::format("JavaScript evaluation unsupported: {}", e.text);
        case WebViewEvalError::Kind::Destroyed: return "WebView destroyed during JavaScript evaluation";
        case WebViewEvalError::Kind::NavigationChanged: return "Navigation changed during JavaScript evaluation";
        // Leaves the switch for the return below, which also catches a value outside the
        // enumerators. Without a default label, compilers can warn when a new kind is not handled.
        case WebViewEvalError::Kind::Platform: break;
    }
    return fmt::format("Platform JavaScript evaluation error: {}", e.text);
}

}  // namespace orvane::webview
