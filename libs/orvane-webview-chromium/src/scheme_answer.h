#pragma once
// How documents loaded as HTML and custom-scheme responses are put to the
// browser. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::webview::chromium {

// The canonical reason phrase of an HTTP status ("Not Found" for 404), or "OK"
// for a code that has none.
std::string_view reason_phrase(std::uint16_t status) noexcept;

// The headers sent: names lower-cased, in the given order, those whose value
// holds anything but printable ASCII (space to tilde) or tab left out.
std::vector<std::pair<std::string, std::string>> response_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// The document served at `navigation_url` for HTML loaded with `base_url`: the
// HTML as it is when the two URLs are the same text; else with
// <base href="{base_url}"> ("&" and '"' escaped) before the first "</head>",
// else right after the first "<body ...>" tag, else in front (tags matched
// without regard to ASCII case).
std::string inject_base_href(const std::string& html, std::string_view base_url, std::string_view navigation_url);

}  // namespace orvane::webview::chromium
