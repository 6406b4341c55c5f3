#pragma once
// ThreadSet: the short-lived threads one owner starts and joins at its stop,
// in place of threads started and forgotten. A body that waits uses wait_for,
// which the stop cuts short, so a stop never sits out a sleep.
//
// stop(grace) closes the set (later starts are refused), wakes the waits (and
// runs each running thread's own wake, for a thread that waits on something
// of its own: a condition, a descriptor) and joins every thread that ends
// within `grace`; one that does not is let go, and stop says so, so the caller
// can end the process instead of hanging.
// A second stop is harmless. A thread of the set may call stop: it is not
// waited for. The destructor stops without a limit.
//
// Threads: every member may be called from any thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "orvane/base/thread.h"

namespace orvane::base {

class ThreadSet {
public:
    ThreadSet();
    // A set closed from the start: it refuses every start, reports stopping
    // and waits for nothing. Constant-initialised, for a set that must stay
    // usable while statics are destroyed.
    struct Closed {};
    constexpr explicit ThreadSet(Closed) noexcept {}
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet();

    using Wake = std::move_only_function<void()>;

    // Runs `body` once on a new thread of the set. NotJoinable once stopped.
    // `wake`, if given, is run once by the stop, outside the set's lock, while
    // or just after the body runs; it must stay callable until stop returns.
    std::expected<void, ThreadError> start(ThreadOptions options, Thread::Body body, Wake wake = {});

    // Waits `delay`; false, at once, when the set is stopping.
    bool wait_for(std::chrono::milliseconds delay) const;
    bool stopping() const;
    // The threads started and not yet ended.
    std::size_t running() const;

    // True when every thread ended within `grace`.
    bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

private:
    struct State;
    std::shared_ptr<State> state_;  // null: closed
};

// The set for the threads of their own that libraries start (a long wait that
// must not hold a blocking-pool thread, a watcher). The host builds one
// BackgroundThreads, which registers its set, and stops it with a grace before
// the shared runtime; it is destroyed after the runtime, whose tasks may still
// ask for it.
class BackgroundThreads {
public:
    // Registers its set, which serves while it lives; the one registered
    // before serves again once it goes (a test's own nests above its binary's).
    BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;
    // Unregisters, then stops its set without a limit.
    ~BackgroundThreads();

    ThreadSet& threads() { return threads_; }

private:
    ThreadSet threads_;
};

// The registered set. With none registered (a command-line run, a caller
// after the host's end) it is a closed set: every start is refused
// (NotJoinable), as by a stopped set, so no thread outlives the host.
ThreadSet& background_threads();

}  // namespace orvane::base
