#pragma once
// What the `ostrel` launcher and the host it starts agree on.
#include <signal.h>

namespace ostrel {

// The host's file, beside the launcher in an install.
inline constexpr const char* kHostExecutableName = "ostrel-host";
// Names the launcher in the host's environment; the host takes it out at start.
inline constexpr const char* kLauncherVariable = "OSTREL_LAUNCHER";

// SIGINT and SIGTERM are held from the launcher's start, through the exec, until
// the host can quit its loop on them: one that comes while it starts ends the
// run through its destructors, not by the signal's default. Held signals stay
// pending and arrive once let through. The calling thread's mask, inherited by
// the threads it starts afterwards.
inline void hold_quit_signals(bool held) {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &quit, nullptr);
}

}  // namespace ostrel
