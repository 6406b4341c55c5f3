#pragma once
// The network status service's listener table: owners register a messaging
// subscription id to be told when the network status changes.
//
// No network monitor runs in this build, so a registered listener receives no
// reports yet; the registration itself is kept so that its owner's add and
// remove pair up as they will with a monitor.
//
// Threads: any thread; the table's lock is held only for the lookup and the
// change.
#include <cstdint>
#include <expected>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// Registers `listener_id` (a messaging subscription id). Adding an id that is
// already registered succeeds and changes nothing. Never fails in this build.
std::expected<void, PlatformError> add_network_status_listener(std::uint64_t listener_id);

// Unregisters `listener_id`; an id that is not registered succeeds and does
// nothing. Never fails in this build.
std::expected<void, PlatformError> remove_network_status_listener(std::uint64_t listener_id);

// The registered ids, in ascending order.
std::vector<std::uint64_t> network_status_listeners();

}  // namespace orvane::platform
