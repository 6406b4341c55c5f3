#pragma once
// BrowserShellState: the browser shell's state for the process: the history
// and bookmarks change feeds, the history database and bookmark store locks,
// the bookmarks-changed hook and the history worker with its queue.
//
// The host builds one before the browser's pages and the window host that
// record visits and read the feeds. It registers itself, and every free
// function of the library that uses any of this state forwards to it. There
// is no fallback: such a call made while none is built prints "<state> was
// used with no owner object built" and the call's stack on standard error and
// aborts the process (a fault of the caller: command-line runs and other
// libraries' tests build one too). A function that uses none of it (the
// address matching, for one) runs without one. One built while another is
// registered serves until it goes, then the one below serves again; tests
// build their own.
//
// Threads: any thread. The destructor first lets the history worker write
// what is queued and joins it, then waits for forwarded calls in flight; a
// lock or feed taken from it (history_db_lock, bookmarks_change_feed, ...)
// must be let go before it goes.
#include "orvane/base/owned_state.h"

namespace orvane::browser_shell {

namespace detail {
struct ShellState;
}  // namespace detail

class BrowserShellState {
public:
    BrowserShellState();
    ~BrowserShellState();
    BrowserShellState(const BrowserShellState&) = delete;
    BrowserShellState& operator=(const BrowserShellState&) = delete;

private:
    base::OwnedState<detail::ShellState> state_;
};

}  // namespace orvane::browser_shell
