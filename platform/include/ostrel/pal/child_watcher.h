#pragma once
// The watcher of child processes that the host starts and does not wait for
// (the external URL opener, the keepers of ended agent programs): it reaps
// each when it ends, so none is left as a zombie, on one thread
// "child-watcher" that it starts when built and joins when destroyed.
//
// The host builds one, which registers itself; reap_child_when_done hands
// children to the registered one. Without one (a command-line run, a test that
// builds none) a child that has not ended yet is left to the process's end,
// which hands it to init.
//
// Threads: any thread.
#include <sys/types.h>

#include <memory>

namespace ostrel::pal {

class ChildWatcher {
public:
    // Registers itself unless another watcher is registered already.
    ChildWatcher();
    ChildWatcher(const ChildWatcher&) = delete;
    ChildWatcher& operator=(const ChildWatcher&) = delete;
    // Unregisters, then stops.
    ~ChildWatcher();

    // Reaps `pid`, a child of this process that the caller does not wait for
    // itself, once it has ended. Ignored for a pid that is not a child.
    void reap_when_done(pid_t pid);

    // Ends the thread and joins it; children handed over later are left to the
    // process's end. A second call does nothing. A child without a pidfd (a
    // kernel before 5.3) being waited for holds the stop until it ends.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Hands `pid` to the registered watcher (see above).
void reap_child_when_done(pid_t pid);

}  // namespace ostrel::pal
