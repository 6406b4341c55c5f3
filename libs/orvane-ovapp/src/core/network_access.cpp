#include "orvane/ovapp/core/network_access.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/grant_names.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::ovapp {
namespace {

struct V4Range {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | std::uint32_t{d};
}

constexpr std::array<V4Range, 15> kSpecialV4 = {{
    {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},  {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},
    {v4(192, 88, 99, 0), 24}, {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
}};

bool is_public_v4(std::uint32_t address) {
    return std::none_of(kSpecialV4.begin(), kSpecialV4.end(), [&](const V4Range& range) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
        return (address & mask) == range.base;
    });
}

bool is_public_v6(const asio::ip::address_v6::bytes_type& b) {
    const bool ten_zero = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; });
    if (ten_zero && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xff && b[11] == 0xff))) {
        return is_public_v4(v4(b[12], b[13], b[14], b[15]));
    }
    if ((b[0] & 0xfe) == 0xfc) return false;                       // fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;       // fe80::/10
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;       // fec0::/10
    if (b[0] == 0xff) return false;                                // ff00::/8
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
    return true;
}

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

bool is_public_ip(const asio::ip::address& address) {
    if (address.is_v4()) return is_public_v4(address.to_v4().to_uint());
    return is_public_v6(address.to_v6().to_bytes());
}

bool host_allowed(const std::set<std::string>& patterns, std::string_view host, bool dev) {
    auto h = base::trim_white_space(host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    std::string_view candidate = h;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') candidate = h.substr(1, h.size() - 2);
    const bool wildcard = patterns.contains("*");
    const auto address = parse_ip(candidate);
    if (address && !is_public_ip(*address)) {
        if (!dev) return false;
        if (wildcard) return true;
        const auto normalised = normalize_domain_pattern(host);
        return normalised && patterns.contains(*normalised);
    }
    if (!address) {
        if (h.find('.') == std::string_view::npos) return false;
        if (ends_in_number(h)) return false;
    }
    const auto normalised = normalize_domain_pattern(host);
    if (!normalised) return wildcard && address && address->is_v6();
    if (wildcard || patterns.contains(*normalised)) return true;
    for (const auto& pattern : patterns) {
        if (!pattern.starts_with("*.")) continue;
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

}  // namespace orvane::ovapp
