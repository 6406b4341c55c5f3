#include <orvane/windows/web_view_error.h>

namespace orvane::windows {

std::string to_string(const WebViewError& e) {
    switch (e.kind) {
        case WebViewError::Kind::WebView: return "WebView error: " + e.text;
        case WebViewError::Kind::InvalidCreateOptions: return "Invalid WebView create options: " + e.text;
        case WebViewError::Kind::Unsupported: return e.text + " is not supported on this platform";
    }
    return e.text;
}

}  // namespace orvane::windows
