/*
 * Decides whether an app may contact a host by matching the host's text against the patterns
 * granted to the app. OvApp::may_reach_host leads to check_network_access, which fetches the
 * grants and the dev flag and hands both to host_allowed. Literal addresses and names are judged
 * differently there, and some hosts are refused even under the "*" pattern. No name is looked up,
 * so the answer says nothing about the address a name resolves to.
 */
#include "orvane/ovapp/core/network_access.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/grant_names.h"
#include "orvane/ovapp/core/ovapp.h"
#include "vesk/network_policy.h"

namespace orvane::ovapp {
namespace {

std::optional<asio::ip::address> parse_ip(std::string_view text) {
    // Zone ids ("fe80::1%eth0") are no part of a URL host.
    if (text.find('%') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    auto address = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

// The last label looks like a number (decimal or 0x hexadecimal).
bool ends_in_number(std::string_view name) {
    const auto dot = name.rfind('.');
    auto last = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (last.empty()) return false;
    if (last.size() > 1 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) return true;
    return std::all_of(last.begin(), last.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_public_ip(const asio::ip::address& address) { return vesk::is_public_address(address); }

bool host_allowed(const std::set<std::string>& patterns, std::string_view host, bool dev) {
    auto h = base::trim_white_space(host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    std::string_view candidate = h;
    // The brackets of an IPv6 host are dropped only for address parsing: "[::1]" is tried as
    // "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') candidate = h.substr(1, h.size() - 2);
    const bool wildcard = patterns.contains("*");
    const auto address = parse_ip(candidate);
    if (address && !is_public_ip(*address)) {
        if (!dev) return false;
        if (wildcard) return true;
        // In dev mode a non-public address without "*" needs a pattern equal to its normalised
        // form; "*." patterns are not consulted.
        const auto normalised = normalize_domain_pattern(host);
        return normalised && patterns.contains(*normalised);
    }
    if (!address) {
        if (h.find('.') == std::string_view::npos) return false;
        // Short forms such as "127.1" are no address to parse_ip, yet other resolvers may read
        // them as one, so they are refused before the wildcard is considered.
        if (ends_in_number(h)) return false;
    }
    const auto normalised = normalize_domain_pattern(host);
    // Only a public address can still be set here. A host without a normalised form passes just
    // when it is IPv6 and "*" is granted.
    if (!normalised) return wildcard && address && address->is_v6();
    if (wildcard || patterns.contains(*normalised)) return true;
    for (const auto& pattern : patterns) {
        if (!pattern.starts_with("*.")) continue;
        // Cutting only the "*" keeps the dot: "*.example.com" matches "a.example.com", but neither
        // "example.com" nor "myexample.com".
        if (normalised->ends_with(std::string_view(pattern).substr(1))) return true;
    }
    return false;
}

bool check_network_access(const OvApp& app, std::string_view host) {
    const bool dev = dev_ws_enabled();
    const auto grants = app.grant_holder().value();
    if (!grants) return false;
    return host_allowed(grants->hosts, host, dev);
}

}  // namespace orvane::ovapp

namespace orvane::ovapp {

bool OvApp::may_reach_host(std::string_view host) const { return check_network_access(*this, host); }

bool OvApp::private_addresses_allowed() const { return dev_ws_enabled(); }

}  // namespace orvane::ovapp
