#pragma once
// The scan behind `ov.ostrel.tv.scan()`: airkan discovery and the ADB LAN
// scan side by side, an identity probe of every endpoint found, endpoints of
// one TV merged into one device, and the link each device is driven over.
//
// run_scan blocks its thread for the discoveries and probes: run it on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/tv/address.h"
#include "ostrel/tv/bridge/device.h"
#include "ostrel/tv/bridge/transports.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// One TV while endpoints are merged.
struct ScanGroup {
    std::vector<std::string> ids;
    std::vector<Ipv4> addresses;
    std::vector<TvEndpoint> endpoints;
    std::optional<std::string> name;
    std::optional<std::pair<Ipv4, std::uint16_t>> adb;           // answering ADB endpoint, first merged
    bool adb_authorized = false;                                 // of that endpoint
    std::optional<std::pair<Ipv4, std::uint16_t>> fallback_adb;  // unresponsive ADB endpoint, last merged
    std::optional<Ipv4> airkan;                                  // first airkan endpoint
    friend bool operator==(const ScanGroup&, const ScanGroup&) = default;
};

// Endpoints in order; each joins every group that shares its address or its
// id (those folded together in their order) and the result goes to the end.
// With `drop_silent`, groups with no id and no name that are reachable over
// something other than an unresponsive ADB endpoint alone are removed.
std::vector<ScanGroup> merge_scan_candidates(const std::vector<TvCandidate>& candidates, bool drop_silent);

struct ScanSettings {
    std::vector<std::uint16_t> adb_ports{5555, 9527, 5566};
    std::chrono::milliseconds adb_connect_timeout{1200};
    ProbeLimits probe_limits{};
};

// The scan of `hosts` (none: the local networks) within `timeout` for each
// discovery. A discovery that fails is logged ("tv scan (airkan): ...",
// "tv scan (adb): ...") and the scan goes on without it. Errors: the
// contexts' (E_TV_IO, E_TV_KEY).
std::expected<std::vector<TvDevice>, vesk::Error> run_scan(std::chrono::milliseconds timeout, std::vector<Ipv4> hosts,
                                                           const ScanSettings& settings = {});

}  // namespace ostrel::tv::bridge
