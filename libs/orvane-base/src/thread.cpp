/*
 * Wraps a pthread in a movable handle whose failures come back as ThreadError values.
 * Thread::start packs the name and the body into a heap block and hands it to the new thread,
 * where thread_main runs it and turns an escaped exception into a line on stderr. A non-null
 * handle_ is the whole of the joinable state: start sets it, join and detach clear it, and a move
 * carries it away. An owner must join or detach before a Thread is destroyed or assigned over, or
 * the process aborts.
 */
#include "orvane/base/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace orvane::base {

struct Thread::Handle {
    pthread_t id{};
};

namespace {

struct Start {
    std::string name;
    Thread::Body body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // The result is ignored: a name the system refuses leaves the body to run all the same.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
    try {
        start->body();
    } catch (...) {
        print_thread_panic(start->name, std::current_exception());
    }
    return nullptr;
}

// The pthread calls return their error number instead of setting errno, so it is passed in as
// `code`.
ThreadError system_error(ThreadErrorKind kind, int code, std::string_view what, const std::string& name) {
    return ThreadError{kind, code, std::string(what) + " '" + name + "': " + std::strerror(code)};
}

ThreadError not_joinable(std::string_view what) {
    return ThreadError{ThreadErrorKind::NotJoinable, 0, std::string(what) + ": the thread is not joinable"};
}

}  // namespace

void print_thread_panic(std::string_view name, const std::exception_ptr& failure) noexcept {
    const char* message = "unknown failure";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // A string_view need not end in a null byte, so the precision bounds how much of the name is
    // read.
    std::fprintf(stderr, "thread '%.*s' panicked: %s\n", static_cast<int>(name.size()), name.data(), message);
    std::fflush(stderr);
}

// Acts on the calling thread, which pid 0 stands for: reads its attributes, writes them back with
// the new slice, then reads again. 3000 µs is sent as 3000000 ns, and only that exact number read
// back gives true. If the kernel adjusts the value, the result is false although the change stays
// in place.
bool ask_time_slice(std::chrono::microseconds slice) noexcept {
#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
    // The kernel's sched_attr, version 1 (with the utilisation bounds, left as they are).
    struct SchedAttr {
        std::uint32_t size;
        std::uint32_t sched_policy;
        std::uint64_t sched_flags;
        std::int32_t sched_nice;
        std::uint32_t sched_priority;
        std::uint64_t sched_runtime;
        std::uint64_t sched_deadline;
        std::uint64_t sched_period;
        std::uint32_t sched_util_min;
        std::uint32_t sched_util_max;
    };
    constexpr std::uint64_t kResetOnFork = 0x01;
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
    // Only the fair policies have a slice to ask for.
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return false;
    const auto wanted = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
    attr.size = sizeof attr;
    // With the other flags dropped, the utilisation bounds read above are not applied as new
    // settings.
    attr.sched_flags &= kResetOnFork;
    attr.sched_runtime = wanted;
    attr.sched_deadline = 0;
    attr.sched_period = 0;
    if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) return false;
    // A kernel without slices of its own ignores the runtime of a fair thread.
    SchedAttr now{};
    return ::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) == 0 && now.sched_runtime == wanted;
#else
    (void)slice;
    return false;
#endif
}

std::string cut_thread_name(std::string_view name) {
    return std::string(name.substr(0, kThreadNameBytes));
}

std::expected<Thread, ThreadError> Thread::start(ThreadOptions options, Body body) {
    auto start = std::make_unique<Start>(Start{cut_thread_name(options.name), std::move(body)});
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) {
        return std::unexpected(system_error(ThreadErrorKind::StartFailed, rc, "cannot start thread", start->name));
    }
    // Zero keeps the default stack size.
    if (options.stack_size != 0) {
        if (const int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(
                system_error(ThreadErrorKind::StackSizeRefused, rc, "stack size refused for thread", start->name));
        }
    }
    // Named before the start: a short body may end and free `start` before
    // pthread_create returns.
    Thread thread;
    thread.name_ = start->name;
    // Allocated before the thread exists: a throw after pthread_create would leave a running
    // thread that nobody can join.
    auto handle = std::make_unique<Handle>();
    const int rc = pthread_create(&handle->id, &attr, &thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took the block, so `start` can still supply the name and frees it on return.
        return std::unexpected(system_error(ThreadErrorKind::StartFailed, rc, "cannot start thread", start->name));
    }
    start.release();  // the thread owns it now
    thread.handle_ = std::move(handle);
    return thread;
}

Thread::Thread() noexcept = default;
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (joinable()) {
            std::fprintf(stderr, "thread '%s' replaced while still joinable\n", name_.c_str());
            std::abort();
        }
        handle_ = std::move(other.handle_);
        name_ = std::move(other.name_);
    }
    return *this;
}

Thread::~Thread() {
    if (joinable()) {
        std::fprintf(stderr, "thread '%s' destroyed while still joinable\n", name_.c_str());
        std::abort();
    }
}

bool Thread::joinable() const noexcept { return handle_ != nullptr; }

std::expected<void, ThreadError> Thread::join() {
    if (!handle_) return std::unexpected(not_joinable("join"));
    // Returns before the reset below, so the Thread stays joinable and another thread can still
    // join it.
    if (pthread_equal(handle_->id, pthread_self())) {
        return std::unexpected(ThreadError{ThreadErrorKind::JoinFromItself, EDEADLK,
                                           "thread '" + name_ + "' cannot join itself"});
    }
    const int rc = pthread_join(handle_->id, nullptr);
    // Dropped even when the join failed, so the id is not used again; a second join reports
    // NotJoinable with code 0.
    handle_.reset();
    if (rc != 0) return std::unexpected(system_error(ThreadErrorKind::NotJoinable, rc, "cannot join thread", name_));
    return {};
}

// The running thread uses its own Start block and not this object, so the Thread may be destroyed
// straight after.
std::expected<void, ThreadError> Thread::detach() {
    if (!handle_) return std::unexpected(not_joinable("detach"));
    const int rc = pthread_detach(handle_->id);
    handle_.reset();
    if (rc != 0) return std::unexpected(system_error(ThreadErrorKind::NotJoinable, rc, "cannot detach thread", name_));
    return {};
}

}  // namespace orvane::base
