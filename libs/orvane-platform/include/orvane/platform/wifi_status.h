#pragma once
// The Wi-Fi service over NetworkManager on the system bus: the adapter check,
// the networks in range, the current Wi-Fi connection and connecting to a
// network. Records are JSON objects with the keys, in order, "ssid",
// "secure", "signalStrength", "connected" and "state" ("available" in a list,
// "connected" or "disconnected" for the current connection); access point
// addresses and frequencies are not reported.
//
// The operations that take a result id (a one-shot messaging subscription)
// publish their result text to it before they return, or fail without
// publishing. A list scans each adapter and waits up to 4 s for the scan; a
// connect waits up to 15 s more for the outcome. connect_wifi never changes a
// saved connection: without a password it activates the saved one; otherwise
// it adds a connection of its own, visible only to this user and with its
// secret held by the user's agent, keeps it when the attempt succeeds and
// deletes it when it fails. A personal network (WPA/WPA2, or WPA3's SAE) takes
// the password as its key, 8..63 bytes; an 802.1X network (PEAP or TTLS) takes
// the login name and the password, and its server's certificate must chain to
// a system authority.
//
// Listeners get the current connection when added and again on every network
// status change.
//
// Threads: any thread; operations block their caller.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

bool wifi_adapter_present();
std::expected<std::string, PlatformError> current_wifi_info();

std::expected<void, PlatformError> start_wifi(std::uint64_t result_id);
std::expected<void, PlatformError> stop_wifi(std::uint64_t result_id);
std::expected<void, PlatformError> get_wifi_list(std::uint64_t result_id);
std::expected<void, PlatformError> get_connected_wifi(std::uint64_t result_id);
std::expected<void, PlatformError> connect_wifi(std::uint64_t result_id, std::string_view ssid,
                                                std::optional<std::string_view> password);

// Registers `listener_id`; an id already there changes nothing.
std::expected<void, PlatformError> add_wifi_status_listener(std::uint64_t listener_id);

// Unregisters `listener_id`; an id that is not there counts as removed.
std::expected<void, PlatformError> remove_wifi_status_listener(std::uint64_t listener_id);

// The registered ids, in ascending order.
std::vector<std::uint64_t> wifi_status_listeners();

}  // namespace orvane::platform
