#pragma once
// Framework: the host framework's state for the process: the deferred start
// jobs, the Settings declarations and native authorities, the explicit
// development configuration and the dev bundle hook's memory, the pages'
// visibility, the surface listener notifier and the default window size.
//
// The host builds one before the bootstrap that fills it. The first one built
// registers itself; the library's free functions forward to it. While none is
// registered they use one the library keeps for code run without a host
// (command-line runs, other libraries' tests); one built while another is
// registered is not reached. Tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight.
#include "orvane/base/owned_state.h"

namespace orvane::host {

namespace detail {
struct FrameworkState;
}  // namespace detail

class Framework {
public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

private:
    base::OwnedState<detail::FrameworkState> state_;
};

}  // namespace orvane::host
