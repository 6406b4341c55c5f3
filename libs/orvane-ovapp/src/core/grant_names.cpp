/*
 * Checks and normalises the names that grants are written in: host patterns and privilege ids.
 * Both normalisers trim white space and return nullopt for bad input, leaving the caller to choose
 * between skipping and failing.
 */
#include "orvane/ovapp/core/grant_names.h"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace orvane::ovapp {
namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool is_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Walks the labels between dots; the last one ends at npos. "a..b" fails on its empty middle label
// and "a-.com" on the trailing hyphen.
bool is_valid_host(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaxLabelLength) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), is_label_byte)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}


// Non-ASCII white space needs no test of its own: host names are ASCII only.
bool has_white_space(std::string_view s) { return s.find_first_of(" \t\n\r\v\f") != std::string_view::npos; }

}  // namespace

// Accepts "*", a plain host, or "*." before a host, and lowers the case: " *.Example.COM. "
// becomes "*.example.com". Schemes, paths and ports are refused, so "example.com:8080" gives
// nullopt.
std::optional<std::string> normalize_domain_pattern(std::string_view text) {
    auto t = base::trim_white_space(text);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t == "*") return std::string("*");
    if (t.empty() || t.find("://") != std::string_view::npos || t.find_first_of("/\\:") != std::string_view::npos ||
        has_white_space(t))
        return std::nullopt;
    if (t.starts_with("*.")) {
        const auto host = t.substr(2);
        // The part after "*." needs a dot of its own, so "*.com" is refused.
        if (host.find('.') == std::string_view::npos || !is_valid_host(host)) return std::nullopt;
        return "*." + base::ascii_lower(host);
    }
    if (!is_valid_host(t)) return std::nullopt;
    return base::ascii_lower(t);
}

// Upper case is refused, not lowered. "*" is refused too, so callers that allow the wildcard must
// test for it first.
std::optional<std::string> normalize_privilege_id(std::string_view text) {
    const auto t = base::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::string(t);
}

std::expected<std::string, OvAppError> parse_privilege_id(std::string_view text) {
    auto id = normalize_privilege_id(text);
    if (!id)
        return std::unexpected(
            OvAppError::invalid_parameter(fmt::format("security privilege id must be a lowercase identifier: {}", text)));
    return *id;
}

}  // namespace orvane::ovapp
