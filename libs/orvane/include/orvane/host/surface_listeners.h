#pragma once
// The surface-listener notifier: the function, set once by the host
// bootstrap, that tells the script-side listeners registered for a surface id
// about a change of that surface (with a code) and prunes them. Until it is
// set, callers skip the call.
//
// Threads: any thread; the notifier is read without a lock.
#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane::host {

using SurfaceListenerNotifier = std::function<void(std::string_view surface_id, std::int32_t code)>;

// Sets the notifier once; false (and `notifier` dropped) when one is set.
bool install_surface_listener_notifier(SurfaceListenerNotifier notifier);

// Calls the notifier; false when none is set.
bool notify_surface_listeners(std::string_view surface_id, std::int32_t code);

}  // namespace orvane::host
