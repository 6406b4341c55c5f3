#pragma once
// AppContext: the application context's state for the process: the host
// configuration, the service-environment cell, the host feature flags, the
// display-language provider and the app data directory.
//
// The host builds one first, before anything that installs into it or reads it.
// The first one built registers itself; the library's free functions forward to
// it. There is no fallback: a free function called while none is built ends the
// process, naming the state and the call's stack (a fault of the caller:
// command-line runs and other libraries' tests build one too). One built while
// another is registered serves until it goes, then the one below serves again;
// tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight;
// what it handed out (installed_app_config) must not be used after it goes.
#include "orvane/base/owned_state.h"

namespace orvane::app_context {

namespace detail {
struct ContextState;
}  // namespace detail

class AppContext {
public:
    AppContext();
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

private:
    base::OwnedState<detail::ContextState> state_;
};

}  // namespace orvane::app_context
