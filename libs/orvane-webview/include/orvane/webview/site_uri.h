#pragma once
// Splitting an address as far as a website's data needs it: its scheme and
// host. Shared by the web view's site-data clearing and the browser's privacy
// page, so both agree on which website an address names.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview {

// An absolute URI (scheme ":" ...) or a path reference ("/...").
struct ParsedUri {
    std::string scheme;                    // ASCII lower case; empty for a path reference
    std::optional<std::string> authority;  // after "//", up to the path
    std::string host;                      // the authority without user information and port
};

// None for an empty text, one with spaces, controls or characters no URI
// holds, or a scheme that is not letters, digits, "+", "-" and ".".
std::optional<ParsedUri> parse_uri(std::string_view text);

}  // namespace orvane::webview
