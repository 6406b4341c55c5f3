#pragma once
// Framework: the host framework's state for the process: the deferred start
// jobs, the Settings declarations and native authorities, the explicit
// development configuration and the dev bundle hook's memory, the pages'
// visibility, the surface listener notifier and the default window size.
//
// The host builds one before the bootstrap that fills it. The first one built
// registers itself; the library's free functions forward to it. There is no
// fallback: a free function called while none is built ends the process, naming
// the state and the call's stack (a fault of the caller: command-line runs and
// other libraries' tests build one too). One built while another is registered
// serves until it goes, then the one below serves again; tests build their own.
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
