/*
 * Translates the URLs of custom schemes to https origins under .localhost and back, by plain text
 * scanning. to_virtual_url and from_virtual_url do this for one URL; virtual_addresses_in_html
 * runs the first over a document and then widens its policy elements, while caller_url and
 * caller_text apply the second to what callers see. Both directions rest on the scheme being a
 * single label, which tells it from the host's own labels. The same scheme list has to be given
 * both ways, or an address translated on the way in stays virtual on the way out.
 */
#include "virtual_origin.h"

#include "virtual_address_script.h"

#include <orvane/base/public_address.h>
#include <orvane/base/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvane::webview::chromium {
namespace {

// Only ASCII letters change and the length stays the same, so offsets found in a lowered copy can
// be used on the original text, as widened_policy and virtual_addresses_in_html do.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), is_label_char);
}

// One or more labels separated by single dots.
bool is_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (;;) {
        const auto dot = host.find('.');
        // With no dot left, substr(0, npos) is the whole rest. A leading, doubled or trailing dot
        // leaves an empty label, which is_label refuses.
        if (!is_label(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        host.remove_prefix(dot + 1);
    }
}

// The scheme passed in has to be lower-case already; only the listed names are lowered here.
bool has_scheme(const std::vector<std::string>& schemes, std::string_view scheme) {
    return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return lowered(s) == scheme; });
}

}  // namespace

bool is_translatable_scheme(std::string_view scheme) noexcept { return is_label(scheme); }

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!is_label_char(c) && c != '+' && c != '.') return {};
    return lowered(scheme);
}

bool url_host_is_public(std::string_view url) {
    const std::string scheme = url_scheme(url);
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return true;
    auto rest = url.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return true;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 literal holds colons itself, so it is taken up to its closing bracket;
    // elsewhere the first colon starts the port.
    if (authority.starts_with('[')) {
        host = authority.substr(0, std::min(authority.find(']') + 1, authority.size()));
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
    }
    return orvane::base::host_is_public(host).value_or(true);
}

std::optional<std::expected<std::string, std::string>> to_virtual_url(std::string_view url,
                                                                      const std::vector<std::string>& schemes) {
    const std::string scheme = url_scheme(url);
    if (scheme.empty() || !is_translatable_scheme(scheme) || !has_scheme(schemes, scheme)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size() + 1);
    if (!rest.starts_with("//"))
        return std::unexpected(fmt::format("{} URL has no authority: {}", scheme, url));
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, end);
    if (!is_host_name(host))
        return std::unexpected(fmt::format("{} URL has no plain host name: {}", scheme, url));
    std::string_view tail = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
    std::string out = fmt::format("https://{}.{}{}", lowered(host), scheme, kVirtualOriginSuffix);
    if (!tail.starts_with('/')) out.push_back('/');
    out.append(tail);
    return out;
}

std::optional<std::string> from_virtual_url(std::string_view url, const std::vector<std::string>& schemes) {
    constexpr std::string_view kHttps = "https://";
    if (url.size() < kHttps.size() || lowered(url.substr(0, kHttps.size())) != kHttps) return std::nullopt;
    std::string_view rest = url.substr(kHttps.size());
    const auto end = rest.find_first_of("/?#");
    // Kept in a named string because inner, scheme and authority are views into it until the
    // result is formatted. A port stays part of it, so such a host fails the suffix test.
    const std::string host = lowered(rest.substr(0, end));
    const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!host.ends_with(kVirtualOriginSuffix)) return std::nullopt;
    const std::string_view inner = std::string_view(host).substr(0, host.size() - kVirtualOriginSuffix.size());
    const auto dot = inner.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = inner.substr(dot + 1);
    const std::string_view authority = inner.substr(0, dot);
    if (!is_translatable_scheme(scheme) || !has_scheme(schemes, scheme) || !is_host_name(authority))
        return std::nullopt;
    return fmt::format("{}://{}{}", scheme, authority, tail);
}

std::string caller_url(std::string_view url, const std::vector<std::string>& schemes) {
    if (auto translated = from_virtual_url(url, schemes)) return *translated;
    return std::string(url);
}

std::string caller_text(std::string_view text, const std::vector<std::string>& schemes) {
    constexpr std::string_view kHttps = "https://";
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(kHttps); at != std::string_view::npos; at = text.find(kHttps, at + 1)) {
        std::size_t end = at + kHttps.size();
        while (end < text.size() && (is_label_char(text[end]) || text[end] == '.')) ++end;
        if (end < text.size() && text[end] == ':') continue;  // a port: not a virtual origin
        auto translated = from_virtual_url(text.substr(at, end - at), schemes);
        if (!translated) continue;
        out.append(text.substr(done, at - done));
        out.append(*translated);
        done = end;
        at = end - 1;
    }
    out.append(text.substr(done));
    return out;
}

namespace {

bool is_scheme_char(char c) { return is_label_char(c) || c == '+' || c == '.'; }

}  // namespace

std::string widened_policy(std::string_view tag, const std::vector<std::string>& schemes) {
    const std::string low = lowered(tag);
    std::vector<std::pair<std::size_t, std::string>> inserts;
    for (const auto& scheme : schemes) {
        const std::string source = lowered(scheme) + ":";
        for (auto at = low.find(source); at != std::string::npos; at = low.find(source, at + 1)) {
            const auto end = at + source.size();
            const bool starts = at == 0 || (low[at - 1] == ' ' || low[at - 1] == '"' || low[at - 1] == '\'');
            const bool ends = end == low.size() || (low[end] == ' ' || low[end] == ';' || low[end] == '"' || low[end] == '\'');
            if (starts && ends)
                inserts.emplace_back(end, fmt::format(" https://*.{}{}", lowered(scheme), kVirtualOriginSuffix));
        }
    }
    std::sort(inserts.begin(), inserts.end());
    std::string out;
    std::size_t done = 0;
    for (const auto& [at, text] : inserts) {
        out.append(tag.substr(done, at - done));
        out.append(text);
        done = at;
    }
    out.append(tag.substr(done));
    return out;
}

std::string virtual_addresses_in_html(std::string_view html, const std::vector<std::string>& schemes) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = html.find("://"); at != std::string_view::npos; at = html.find("://", at + 3)) {
        std::size_t start = at;
        while (start > 0 && is_scheme_char(html[start - 1])) --start;
        if (start == at) continue;
        std::size_t end = at + 3;
        while (end < html.size() && (is_label_char(html[end]) || html[end] == '.')) ++end;
        if (end < html.size() && (html[end] == ':' || html[end] == '@')) continue;  // a port or user information
        std::size_t tail_end = end;
        // The address runs to a delimiter or white space. The cast makes bytes from 0x80 up part
        // of it; where char is signed they would otherwise be negative and end it.
        while (tail_end < html.size() && html[tail_end] != '"' && html[tail_end] != '\'' && html[tail_end] != ')' &&
               html[tail_end] != '<' && html[tail_end] != '>' && html[tail_end] != '`' &&
               static_cast<unsigned char>(html[tail_end]) > ' ')
            ++tail_end;
        auto translated = to_virtual_url(html.substr(start, tail_end - start), schemes);
        if (!translated || !*translated) continue;
        out.append(html.substr(done, start - done));
        out.append(**translated);
        done = tail_end;
        // The loop adds 3, so the search goes on at tail_end. The character there cannot be part
        // of a scheme, so the next walk back does not reach into text already copied.
        at = tail_end - 3;
    }
    out.append(html.substr(done));

    // The policy's "S:" sources admit the virtual origins the addresses now name.
    std::string result;
    done = 0;
    const std::string low = lowered(out);
    for (auto at = low.find("<meta"); at != std::string::npos; at = low.find("<meta", at + 1)) {
        const auto close = low.find('>', at);
        if (close == std::string::npos) break;
        if (low.substr(at, close - at).find("content-security-policy") == std::string::npos) continue;
        result.append(out, done, at - done);
        result.append(widened_policy(std::string_view(out).substr(at, close + 1 - at), schemes));
        done = close + 1;
    }
    result.append(out, done, std::string::npos);
    return result;
}

std::string virtual_address_script(const std::vector<std::string>& schemes) {
    if (schemes.empty()) return {};
    std::string list;
    for (const auto& scheme : schemes) {
        // Names that pass hold only letters, digits and -, so they can stand between quotes in the
        // script without escaping.
        if (!is_translatable_scheme(scheme)) continue;
        if (!list.empty()) list += ",";
        list += fmt::format("\"{}\"", lowered(scheme));
    }
    if (list.empty()) return {};
    return orvane::base::fill_placeholders(kVirtualAddressScript, {{"__SCHEMES__", list}, {"__SUFFIX__", kVirtualOriginSuffix}});
}

std::string virtual_origin_pattern(std::string_view scheme) {
    return fmt::format("https://*.{}{}/*", lowered(scheme), kVirtualOriginSuffix);
}

// Without a # find gives npos and substr returns the whole text. The result views the caller's
// text and must not outlive it.
std::string_view without_fragment(std::string_view url) noexcept { return url.substr(0, url.find('#')); }

std::string address_title(std::string_view url, std::size_t max_bytes) {
    std::string_view title = without_fragment(orvane::base::trim_white_space(url));
    const std::string scheme = url_scheme(title);
    if ((scheme == "http" || scheme == "https") && title.substr(scheme.size()).starts_with("://")) {
        title.remove_prefix(scheme.size() + 3);
        const auto authority_end = std::min(title.find_first_of("/?"), title.size());
        if (const auto at = title.substr(0, authority_end).rfind('@'); at != std::string_view::npos)
            title.remove_prefix(at + 1);
        // The first / or ? has to be the last character: host/ loses its slash, host/a/ keeps it.
        if (title.ends_with('/') && title.find_first_of("/?") == title.size() - 1) title.remove_suffix(1);
    }
    // The text is longer than max_bytes here, so title[cut] can be read. With a limit of 4, abc
    // and a two-byte character (5 bytes) move cut from 4 to 3 and give abc.
    if (title.size() > max_bytes) {
        // Cut before the character that the limit would split (continuation bytes are 10xxxxxx).
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title = title.substr(0, cut);
    }
    return std::string(title);
}

std::string document_key(std::string_view url) {
    // Trimming comes after the fragment is cut, so white space before a # goes too. Slashes at the
    // end of a query are removed like those of a path.
    std::string_view key = orvane::base::trim_white_space(without_fragment(url));
    while (key.ends_with('/')) key.remove_suffix(1);
    return std::string(key);
}

}  // namespace orvane::webview::chromium
