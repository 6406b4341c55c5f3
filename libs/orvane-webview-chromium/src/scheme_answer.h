#pragma once
// How documents loaded as HTML and custom-scheme responses are put to the
// browser. Pure; any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::webview {
class FileRangeStream;
}

namespace orvane::webview::chromium {

// The canonical reason phrase of an HTTP status ("Not Found" for 404), or "OK"
// for a code that has none.
std::string_view reason_phrase(std::uint16_t status) noexcept;

// The headers sent: names lower-cased, in the given order, those whose value
// holds anything but printable ASCII (space to tilde) or tab left out.
std::vector<std::pair<std::string, std::string>> response_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// The headers of a custom-scheme answer as the browser gets them:
// response_headers without "Access-Control-Allow-Origin: null". The scheme's
// own documents load same-origin and need no such header, and an
// opaque-origin document (a sandboxed frame, a data: URL) must not be let read
// the scheme's files by it.
std::vector<std::pair<std::string, std::string>> scheme_answer_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// A 206 answer of `length` bytes whose Content-Range reads "bytes S-E/T" cut
// to its first `limit` bytes: Content-Range and Content-Length (names in any
// case) rewritten in place. Gives the length to send: `length` itself for
// any other status, a length within the limit, or headers that do not parse.
std::uint64_t bound_partial_answer(std::uint16_t status, std::vector<std::pair<std::string, std::string>>& headers,
                                   std::uint64_t length, std::uint64_t limit);

// A scheme's HTML answer (status 200, content type text/html) as the browser
// gets it: the addresses of `schemes` written in it in their virtual form, as
// for a document loaded as HTML (virtual_addresses_in_html), and its
// Content-Length (name in any case) made to match. Any other answer, or no
// schemes, leaves both as they are.
void virtual_addresses_in_answer(std::uint16_t status, std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string& body, const std::vector<std::string>& schemes);

// The first `length` bytes of a response body stream (fewer when it ends
// first), read in bounded steps; none when the file cannot be read.
std::optional<std::string> read_answer_body(FileRangeStream& stream, std::uint64_t length);

// The parameters of Fetch.fulfillRequest for an answer (the body base64), as
// the JSON text sent: written once, the body straight into it.
std::string fulfill_params_text(const std::string& request_id, int status, std::string_view reason,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body);

// The document served at `navigation_url` for HTML loaded with `base_url`: the
// HTML as it is when the two URLs are the same text; else with
// <base href="{base_url}"> ("&" and '"' escaped) before the first "</head>",
// else right after the first "<body ...>" tag, else in front (tags matched
// without regard to ASCII case).
std::string inject_base_href(const std::string& html, std::string_view base_url, std::string_view navigation_url);

}  // namespace orvane::webview::chromium
