// Paths out of a dropped URI list (see drop.h).
#include <ostrel/winsys/drop.h>

#include <glib.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace ostrel::winsys {
namespace drop_impl {

// Turns the raw text of a dropped URI list into local file paths or web links. Both entry points
// run take_uris, which splits the list into lines and hands the usable ones to a converter,
// local_path or web_link. A converter answers nullopt for a URI it refuses, and the loop goes on,
// so one bad line does not spoil the rest. same_host ignores the case of ASCII letters and serves
// for schemes as well as host names. Nothing is kept between calls.
bool same_host(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::optional<std::string> percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both hex digits must lie inside the input: "%4" at the end fails, while "%41" has i + 2
        // == 2 < 3 and gives 'A'.
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = g_ascii_xdigit_value(in[i + 1]), lo = g_ascii_xdigit_value(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> local_path(std::string_view uri, std::string_view this_host) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size() || !same_host(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = uri.substr(0, slash);
    if (!host.empty() && !same_host(host, "localhost") && (this_host.empty() || !same_host(host, this_host)))
        return std::nullopt;
    const auto raw = uri.substr(slash);
    // Tested before decoding, so an escaped "%3F" or "%23" still gives a file name with '?' or '#'
    // in it.
    if (raw.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto path = percent_decode(raw);
    // These tests need the decoded bytes: "%00" becomes a NUL only then, and escapes can spell
    // invalid UTF-8.
    if (!path || path->empty() || path->size() > kMaxDropPathBytes || path->find('\0') != std::string::npos ||
        !g_utf8_validate_len(path->data(), path->size(), nullptr))
        return std::nullopt;
    return path;
}

std::optional<std::string> web_link(std::string_view uri) {
    const bool web = std::ranges::any_of(std::initializer_list<std::string_view>{"http://", "https://"},
                                         [&](std::string_view scheme) {
                                             return uri.size() > scheme.size() &&
                                                    same_host(uri.substr(0, scheme.size()), scheme);
                                         });
    if (!web || uri.size() > kMaxDropLinkBytes ||
        std::ranges::any_of(uri, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
        !g_utf8_validate_len(uri.data(), uri.size(), nullptr))
        return std::nullopt;
    // The link is returned as written, with its escapes left undecoded.
    return std::string(uri);
}

// Each URI of the list (its lines, trimmed, without comments) that `take`
// turns into a value, at most `most` of them; nothing for a list over the cap.
template <class Take>
std::vector<std::string> take_uris(std::string_view list, std::size_t most, Take&& take) {
    std::vector<std::string> out;
    if (list.size() > kMaxDropDataBytes) return out;
    // Refused lines do not count towards `most`; the order of the list and its duplicates are
    // kept.
    while (!list.empty() && out.size() < most) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // The list moves on before the line is examined, so the `continue` below cannot loop on
        // the same line.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto value = take(line)) out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace drop_impl

std::vector<std::string> local_paths_from_uri_list(std::string_view list, std::string_view this_host) {
    return drop_impl::take_uris(list, kMaxDropFiles,
                                [&](std::string_view uri) { return drop_impl::local_path(uri, this_host); });
}

std::vector<std::string> web_links_from_uri_list(std::string_view list) {
    return drop_impl::take_uris(list, kMaxDropLinks, drop_impl::web_link);
}

}  // namespace ostrel::winsys
