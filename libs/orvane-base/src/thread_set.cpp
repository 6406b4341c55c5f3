#include "orvane/base/thread_set.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/owner_registration.h"

namespace orvane::base {

struct ThreadSet::State {
    struct Entry {
        Thread thread;
        bool done = false;
        Wake wake;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Entry> entries;
    std::size_t live = 0;  // counts let-go threads too, until they end
};

namespace {
// The set the current thread was started by, if any: its stop must not wait for itself.
thread_local const void* t_member_of = nullptr;
}  // namespace

ThreadSet::ThreadSet() : state_(std::make_shared<State>()) {}

ThreadSet::~ThreadSet() { (void)stop(); }

namespace {
std::expected<void, ThreadError> refused(const std::string& name) {
    return std::unexpected(ThreadError{ThreadErrorKind::NotJoinable, 0, "thread '" + name + "' refused: its set is stopping"});
}
}  // namespace

std::expected<void, ThreadError> ThreadSet::start(ThreadOptions options, Thread::Body body, Wake wake) {
    std::vector<Thread> finished;
    std::expected<void, ThreadError> started;
    if (!state_) return refused(options.name);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return refused(options.name);
        // Ended threads are joined here, so a set that keeps starting stays small.
        for (auto it = state_->entries.begin(); it != state_->entries.end();) {
            if (!it->second.done) {
                ++it;
                continue;
            }
            finished.push_back(std::move(it->second.thread));
            it = state_->entries.erase(it);
        }
        const auto id = state_->next_id++;
        const std::string name = cut_thread_name(options.name);
        // Started under the lock: the body's end takes it, so its entry is in place by then.
        auto thread = Thread::start(std::move(options), [state = state_, id, name, body = std::move(body)]() mutable {
            t_member_of = state.get();
            try {
                body();
            } catch (...) {
                print_thread_panic(name, std::current_exception());
            }
            body = nullptr;  // its captures go before the owner hears of the end
            std::lock_guard end(state->mutex);
            if (const auto it = state->entries.find(id); it != state->entries.end()) {
                it->second.done = true;
                it->second.wake = nullptr;
            }
            --state->live;
            state->changed.notify_all();
        });
        if (thread) {
            state_->entries.emplace(id, State::Entry{std::move(*thread), false, std::move(wake)});
            ++state_->live;
        } else {
            started = std::unexpected(std::move(thread.error()));
        }
    }
    for (auto& t : finished) (void)t.join();
    return started;
}

bool ThreadSet::wait_for(std::chrono::milliseconds delay) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_for(lock, delay, [this] { return state_->stopping; });
}

bool ThreadSet::stopping() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

std::size_t ThreadSet::running() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

bool ThreadSet::stop(std::chrono::milliseconds grace) {
    if (!state_) return true;
    std::vector<Thread> ended;
    bool all_ended = true;
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        for (auto& [id, entry] : state_->entries)
            if (entry.wake) wakes.push_back(std::exchange(entry.wake, nullptr));
    }
    // Outside the lock: a wake takes its owner's lock, under which the owner may be starting a thread.
    for (auto& wake : wakes) wake();
    {
        std::unique_lock lock(state_->mutex);
        const std::size_t own = t_member_of == state_.get() ? 1 : 0;
        const auto settled = [&] { return state_->live <= own; };
        if (grace == std::chrono::milliseconds::max()) {
            state_->changed.wait(lock, settled);
        } else {
            (void)state_->changed.wait_for(lock, grace, settled);
        }
        all_ended = settled();
        for (auto& [id, entry] : state_->entries) {
            if (entry.done) {
                ended.push_back(std::move(entry.thread));
            } else {
                // The caller itself, or one past the grace: it holds the state, so it may end later.
                (void)entry.thread.detach();
            }
        }
        state_->entries.clear();
    }
    for (auto& t : ended) (void)t.join();
    return all_ended;
}

namespace {

// The registered sets, the latest serving. Constant-initialised and trivially
// destroyed: a late caller (a static destructor) still finds it.
constinit OwnerRegistration<ThreadSet> g_registered;

// What callers get with none registered. Never destroyed (its destructor does
// nothing to a closed set, and the union keeps it from running): a static
// destructor may still ask for it.
union ClosedSet {
    ThreadSet set;
    constexpr ClosedSet() : set(ThreadSet::Closed{}) {}
    ~ClosedSet() {}
};
constinit ClosedSet g_closed;

}  // namespace

BackgroundThreads::BackgroundThreads() { g_registered.add(threads_); }

BackgroundThreads::~BackgroundThreads() {
    // Later callers get the one below, or the closed set: nothing starts after the host's end.
    g_registered.remove(threads_);
    (void)threads_.stop();
}

ThreadSet& background_threads() {
    const auto lease = g_registered.lease();
    return lease ? *lease : g_closed.set;
}

}  // namespace orvane::base
