#pragma once
// vesk::Engine: the engine layer's state for the process: the host executor
// slot and the open localStorage files, which every runtime of the process
// shares (a store file takes one handle per process).
//
// The host builds one before anything that makes a runtime or installs the
// executor. The first one built registers itself; install_host_executor,
// host_executor and the storage module forward to it. While none is
// registered they use one the library keeps for code run without a host
// (command-line runs, other libraries' tests); a second one, as in tests, is
// reached only once the first has gone. Tests build their own.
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
