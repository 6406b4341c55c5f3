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
// tasks read it. It registers itself, and the library's free functions
// forward to it. There is no fallback: a free function called while none is
// built ends the process, naming the state and the call's stack (a fault of
// the caller: command-line runs and other libraries' tests build one too).
// One built while another is registered serves until it goes, then the one
// below serves again; tests build their own.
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
