#pragma once
// ShellRuntimeState: the owner of the shell runtime's state for the process
// (the chrome records and browser-tab bookkeeping behind state.h, the tab
// discard order, the browser-close suppression count and the aside browser's
// navigation state). The host builds one before its window host; the first one
// built registers itself and the runtime's free functions forward to it. While
// none is registered they use one the library keeps for runs without a host.
// Tests build their own for a fresh state.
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
