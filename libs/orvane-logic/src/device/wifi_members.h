#pragma once
// ov.startWifi, stopWifi, getWifiList, getConnectedWifi, connectWifi and
// onWifiConnected over the platform's Wi-Fi service.
//
// Threads: the members run on the calling context's worker (the service's
// scans and connects block it, as they are meant to); the report handler on
// whichever thread the platform publishes from.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "records/input_records.h"

namespace orvane::logic::device {

// A Wi-Fi entry as scripts see it: ssid, bssid when known, secure,
// signalStrength, frequency when known.
nlohmann::ordered_json wifi_entry_json(const records::WifiInfo& info);

// The payload of a "WifiConnected" event built from a service report.
nlohmann::ordered_json wifi_connected_payload(const nlohmann::json& value);

void register_wifi_operations();

}  // namespace orvane::logic::device
