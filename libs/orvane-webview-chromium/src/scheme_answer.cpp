/*
 * Turns scheme responses and HTML loaded as text into what the browser is given, ending in the
 * JSON parameters of one Fetch.fulfillRequest. The functions share no state and hand on what they
 * change through the header list, the body and the returned length. bound_partial_answer settles
 * the length to send, so it belongs before read_answer_body. virtual_addresses_in_answer changes
 * the body and its Content-Length together and has to run before fulfill_params_text, which copies
 * both into its text.
 */
#include "scheme_answer.h"

#include <orvane/base/base64url.h>
#include <orvane/base/text.h>
#include <orvane/webview/file_range_stream.h>

#include "cdp_text.h"
#include "virtual_origin.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace orvane::webview::chromium {

std::string_view reason_phrase(std::uint16_t status) noexcept {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "OK";
    }
}

std::vector<std::pair<std::string, std::string>> response_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : headers) {
        // An empty value passes. Carriage return and line feed fail, and so do bytes from 0x80 up,
        // whether char is signed (negative, below the space) or not (above the tilde).
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
        if (printable) out.emplace_back(orvane::base::ascii_lower(name), value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> scheme_answer_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // The names are lower-case after this call, which is why a plain == is enough for them below.
    // A trimmed value of exactly null is dropped; * or a named origin stays.
    auto out = response_headers(headers);
    std::erase_if(out, [](const auto& header) {
        return header.first == "access-control-allow-origin" && orvane::base::trim_white_space(header.second) == "null";
    });
    return out;
}

namespace {

// Takes text that is digits from end to end: from_chars accepts no leading space or sign for an
// unsigned type, a value beyond 64 bits sets ec, and the end check refuses trailing text as in
// 12x.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Checks everything first and writes last, so each early return leaves the headers as they were.
// Length 900, limit 300 and bytes 100-999/5000 give bytes 100-399/5000, a Content-Length of 300
// and the result 300.
std::uint64_t bound_partial_answer(std::uint16_t status, std::vector<std::pair<std::string, std::string>>& headers,
                                   std::uint64_t length, std::uint64_t limit) {
    if (status != 206 || length <= limit || limit == 0) return length;
    // These point into the caller's list, which is not resized while they are in use. Of repeated
    // names the last is taken.
    std::string* range = nullptr;
    std::string* size = nullptr;
    for (auto& [name, value] : headers) {
        if (orvane::base::equals_ignore_ascii_case(name, "content-range")) range = &value;
        else if (orvane::base::equals_ignore_ascii_case(name, "content-length")) size = &value;
    }
    if (!range) return length;
    std::string_view text = orvane::base::trim_white_space(*range);
    if (!text.starts_with("bytes ")) return length;
    text.remove_prefix(6);
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    // The slash has to come after the dash, or the count slash - dash - 1 below would wrap around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return length;
    const auto start = decimal(text.substr(0, dash));
    const auto end = decimal(text.substr(dash + 1, slash - dash - 1));
    const auto total = text.substr(slash + 1);
    // The order is tested before the subtraction, which would wrap for unsigned values. The span
    // has to match the body: 100-999 is 900 bytes. As limit is less than length, start + limit - 1
    // then stays below end and cannot overflow.
    if (!start || !end || *end < *start || *end - *start + 1 != length) return length;
    *range = fmt::format("bytes {}-{}/{}", *start, *start + limit - 1, total);
    if (size) *size = std::to_string(limit);
    return limit;
}

// Only a whole answer is rewritten: the virtual form is longer than the address it replaces, so in
// a 206 the byte positions of Content-Range would no longer fit the body.
void virtual_addresses_in_answer(std::uint16_t status, std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string& body, const std::vector<std::string>& schemes) {
    if (status != 200 || schemes.empty()) return;
    const auto type = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
        return orvane::base::equals_ignore_ascii_case(header.first, "content-type");
    });
    if (type == headers.end()) return;
    const std::string lowered = orvane::base::ascii_lower(orvane::base::trim_white_space(type->second));
    if (lowered != "text/html" && !lowered.starts_with("text/html;")) return;
    body = virtual_addresses_in_html(body, schemes);
    for (auto& [name, value] : headers)
        if (orvane::base::equals_ignore_ascii_case(name, "content-length")) value = std::to_string(body.size());
}

std::optional<std::string> read_answer_body(FileRangeStream& stream, std::uint64_t length) {
    std::string out;
    bool failed = false;
    // Read straight into the room, which is not cleared first. The length
    // given to the reader is not used: g++ 12's library may pass the capacity.
    const auto size = static_cast<std::size_t>(length);
    // The callback has to return how many characters it wrote; the string is cut to that count, so
    // a stream that ends early leaves no unwritten bytes in it.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        std::size_t filled = 0;
        while (filled < size) {
            std::uint32_t got = 0;
            const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(size - filled, 1u << 20));
            const auto status = stream.read(data + filled, want, &got);
            if (status == StreamStatus::ReadFault || status == StreamStatus::Fail) {
                failed = true;
                return std::size_t{0};
            }
            filled += got;
            // A short read counts as the end of the stream, not as an error.
            if (got < want) break;
        }
        return filled;
    });
    if (failed) return std::nullopt;
    return out;
}

std::string fulfill_params_text(const std::string& request_id, int status, std::string_view reason,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body) {
    std::string text;
    // Base64 makes 4 characters of every 3 bytes, rounded up: 10 bytes give 12 / 3 * 4 = 16. The
    // 256 is room for the rest; longer headers make the string grow.
    text.reserve((body.size() + 2) / 3 * 4 + 256);
    text += "{\"requestId\":";
    append_json_string(text, request_id);
    text += fmt::format(",\"responseCode\":{},\"responseHeaders\":[", status);
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) text.push_back(',');
        first = false;
        text += "{\"name\":";
        append_json_string(text, name);
        text += ",\"value\":";
        append_json_string(text, value);
        text.push_back('}');
    }
    text.push_back(']');
    if (!reason.empty()) {
        text += ",\"responsePhrase\":";
        append_json_string(text, reason);
    }
    // The base64 alphabet needs no escaping.
    text += ",\"body\":\"";
    orvane::base::append_base64(text, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    text += "\"}";
    return text;
}

std::string inject_base_href(const std::string& html, std::string_view base_url, std::string_view navigation_url) {
    if (navigation_url == base_url) return html;
    std::string escaped;
    // These two matter inside a double-quoted attribute: a quote would end it, and an ampersand
    // could start a character reference.
    for (char c : base_url) {
        if (c == '&') escaped += "&amp;";
        else if (c == '"') escaped += "&quot;";
        else escaped += c;
    }
    const std::string element = "<base href=\"" + escaped + "\">";
    // Lower-casing ASCII keeps each byte in its place, so an offset found in this copy can cut
    // html itself, whose letter case is kept.
    const std::string lower = orvane::base::ascii_lower(html);
    if (auto head = lower.find("</head>"); head != std::string::npos)
        return html.substr(0, head) + element + html.substr(head);
    if (auto body = lower.find("<body"); body != std::string::npos) {
        if (auto close = lower.find('>', body); close != std::string::npos)
            return html.substr(0, close + 1) + element + html.substr(close + 1);
    }
    return element + html;
}

}  // namespace orvane::webview::chromium
