#pragma once
// The network policy hook of a runtime: the one slot that decides whether a
// script's HTTP request may reach a host.
//
// The HTTP layer calls check_network_request with the host of the request's
// URL before it opens any connection, and again with the host of every
// redirect target before it follows the redirect; a refusal rejects the
// request with the policy's error. Nothing else about the request (scheme,
// port, resolved addresses) reaches the policy: the caller checks those.
//
// Threads: the runtime's thread only, like the runtime's store.
#include <functional>
#include <string_view>

#include <asio/ip/address.hpp>

#include "vesk/runtime.h"
#include "vesk/value.h"

namespace vesk {

// Given the host as taken from a URL (possibly with a trailing dot, an IPv6
// literal still in square brackets), success or the error of the refusal.
using NetworkPolicy = std::function<Result<void>(std::string_view host)>;

// Replaces the runtime's policy wholesale (an empty function clears it).
void set_network_policy(Runtime& runtime, NetworkPolicy policy);

// Asks the runtime's policy about `host`. A runtime without a policy refuses
// every host with E_PERMISSION_DENIED "no network policy is installed": a
// runtime nobody configured reaches nothing.
Result<void> check_network_request(Runtime& runtime, std::string_view host);

// Whether the HTTP layer may connect to addresses that are not public
// (loopback, private, link-local, unique-local IPv6, IPv4-mapped forms of
// those): only development runs allow it. Checked at connect time against
// the resolved address, so a granted name that resolves to 127.0.0.1 still
// cannot reach local services. Off until set.
void set_private_addresses_allowed(Runtime& runtime, bool allowed);
bool private_addresses_allowed(Runtime& runtime);

// Whether `address` is public. False for the special-purpose IPv4 blocks
// (0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
// 192.0.2/24, 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24,
// 203.0.113/24, 224/4, 240/4); IPv6 with ten zero bytes and then 0000 or
// FFFF (mapped and compatible forms, :: and ::1 among them) and the NAT64
// prefix 64:ff9b::/96 are judged by their last four bytes as IPv4; otherwise
// false for fc00::/7, fe80::/10, fec0::/10, ff00::/8 and 2001:db8::/32.
bool is_public_address(const asio::ip::address& address);

}  // namespace vesk
