#pragma once
// The one watcher of child processes that the host starts and does not wait
// for (the external URL opener): it reaps each when it ends, so none is left
// as a zombie, on a single thread "child-watcher", started on first use and
// joined by the host's stop.
//
// Threads: any thread.
#include <sys/types.h>

namespace ostrel::pal {

// Hands the child `pid` to the watcher, which reaps it once it has ended. The
// caller must not wait for it itself. A pid that is not a child of this
// process is ignored.
void reap_child_when_done(pid_t pid);

// Ends the watcher's thread and joins it; children handed over later are left
// to the process's end. A second call does nothing. A child without a pidfd
// (a kernel before 5.3) being waited for holds the stop until it ends.
void stop_child_watcher();

}  // namespace ostrel::pal
