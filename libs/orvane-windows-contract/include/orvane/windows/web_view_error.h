#pragma once
// WebViewError: the web-view layer's error, and the error of every fallible
// WindowsHostBackend operation. It sits here because the backend contract is the
// lowest library that speaks it; the web-view host uses the same type.
#include <cstdint>
#include <string>

namespace orvane::windows {

struct WebViewError {
    enum class Kind : std::uint8_t {
        WebView,               // a web-view failure; the only kind this library makes
        InvalidCreateOptions,  // refused web-view create options
        Unsupported,           // text names an operation the platform does not offer
    };

    Kind kind = Kind::WebView;
    std::string text;

    static WebViewError web_view(std::string t) { return {Kind::WebView, std::move(t)}; }
    static WebViewError invalid_create_options(std::string t) {
        return {Kind::InvalidCreateOptions, std::move(t)};
    }
    static WebViewError unsupported(std::string operation) {
        return {Kind::Unsupported, std::move(operation)};
    }

    friend bool operator==(const WebViewError&, const WebViewError&) = default;
};

// "WebView error: {text}", "Invalid WebView create options: {text}",
// "{text} is not supported on this platform".
std::string to_string(const WebViewError& e);

}  // namespace orvane::windows
