#pragma once
// WindowsContract: the host contract's state for the process: the installed
// window host backend and the registries the window host, the shell and the
// surface layer share (close, chrome-event and key handlers, per-surface
// state, the panels' entries, tabs, headers and edges, the visibility handler,
// the chrome panel operations and the host-window listeners).
//
// The host builds one before anything that installs into it or reads it. The
// first one built registers itself; the library's free functions forward to it.
// There is no fallback: a free function called while none is built ends the
// process, naming the state and the call's stack (a fault of the caller:
// command-line runs and other libraries' tests build one too). One built while
// another is registered serves until it goes, then the one below serves again;
// tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; a
// Locked taken from it must be dropped before it goes.
#include "orvane/base/owned_state.h"

namespace orvane::windows {

namespace detail {
struct ContractState;
}  // namespace detail

class WindowsContract {
public:
    WindowsContract();
    ~WindowsContract();
    WindowsContract(const WindowsContract&) = delete;
    WindowsContract& operator=(const WindowsContract&) = delete;

private:
    base::OwnedState<detail::ContractState> state_;
};

}  // namespace orvane::windows
