#pragma once
// HostServices: the service library's state for the process: the App Link
// handler, the native runtime record, the desktop banners, the navigation
// handlers with the activations and notification taps waiting for the host,
// the navigation route registry and the navigation intent store.
//
// The host builds one before anything that installs into it or reads it, and
// after the mini-app owner: built, it registers the preference routes into
// that owner's route table. The first one built registers itself; the library's free functions forward to
// it. While none is registered they use one the library keeps for code run
// without a host (command-line runs, other libraries' tests); a second one, as
// in tests, is reached only once the first has gone. Tests build their own.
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
