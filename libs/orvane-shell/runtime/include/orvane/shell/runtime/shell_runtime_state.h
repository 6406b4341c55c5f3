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
#include <memory>

namespace orvane::shell::runtime {

namespace detail {
struct RuntimeState;
class StateRef;
}  // namespace detail

class ShellRuntimeState {
public:
    ShellRuntimeState();
    ~ShellRuntimeState();
    ShellRuntimeState(const ShellRuntimeState&) = delete;
    ShellRuntimeState& operator=(const ShellRuntimeState&) = delete;

private:
    friend class detail::StateRef;
    std::unique_ptr<detail::RuntimeState> state_;
    bool registered_ = false;
};

}  // namespace orvane::shell::runtime
