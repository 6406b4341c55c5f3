#pragma once
// Transfers: the transfer library's state for the process: the targets of the
// downloads running (one start per target path), the running tracked
// downloads' controls, the one open downloads store per base folder, the
// mini-apps' network access provider and the slots the browser shell fills
// (retry handler, page path provider).
//
// The host builds one before anything that starts a download or fills its
// slots. The first one built registers itself; the library's free functions
// forward to it. There is no fallback: a free function called while none is
// built ends the process, naming the state and the call's stack (a fault of the
// caller: command-line runs and other libraries' tests build one too). One
// built while another is registered serves until it goes, then the one below
// serves again; tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; it
// closes the stores it opened, so every download must have ended before.
#include "orvane/base/owned_state.h"

namespace orvane::transfer {

namespace detail {
struct TransferState;
}  // namespace detail

class Transfers {
public:
    Transfers();
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

private:
    base::OwnedState<detail::TransferState> state_;
};

}  // namespace orvane::transfer
