#include "vesk/network_policy.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace vesk {
namespace {

struct PolicySlot {
    NetworkPolicy policy;
};

struct PrivateAddressSlot {
    bool allowed = false;
};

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

bool public_ipv4(std::uint32_t host_order) {
    for (const auto& block : kNonPublicIpv4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
        if ((host_order & mask) == block.base) return false;
    }
    return true;
}

bool public_ipv6(const asio::ip::address_v6::bytes_type& b) {
    bool leading_zero = true;
    for (int i = 0; i < 10; ++i) leading_zero = leading_zero && b[i] == 0;
    // Mapped (::ffff:a.b.c.d) and compatible (::a.b.c.d, :: and ::1 too) forms.
    if (leading_zero && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xff && b[11] == 0xff)))
        return public_ipv4(ipv4_of(b[12], b[13], b[14], b[15]));
    if ((b[0] & 0xfe) == 0xfc) return false;                                 // unique local fc00::/7
    if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return false;                 // fe80::/10 and fec0::/10
    if (b[0] == 0xff) return false;                                          // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b)        // NAT64 64:ff9b::/96
        return public_ipv4(ipv4_of(b[12], b[13], b[14], b[15]));
    return true;
}

}  // namespace

void set_network_policy(Runtime& runtime, NetworkPolicy policy) {
    runtime.store().insert(std::make_shared<PolicySlot>(PolicySlot{std::move(policy)}));
}

Result<void> check_network_request(Runtime& runtime, std::string_view host) {
    auto slot = runtime.store().get<PolicySlot>();
    if (!slot || !slot->policy) {
        return std::unexpected(host_error("E_PERMISSION_DENIED", "no network policy is installed"));
    }
    // A copy: the policy may replace the slot while it runs.
    auto policy = slot->policy;
    return policy(host);
}

void set_private_addresses_allowed(Runtime& runtime, bool allowed) {
    runtime.store().insert(std::make_shared<PrivateAddressSlot>(PrivateAddressSlot{allowed}));
}

bool private_addresses_allowed(Runtime& runtime) {
    auto slot = runtime.store().get<PrivateAddressSlot>();
    return slot && slot->allowed;
}

bool is_public_address(const asio::ip::address& address) {
    if (address.is_v4()) return public_ipv4(address.to_v4().to_uint());
    return public_ipv6(address.to_v6().to_bytes());
}

}  // namespace vesk
