#pragma once
// Small text and URL services shared by many callers: handing a URL to the
// system's handler, turning a "file://" URI into a path, escaping text for a
// JSON string built by hand, and reading hexadecimal digits.
//
// Threads: any thread; nothing here keeps state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// Hands `url`, trimmed of white space at both ends, to the desktop's handler
// (ostrel::pal::open_external) without waiting for it. Only http, https,
// mailto and tel URLs go out; every other scheme, `file:` included, and a URL
// holding white space or control characters are refused with InvalidParameter
// and the opener's text ("scheme not allowed: {scheme}", "invalid url"). An
// opener that cannot start gives Platform "failed to start xdg-open: {}".
std::expected<void, PlatformError> open_with_system_handler(std::string_view url);

// The local path of a "file://" URI: the text trimmed, a leading "file://"
// removed, nothing percent-decoded ("file:///a b" gives "/a b"). A text
// without a scheme is the path itself. Errors: Platform "URI is empty" for a
// blank text; Platform "Unsupported URI scheme: {}" when "://" remains.
std::expected<std::string, PlatformError> file_uri_to_path(std::string_view uri);

// `text` made safe inside a JSON string: backslash and double quote are
// escaped, line feed, carriage return and tab as \n, \r and \t, and every
// other character below 0x20 as \u00XX, so the result is always valid JSON.
std::string escape_json_text(std::string_view text);

// 0-9, a-f and A-F as 0 to 15; none for any other character.
std::optional<std::uint8_t> hex_digit_value(char c);
// Two hexadecimal digits, the first the high half.
std::optional<std::uint8_t> parse_hex_byte(char high, char low);

}  // namespace orvane::platform
