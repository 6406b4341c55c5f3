#pragma once
// The periodic host update check: while the host runs, one run of the host
// update coordinator every `updateCheckIntervalSecs`, spread by a jitter.
//
// The first check happens one interval after the start, never at once. The
// loop ends for good when an update was handed off for installation or an
// update application started; the coordinator logs its own errors and the
// loop goes on after them.
//
// Threads: the check is a coroutine on the shared asynchronous runtime; the
// flags are atomics read from any thread.
#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

namespace orvane::host {

// What one loop step uses; each member left empty takes the real one.
struct PeriodicUpdateHooks {
    // Waits the given time (default: a timer on the coroutine's executor).
    std::function<asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
    // One run of the coordinator (default: the host update coordinator).
    std::function<asio::awaitable<void>()> run_update;
    // Whether the loop must end (default: an update was handed off, or
    // update_application_started()).
    std::function<bool()> should_stop;
};

// The loop: sleep for the interval plus a jitter (with m the interval in whole
// milliseconds, the nanoseconds within the current second of the wall clock
// modulo m / 10, in milliseconds; none under 10 ms), end when a stop flag is
// set, run the coordinator once, repeat. Never fails.
asio::awaitable<void> run_periodic_update_check(std::chrono::nanoseconds interval, PeriodicUpdateHooks hooks = {});

// Starts run_periodic_update_check on the shared asynchronous runtime with
// the configured `updateCheckIntervalSecs`, once per process; nothing when no
// interval is configured (absent or 0).
void spawn_periodic_update_check();

// Set when the script API starts applying an update; stops the loop.
void mark_update_application_started();
bool update_application_started();

}  // namespace orvane::host
