#pragma once
// Which network addresses a public service may live on: the one judgement of
// "loopback or private" for every place that refuses local targets (script
// requests after name resolution, page subresources by their URL's host).
//
// Threads: pure functions; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::base {

// IPv4 (host byte order): false inside the special-purpose blocks (0/8, 10/8,
// 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
// 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4,
// 240/4).
bool is_public_ipv4(std::uint32_t host_order);

// IPv6: ten zero bytes and then 0000 or FFFF (mapped and compatible forms, ::
// and ::1 among them) and the NAT64 prefix 64:ff9b::/96 are judged by their
// last four bytes as IPv4; otherwise false for fc00::/7, fe80::/10, fec0::/10,
// ff00::/8 and 2001:db8::/32.
bool is_public_ipv6(const std::array<std::uint8_t, 16>& bytes);

// The host of a URL as a browser writes it: for an address literal ("10.0.0.1",
// "[::1]") whether it is public; "localhost" and names below ".localhost"
// (which resolve to this machine) are not; none for any other name.
std::optional<bool> host_is_public(std::string_view host);

}  // namespace orvane::base
