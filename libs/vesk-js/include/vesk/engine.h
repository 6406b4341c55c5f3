#pragma once
// vesk::Engine: the engine layer's state for the process: the host executor
// slot and the open localStorage files, which every runtime of the process
// shares (a store file takes one handle per process).
//
// The host builds one before anything that makes a runtime or installs the
// executor. The first one built registers itself; install_host_executor,
// host_executor and the storage module forward to it. There is no fallback: a
// free function called while none is built ends the process, naming the state
// and the call's stack (a fault of the caller: command-line runs and other
// libraries' tests build one too). One built while another is registered serves
// until it goes, then the one below serves again; tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight,
// then lets go of the installed executor, which then shuts down when no one
// else holds it.
#include "orvane/base/owned_state.h"

namespace vesk {

namespace detail {
struct EngineState;
}  // namespace detail

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

private:
    orvane::base::OwnedState<detail::EngineState> state_;
};

}  // namespace vesk
