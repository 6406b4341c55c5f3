#pragma once
// Thread: one started thread with a name and a stack size, owned by whoever
// started it. The owner joins it (or, for the few threads that live as long as
// the process, detaches it once, on purpose). Destroying a thread that is still
// joinable ends the process with a message, as std::thread does: a thread
// nobody joins is a bug, not a way to stop.
//
// The name is cut to the 15 bytes a thread name can hold and set by the thread
// itself before the body runs. A body that throws is reported on standard error
// ("thread '<name>' panicked: <what>") and the thread ends.
//
// Threads: start, join and detach are for the owner's thread; name() may be read
// from any thread.
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::base {

enum class ThreadErrorKind {
    StackSizeRefused,  // below the system minimum, or not accepted
    StartFailed,       // the system would not create the thread
    NotJoinable,       // never started, moved from, already joined or detached
    JoinFromItself,    // a thread cannot wait for its own end
};

struct ThreadError {
    ThreadErrorKind kind;
    int code = 0;  // errno-style code where the system gave one
    std::string message;
};

struct ThreadOptions {
    std::string name;
    std::size_t stack_size = 0;  // 0: the system's default
};

// The longest name a thread can carry, in bytes.
inline constexpr std::size_t kThreadNameBytes = 15;

// `name` cut to kThreadNameBytes.
std::string cut_thread_name(std::string_view name);

// Prints "thread '<name>' panicked: <what>" for `failure` on standard error.
void print_thread_panic(std::string_view name, const std::exception_ptr& failure) noexcept;

// The scheduler slice asked for by threads that wake for short bursts another
// party waits on (a browser pipe's reader and writer, a script worker).
// Linux's default is about 3 ms, and on a machine busy with long-running work
// a woken thread with the default slice waits for the running one's slice to
// end; a shorter one lets the wake preempt it. Long enough that a burst of
// such a thread (tens of microseconds) is not cut.
inline constexpr std::chrono::microseconds kShortBurstSlice{300};

// Asks the system to schedule the calling thread in slices of `slice` instead
// of its default, keeping its policy and niceness: its share of the processor
// stays the same. Gives whether the system took the request (Linux 6.12 and
// later take 100 us to 100 ms; older ones and other systems keep the default,
// and nothing else changes). Any thread, for itself only.
bool ask_time_slice(std::chrono::microseconds slice) noexcept;

class Thread {
public:
    using Body = std::move_only_function<void()>;

    static std::expected<Thread, ThreadError> start(ThreadOptions options, Body body);

    Thread() noexcept;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const noexcept;
    std::expected<void, ThreadError> join();
    std::expected<void, ThreadError> detach();
    const std::string& name() const noexcept { return name_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string name_;
};

}  // namespace orvane::base
