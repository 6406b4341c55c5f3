#pragma once
// The network status service: whether the machine is online, over which kind
// of link and with which addresses, as the JSON text of one record
//   {"isConnected":bool,"networkType":"wifi"|"ethernet"|"unknown"|"none",
//    "ipv4":[...],"ipv6":[...]}
// (compact, keys in this order, lists sorted byte-wise without duplicates).
// The connected link is the one that carries the default route; without a
// default route the machine counts as disconnected. A link with a wireless
// folder in /sys/class/net is "wifi", an Ethernet-type link "ethernet".
//
// Listeners are messaging subscription ids: each gets the current state when
// it is added, then one report per settled change the kernel announces
// (address, link and route changes, gathered for about 200 ms), published
// from the one monitor thread "ov-network-watch". A snapshot that fails
// reaches listeners as the error code 1000.
//
// Threads: any thread; the listener table's lock is never held across a
// snapshot or a publish.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// The current state as JSON text; a machine without a usable link gives the
// disconnected record. Fails only when the record cannot be written.
std::expected<std::string, PlatformError> network_info_snapshot();

// Registers `listener_id` and publishes the current state to it. Adding an id
// already registered succeeds and sends nothing. Fails with Platform when the
// kernel's change reports cannot be opened.
std::expected<void, PlatformError> add_network_status_listener(std::uint64_t listener_id);

// Unregisters `listener_id`; an id that is not registered succeeds and does
// nothing.
std::expected<void, PlatformError> remove_network_status_listener(std::uint64_t listener_id);

// The registered ids, in ascending order.
std::vector<std::uint64_t> network_status_listeners();

}  // namespace orvane::platform
