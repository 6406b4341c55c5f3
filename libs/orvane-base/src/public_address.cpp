/*
 * Decides whether an address or a URL host lies outside the special-purpose ranges. Host text is
 * parsed into an IPv4 or IPv6 address; IPv6 forms that embed an IPv4 address are judged by that
 * inner address, through the same table scan as plain IPv4. Names are not resolved, so apart from
 * localhost they get no verdict.
 */
#include "orvane/base/public_address.h"

#include <arpa/inet.h>

#include <string>

#include "orvane/base/text.h"

namespace orvane::base {
namespace {

// The base is in host byte order, and its bits below the prefix must be zero, or the block could
// not match.
struct Ipv4Block {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t ipv4_of(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Special-purpose IPv4 blocks: nothing a public service lives on.
constexpr std::array<Ipv4Block, 15> kNonPublicIpv4 = {{
    {ipv4_of(0, 0, 0, 0), 8},      {ipv4_of(10, 0, 0, 0), 8},     {ipv4_of(100, 64, 0, 0), 10}, {ipv4_of(127, 0, 0, 0), 8},
    {ipv4_of(169, 254, 0, 0), 16}, {ipv4_of(172, 16, 0, 0), 12},  {ipv4_of(192, 0, 0, 0), 24},  {ipv4_of(192, 0, 2, 0), 24},
    {ipv4_of(192, 88, 99, 0), 24}, {ipv4_of(192, 168, 0, 0), 16}, {ipv4_of(198, 18, 0, 0), 15}, {ipv4_of(198, 51, 100, 0), 24},
    {ipv4_of(203, 0, 113, 0), 24}, {ipv4_of(224, 0, 0, 0), 4},    {ipv4_of(240, 0, 0, 0), 4},
}};

}  // namespace

bool is_public_ipv4(std::uint32_t host_order) {
    for (const auto& block : kNonPublicIpv4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
        if ((host_order & mask) == block.base) return false;
    }
    return true;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& b) {
    bool leading_zero = true;
    for (int i = 0; i < 10; ++i) leading_zero = leading_zero && b[i] == 0;
    // Mapped (::ffff:a.b.c.d) and compatible (::a.b.c.d, :: and ::1 too) forms.
    if (leading_zero && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xff && b[11] == 0xff)))
        return is_public_ipv4(ipv4_of(b[12], b[13], b[14], b[15]));
    if ((b[0] & 0xfe) == 0xfc) return false;                                 // unique local fc00::/7
    if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return false;                 // fe80::/10 and fec0::/10
    if (b[0] == 0xff) return false;                                          // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b)        // NAT64 64:ff9b::/96
        return is_public_ipv4(ipv4_of(b[12], b[13], b[14], b[15]));
    return true;
}

// An empty result means undecided: an ordinary name, or brackets around something that is no IPv6
// literal. Callers must keep it apart from false.
std::optional<bool> host_is_public(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::array<std::uint8_t, 16> bytes{};
        const std::string literal(host.substr(1, host.size() - 2));
        if (::inet_pton(AF_INET6, literal.c_str(), bytes.data()) != 1) return std::nullopt;
        return is_public_ipv6(bytes);
    }
    const std::string lowered = ascii_lower(host);
    if (lowered == "localhost" || lowered.ends_with(".localhost")) return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, lowered.c_str(), &v4) == 1) return is_public_ipv4(ntohl(v4.s_addr));
    return std::nullopt;
}

}  // namespace orvane::base
