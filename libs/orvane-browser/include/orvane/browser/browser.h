#pragma once
// Browser: the browser library's state for the process: the control routes and
// document scripts, the native control authority, the browser-wide user agent,
// the tab hooks, the tab table with its selected and standalone tabs, the page
// script's per-tab records, the upload policy, the internal document loader,
// the tab preparation handler and the file dialog hook.
//
// The host builds one before anything that installs into it or reads it. The
// first one built registers itself; the library's free functions forward to it.
// There is no fallback: a free function called while none is built ends the
// process, naming the state and the call's stack (a fault of the caller:
// command-line runs and other libraries' tests build one too). One built while
// another is registered serves until it goes, then the one below serves again;
// tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight.
#include "orvane/base/owned_state.h"

namespace orvane::browser {

namespace detail {
struct BrowserProcessState;
}  // namespace detail

class Browser {
public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

private:
    base::OwnedState<detail::BrowserProcessState> state_;
};

}  // namespace orvane::browser
