#include "ostrel/tv/bridge/scan.h"

#include <algorithm>
#include <future>
#include <set>

#include <vesk/value.h>

#include "orvane/log/logging.h"
#include "ostrel/adb/scan.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/state.h"
#include "ostrel/tv/discovery.h"

namespace ostrel::tv::bridge {
namespace {

constexpr std::string_view kScanLogTarget = "ostrel_tv_bridge";

void fold(ScanGroup& into, ScanGroup&& from) {
    into.ids.insert(into.ids.end(), from.ids.begin(), from.ids.end());
    into.addresses.insert(into.addresses.end(), from.addresses.begin(), from.addresses.end());
    into.endpoints.insert(into.endpoints.end(), from.endpoints.begin(), from.endpoints.end());
    if (!into.name) into.name = std::move(from.name);
    if (!into.adb) {
        into.adb = from.adb;
        into.adb_authorized = from.adb_authorized;
    }
    if (!into.fallback_adb) into.fallback_adb = from.fallback_adb;
    if (!into.airkan) into.airkan = from.airkan;
}

std::vector<TvCandidate> airkan_endpoints(std::future<std::expected<std::vector<DiscoveredTv>, TvError>>& task) {
    std::vector<TvCandidate> out;
    try {
        auto found = task.get();
        if (!found) {
            orvane::log::warn(kScanLogTarget, "tv scan (airkan): " + found.error().message);
            return out;
        }
        for (const auto& tv : *found) out.push_back({std::nullopt, std::nullopt, "airkan", tv.ip, tv.port, false, false});
    } catch (const std::exception& e) {
        orvane::log::warn(kScanLogTarget, std::string("tv scan (airkan): ") + e.what());
    }
    return out;
}

std::vector<TvCandidate> adb_endpoints(std::future<adb::AdbResult<std::vector<adb::ScanHit>>>& task) {
    std::vector<TvCandidate> out;
    try {
        auto hits = task.get();
        if (!hits) {
            orvane::log::warn(kScanLogTarget, "tv scan (adb): " + hits.error().message);
            return out;
        }
        for (const auto& hit : *hits) {
            // Only IPv4 hits make endpoints.
            auto address = Ipv4::parse(hit.host);
            if (!address) continue;
            out.push_back({std::nullopt, std::nullopt, "adb", *address, hit.port, false, hit.unresponsive});
        }
    } catch (const std::exception& e) {
        orvane::log::warn(kScanLogTarget, std::string("tv scan (adb): ") + e.what());
    }
    return out;
}

}  // namespace

std::vector<ScanGroup> merge_scan_candidates(const std::vector<TvCandidate>& candidates, bool drop_silent) {
    std::vector<ScanGroup> devices;
    for (const auto& e : candidates) {
        ScanGroup group;
        std::vector<ScanGroup> kept;
        for (auto& g : devices) {
            const bool same_address = std::find(g.addresses.begin(), g.addresses.end(), e.address) != g.addresses.end();
            const bool same_id = e.id && std::find(g.ids.begin(), g.ids.end(), *e.id) != g.ids.end();
            if (same_address || same_id)
                fold(group, std::move(g));
            else
                kept.push_back(std::move(g));
        }
        devices = std::move(kept);
        group.addresses.push_back(e.address);
        if (e.id) group.ids.push_back(*e.id);
        if (!group.name) group.name = e.name;
        group.endpoints.push_back({e.address, e.transport, e.port});
        if (e.transport == "adb") {
            if (e.unresponsive) {
                group.fallback_adb = std::pair(e.address, e.port);
            } else if (!group.adb) {
                group.adb = std::pair(e.address, e.port);
                group.adb_authorized = e.authorized;
            }
        } else if (!group.airkan) {
            group.airkan = e.address;
        }
        devices.push_back(std::move(group));
    }
    if (drop_silent)
        std::erase_if(devices, [](const ScanGroup& g) {
            const bool unresponsive = !g.adb && !g.airkan;
            return g.ids.empty() && !g.name && !unresponsive;
        });
    return devices;
}

std::expected<std::vector<TvDevice>, vesk::Error> run_scan(std::chrono::milliseconds timeout, std::vector<Ipv4> hosts,
                                                           const ScanSettings& settings) {
    auto client = airkan_client();
    if (!client) return std::unexpected(std::move(client.error()));
    auto key = adb_key();
    if (!key) return std::unexpected(std::move(key.error()));

    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    const bool given = !hosts.empty();

    DiscoverOptions airkan_options;
    airkan_options.timeout = timeout;
    airkan_options.hosts = hosts;
    airkan_options.mdns = !given;
    adb::ScanConfig adb_options;
    adb_options.ports = settings.adb_ports;
    adb_options.timeout = timeout;
    adb_options.connect_timeout = settings.adb_connect_timeout;
    adb_options.concurrency = probe_limit();
    adb_options.mdns = !given;
    for (const auto& h : hosts) adb_options.targets.push_back(h.octets);
    adb_options.live = live_adb_devices();

    // Both discoveries run at once; results are taken airkan first.
    auto airkan_task = std::async(std::launch::async, [c = *client, airkan_options] { return discover(*c, airkan_options); });
    auto adb_task = std::async(std::launch::async, [adb_options] { return adb::scan_lan(adb_options); });
    auto endpoints = airkan_endpoints(airkan_task);
    auto adb_found = adb_endpoints(adb_task);
    endpoints.insert(endpoints.end(), adb_found.begin(), adb_found.end());

    std::vector<std::future<TvCandidate>> probes;
    for (auto& e : endpoints)
        probes.push_back(std::async(std::launch::async, [e, limits = settings.probe_limits] {
            return probe_tv_identity(e, limits);
        }));
    std::vector<TvCandidate> probed;
    for (auto& p : probes) {
        try {
            probed.push_back(p.get());
        } catch (const std::exception&) {
            // A probe that broke drops its endpoint.
        }
    }

    std::vector<TvDevice> devices;
    for (auto& g : merge_scan_candidates(probed, !given)) {
        TvDevice device;
        if (g.adb) {
            device.transport = adb_device_handle(g.adb->first.to_string(), g.adb->second, **key);
            device.authorized->store(g.adb_authorized);
        } else if (g.airkan) {
            device.transport = (*client)->tv(*g.airkan);
            auto stored = (*client)->store().get(*g.airkan);
            device.authorized->store(stored && stored->has_value());
        } else {
            device.transport = adb_device_handle(g.fallback_adb->first.to_string(), g.fallback_adb->second, **key);
            device.unresponsive = true;
        }
        device.endpoints = std::move(g.endpoints);
        if (!g.ids.empty()) device.id = g.ids.front();
        device.name = std::move(g.name);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace ostrel::tv::bridge
