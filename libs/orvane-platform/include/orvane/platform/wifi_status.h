#pragma once
// The Wi-Fi status service's listener registry: owners register a messaging
// subscription id to be told when the Wi-Fi connection changes.
//
// No Wi-Fi monitor runs in this build, so a registered listener receives no
// reports yet; the registration is kept so that an owner's add and remove
// pair up as they will once a monitor watches while the registry is not
// empty.
//
// Threads: any thread; the registry's lock is held only for the change.
#include <cstdint>
#include <expected>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// Registers `listener_id`; an id already there changes nothing.
std::expected<void, PlatformError> add_wifi_status_listener(std::uint64_t listener_id);

// Unregisters `listener_id`; an id that is not there counts as removed.
std::expected<void, PlatformError> remove_wifi_status_listener(std::uint64_t listener_id);

// The registered ids, in ascending order.
std::vector<std::uint64_t> wifi_status_listeners();

}  // namespace orvane::platform
