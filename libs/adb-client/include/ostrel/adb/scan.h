#pragma once
// The LAN scan for ADB over TCP: connect probes on the usual ports of the
// given addresses, or of every host of the machine's own IPv4 /24 networks
// (getifaddrs) when none are given, and of the private hosts that answer an
// mDNS query for "_adb._tcp.local". Only a TCP connection is attempted here:
// nothing is sent over it, so no device prompts its user.
//
// Blocks its thread for up to the time budget: run it on a blocking pool.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "ostrel/adb/device.h"
#include "ostrel/adb/error.h"

namespace ostrel::adb {

using Ipv4Octets = std::array<std::uint8_t, 4>;

struct ScanConfig {
    std::vector<std::uint16_t> ports{5555, 9527, 5566};  // tried in this order
    std::chrono::milliseconds timeout{6000};              // the whole scan
    std::chrono::milliseconds connect_timeout{1200};      // each probe
    std::vector<Ipv4Octets> targets;                      // none: the local /24 networks
    std::size_t concurrency = 256;                        // probes in flight at once (0 counts as 1)
    bool mdns = false;                                    // ask "_adb._tcp.local" too
    // The connections still alive in the client's registry (live_devices()).
    std::vector<std::shared_ptr<Device>> live;
};

struct ScanHit {
    std::string host;  // dotted IPv4
    std::uint16_t port = 0;
    bool unresponsive = false;  // a live connection's device that did not answer the scan
    friend bool operator==(const ScanHit&, const ScanHit&) = default;
};

// Every address and port that accepted a connection within the budget, in
// target order (targets as given, else ascending; then mDNS answerers in the
// order they answered) and then port order. An mDNS answer counts only from a
// private sender (10/8, 172.16/12, 192.168/16) or one in a swept network.
// A live connection whose address is one of the scan's hosts and whose
// address and port did not answer comes last, marked unresponsive: the host
// holds it, so the device is still reported. Running out of time is no failure. Errors: NoNetwork "no local IPv4 network
// to scan" when no targets are given and the machine has no non-loopback IPv4
// interface; Io when the interfaces cannot be listed.
AdbResult<std::vector<ScanHit>> scan_lan(const ScanConfig& config);

// The fixed PTR query for "_adb._tcp.local" sent to 224.0.0.251:5353.
std::array<std::uint8_t, 33> adb_mdns_query();

// The .1 to .254 hosts of each non-loopback IPv4 interface's /24, ascending,
// each once.
AdbResult<std::vector<Ipv4Octets>> local_scan_targets();

}  // namespace ostrel::adb
