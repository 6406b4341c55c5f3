#pragma once
// ShellRuntimeState: the owner of the shell runtime's state for the process
// (the chrome records and browser-tab bookkeeping behind state.h, the tab
// discard order, the browser-close suppression count and the aside browser's
// navigation state). The host builds one before its window host; the first one
// built registers itself and the runtime's free functions forward to it. There
// is no fallback: a free function called while none is built ends the process,
// naming the state and the call's stack (a fault of the caller: command-line
// runs and other libraries' tests build one too). One built while another is
// registered serves until it goes, then the one below serves again; tests build
// their own.
//
// Threads: built and destroyed on one thread; its end waits for forwarded
// calls in flight.
#include "orvane/base/owned_state.h"

namespace orvane::shell::runtime {

namespace detail {
struct RuntimeState;
}  // namespace detail

class ShellRuntimeState {
public:
    ShellRuntimeState();
    ~ShellRuntimeState();
    ShellRuntimeState(const ShellRuntimeState&) = delete;
    ShellRuntimeState& operator=(const ShellRuntimeState&) = delete;

private:
    base::OwnedState<detail::RuntimeState> state_;
};

}  // namespace orvane::shell::runtime
