// The match key under which two addresses count as the same page, and the
// address bar's test of whether a typed text is a web address.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "orvane/base/text.h"
#include "orvane/browser_shell/browser_shell.h"

namespace orvane::browser_shell {
namespace {

// Unicode white space anywhere in the text (tested at every code point start).
bool has_white_space(std::string_view text) {
    // Trims the rest of the text from each position; a shorter result means white space. In "a b"
    // the rest at i = 1 is " b", which trims from 2 bytes to 1.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes are 0x80 to 0xBF. A rest that began on one would be a broken
        // sequence.
        if (byte >= 0x80 && byte < 0xC0) continue;  // inside a code point
        if (base::trim_white_space(text.substr(i)).size() != text.size() - i) return true;
    }
    return false;
}

// Empty text is not a number, so "host:" with no port is refused by host_of.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ip_address(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view doesn't promise. The 16 bytes hold
    // an IPv6 address, the larger of the two.
    const std::string text(host);
    std::array<unsigned char, 16> out{};
    return inet_pton(AF_INET, text.c_str(), out.data()) == 1 || inet_pton(AF_INET6, text.c_str(), out.data()) == 1;
}

// The host of "host[:port]" or "[v6][:port]"; none when the form is wrong.
std::optional<std::string_view> host_of(std::string_view host_and_port) {
    // "[::1]:80" has close = 4 and ":80" after it, giving "::1". close == 1 is the empty "[]".
    if (host_and_port.starts_with('[')) {
        const auto close = host_and_port.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const auto after = host_and_port.substr(close + 1);
        if (!after.empty() && !(after.starts_with(':') && all_digits(after.substr(1)))) return std::nullopt;
        return host_and_port.substr(1, close - 1);
    }
    const auto colon = host_and_port.rfind(':');
    if (colon == std::string_view::npos) return host_and_port;
    if (colon == 0 || !all_digits(host_and_port.substr(colon + 1))) return std::nullopt;
    return host_and_port.substr(0, colon);
}

}  // namespace

std::string url_match_key(std::string_view url) {
    auto text = base::trim_white_space(url);
    text = text.substr(0, text.find('#'));
    // Done after the fragment is cut, or the slash in "/#top" would not be at the end. Only one
    // slash goes.
    if (text.ends_with('/')) text.remove_suffix(1);
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::string(text);
    const auto rest = text.substr(separator + 3);
    const auto host_end = std::min(rest.find_first_of("/?"), rest.size());
    return base::ascii_lower(text.substr(0, separator)) + "://" + base::ascii_lower(rest.substr(0, host_end)) +
           std::string(rest.substr(host_end));
}

std::optional<ClassifiedUrl> classify_url_input(std::string_view input, std::string_view default_scheme) {
    const auto text = base::trim_white_space(input);
    if (text.empty() || has_white_space(text)) return std::nullopt;
    const bool added = text.find("://") == std::string_view::npos;
    const std::string candidate = added ? std::string(default_scheme) + "://" + std::string(text) : std::string(text);
    const auto separator = candidate.find("://");
    const std::string scheme = base::ascii_lower(std::string_view(candidate).substr(0, separator));
    const auto rest = std::string_view(candidate).substr(separator + 3);
    if ((scheme != "http" && scheme != "https") || rest.empty() || rest.find_first_of("/?#") == 0) return std::nullopt;
    const auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    // Anything up to the last '@' is user information and not part of the host.
    const auto at = authority.rfind('@');
    const auto host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host_and_port.empty()) return std::nullopt;
    const auto host = host_of(host_and_port);
    if (!host) return std::nullopt;
    if (added && base::ascii_lower(*host) != "localhost" && host->find('.') == std::string_view::npos &&
        !is_ip_address(*host))
        return std::nullopt;
    ClassifiedUrl out{scheme + "://" + std::string(rest), std::nullopt};
    if (added) out.added_scheme = std::string(default_scheme);
    return out;
}

}  // namespace orvane::browser_shell
