#pragma once
// ov.getNetworkInfo and ov.onNetworkChange over the platform's network status
// service, and the normalisation of its records into what scripts see.
//
// Threads: the members run on the calling context's worker; the report
// handler on whichever thread the platform publishes from.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvane::logic::device {

// Any JSON value to the compact record {"isConnected","networkType","ipv4",
// "ipv6"}: known types only (else "unknown"), loopback, unspecified,
// multicast and IPv6 link-local addresses dropped, lists sorted without
// duplicates; a disconnected record is "none" with empty lists.
nlohmann::ordered_json normalize_network_info(const nlohmann::json& value);

void register_network_operations();

}  // namespace orvane::logic::device
