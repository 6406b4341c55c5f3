#pragma once
// ScriptApi: the script API's state for the process: the operations behind
// the members of `ov`, the host callbacks and text catalogue the bootstrap
// installs, the banner order, the update starter, the screen reader, and the
// tables the members share across contexts (chrome locks, tray menus,
// permission claims, key listener counts, video contexts and stream
// providers with their stop thread, download reservations, open storage
// files, surface watchers and close waiters), and the surface presenters and
// app mover the window host installs.
//
// The host builds one before the blocking pool and the shared runtime whose
// tasks read it. It registers itself, and every free function of the library
// that uses any of this state forwards to it. There is no fallback: such a
// call made while none is built prints "<state> was used with no owner object
// built" and the call's stack on standard error and aborts the process (a
// fault of the caller: command-line runs and other libraries' tests build one
// too). A function that uses none of it (the value converters, for one) runs
// without one. One built while another is registered serves until it goes,
// then the one below serves again; tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight and
// for the stream stop thread to end.
#include "orvane/base/owned_state.h"

namespace orvane::logic {

namespace detail {
struct LogicState;
}  // namespace detail

class ScriptApi {
public:
    ScriptApi();
    ~ScriptApi();
    ScriptApi(const ScriptApi&) = delete;
    ScriptApi& operator=(const ScriptApi&) = delete;

private:
    base::OwnedState<detail::LogicState> state_;
};

}  // namespace orvane::logic
