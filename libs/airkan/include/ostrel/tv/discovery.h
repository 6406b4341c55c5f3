#pragma once
// LAN discovery: finds TVs that run the TV-side service by sweeping /24
// networks and named hosts with the liveness request, and by probing the
// hosts that answer one mDNS query for "_airkan._tcp.local".
//
// Blocks its thread for up to `timeout` (plus, at most, one probe time-out
// while requests still in flight end): run it on the blocking pool.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ostrel/tv/address.h"
#include "ostrel/tv/client.h"
#include "ostrel/tv/error.h"

namespace ostrel::tv {

// A /24 network by its first three octets.
using Network24 = std::array<std::uint8_t, 3>;

struct DiscoverOptions {
    std::chrono::milliseconds timeout{0};  // the whole discovery, and how long mDNS answers are awaited
    std::vector<Network24> networks{};     // swept: .1 to .254 of each
    std::vector<Ipv4> hosts{};             // probed one by one
    bool mdns = false;
};

struct DiscoveredTv {
    Ipv4 ip;
    std::uint16_t port = 0;                // the client's control port
    std::optional<std::uint64_t> version;  // from the liveness reply
    std::optional<int> protocol;
    bool via_mdns = false;                 // first reported by an mDNS answer's probe
    friend bool operator==(const DiscoveredTv&, const DiscoveredTv&) = default;
};

// Every host that answered the liveness request with 2xx and JSON, once, in
// ascending address order. With neither networks nor hosts, the host's own
// network is swept; without one: NoNetwork "no local IPv4 network to discover
// on". Running out of time is no failure. An mDNS answer is probed only when
// its sender is in 10/8, 172.16/12, 192.168/16 or a swept network. At most the
// client's probe_limit() requests are in flight; each takes at most its
// probe_timeout().
std::expected<std::vector<DiscoveredTv>, TvError> discover(const Client& client, const DiscoverOptions& options);

// The first three octets of the host's IPv4 address toward 224.0.0.1,
// 239.255.255.250 or 8.8.8.8 (in that order; a connected UDP socket only
// selects a route, nothing is sent); none when no target gives one.
std::optional<Network24> local_network();

// The fixed PTR query for "_airkan._tcp.local" sent to 224.0.0.251:5353.
std::array<std::uint8_t, 36> mdns_query();

// 10/8, 172.16/12 and 192.168/16.
bool is_private_ipv4(Ipv4 address);

}  // namespace ostrel::tv
