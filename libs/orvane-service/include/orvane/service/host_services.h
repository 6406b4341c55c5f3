#pragma once
// HostServices: the service library's state for the process: the App Link
// handler, the native runtime record, the desktop banners, the navigation
// handlers with the activations and notification taps waiting for the host,
// the navigation route registry, the navigation intent store and the
// preference values the watch streams read.
//
// The host builds one before anything that installs into it or reads it, and
// after the mini-app owner: built, it registers the preference routes into
// that owner's route table, and its first watch stream of each preference
// adds that preference's listener there. Each one built registers itself and
// the library's free functions forward to it; owners nest, the latest one
// built serving until it goes. Tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; a
// guard taken from it (lock_navigation_intents, the queues) must be dropped
// before it goes.
#include "orvane/base/owned_state.h"

namespace orvane::service {

namespace detail {
struct ServiceState;
}  // namespace detail

class HostServices {
public:
    HostServices();
    ~HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

private:
    base::OwnedState<detail::ServiceState> state_;
};

}  // namespace orvane::service
