#pragma once
// The one watcher of child processes that the host starts and does not wait
// for (the external URL opener): it reaps each when it ends, so none is left
// as a zombie, on a single thread "child-watcher" for the whole process,
// started on first use and never stopped (it outlives static destruction).
//
// Threads: any thread.
#include <sys/types.h>

namespace ostrel::pal {

// Hands the child `pid` to the watcher, which reaps it once it has ended. The
// caller must not wait for it itself. A pid that is not a child of this
// process is ignored.
void reap_child_when_done(pid_t pid);

}  // namespace ostrel::pal
