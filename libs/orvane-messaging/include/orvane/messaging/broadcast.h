#pragma once
// Broadcast<T>: a bounded multi-listener channel. Every value sent reaches
// every receiver that existed when it was sent.
//
// What a receiver sees:
// - only values sent after it subscribed, in the order they were sent;
// - nothing of a value sent while there were no receivers at all (it is
//   dropped, not kept for a later listener);
// - when it falls more than `capacity` values behind, the oldest values are
//   overwritten for it: its next receive fails once with
//   BroadcastRecvError::Kind::Lagged and the number of values it lost, and the
//   receives after that continue with the oldest value still kept. The sender
//   never waits for a receiver.
// - once the Broadcast is destroyed, the values still kept for it, then
//   BroadcastRecvError::Kind::Closed.
//
// Receiving blocks (recv, recv_for), polls (try_recv) or, through
// <orvane/messaging/async_broadcast.h>, is awaited on an Asio executor.
//
// Threads: any number of threads may send concurrently; each receiver is used
// by one thread at a time, different receivers by different threads at once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::messaging {

struct BroadcastRecvError {
    enum class Kind : std::uint8_t {
        Empty,   // nothing is waiting (try_recv, recv_for)
        Lagged,  // `lost` values were overwritten before this receiver read them
        Closed,  // the sender is gone and everything kept was read
    };
    Kind kind = Kind::Empty;
    std::uint64_t lost = 0;

    friend bool operator==(const BroadcastRecvError&, const BroadcastRecvError&) = default;
};

// "no value is waiting", "the receiver fell behind and lost {} values",
// "the channel is closed".
std::string to_string(const BroadcastRecvError& error);

template <typename T>
class BroadcastReceiver;

template <typename T>
class Broadcast {
public:
    // A channel keeping up to `capacity` values per receiver (0 counts as 1).
    explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(std::max<std::size_t>(capacity, 1))) {}

    // Closes the channel; receivers read what is kept, then get Closed.
    ~Broadcast() {
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        notify(lock);
    }

    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // Queues `value` for every current receiver and returns how many there
    // are; with none the value is dropped and 0 is returned.
    std::size_t send(T value) {
        std::unique_lock lock(state_->mutex);
        const std::size_t receivers = state_->receivers;
        if (receivers == 0) return 0;
        auto& slot = state_->slots[state_->tail % state_->slots.size()];
        slot.value = std::move(value);
        slot.unread = receivers;
        ++state_->tail;
        notify(lock);
        return receivers;
    }

    // A new receiver that sees the values sent from now on.
    BroadcastReceiver<T> subscribe() {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return BroadcastReceiver<T>(state_, state_->tail, state_->next_id++);
    }

    // The receivers alive now (a hint: one may come or go right after).
    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }
    std::size_t subscriber_count() const { return receiver_count(); }

    std::size_t capacity() const noexcept { return state_->slots.size(); }

private:
    friend class BroadcastReceiver<T>;

    struct Slot {
        std::optional<T> value;
        std::size_t unread = 0;  // receivers that have yet to read this value
    };

    struct State {
        explicit State(std::size_t capacity) : slots(capacity) {}
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::vector<Slot> slots;
        std::uint64_t tail = 0;  // position of the next value sent
        std::size_t receivers = 0;
        std::uint64_t next_id = 0;
        bool closed = false;
        // Armed async receivers, each woken once by the next send or the close.
        std::map<std::uint64_t, std::move_only_function<void()>> wakers;
    };

    // Wakes blocked and armed receivers; the wakers run after the lock is let go.
    static void notify(std::unique_lock<std::mutex>& lock, State& state) {
        auto wakers = std::move(state.wakers);
        state.wakers.clear();
        lock.unlock();
        state.ready.notify_all();
        for (auto& [id, wake] : wakers) wake();
    }
    void notify(std::unique_lock<std::mutex>& lock) { notify(lock, *state_); }

    std::shared_ptr<State> state_;
};

template <typename T>
class BroadcastReceiver {
public:
    using value_type = T;
    using Result = std::expected<T, BroadcastRecvError>;

    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_(other.next_), id_(other.id_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
            next_ = other.next_;
            id_ = other.id_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { leave(); }

    // The next value without waiting, or Empty, Lagged or Closed.
    Result try_recv() {
        if (!state_) return closed();
        std::lock_guard lock(state_->mutex);
        return take();
    }

    // The next value, waiting as long as needed; Lagged or Closed otherwise.
    Result recv() {
        if (!state_) return closed();
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return ready_locked(); });
        return take();
    }

    // The next value, waiting at most `timeout`; Empty when none came.
    template <typename Rep, typename Period>
    Result recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return closed();
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return ready_locked(); });
        return take();
    }

    // Whether a receive would answer at once (a value, Lagged or Closed).
    bool ready() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return ready_locked();
    }

    // For the async adaptor: keeps `wake` to be called once, after the lock,
    // by the next send or the close. When a receive would answer now, `wake`
    // is given back instead. One waker per receiver; arming replaces it.
    std::optional<std::move_only_function<void()>> arm_waker(std::move_only_function<void()> wake) {
        if (!state_) return wake;
        std::lock_guard lock(state_->mutex);
        if (ready_locked()) return wake;
        state_->wakers[id_] = std::move(wake);
        return std::nullopt;
    }
    // Drops an armed waker without calling it (released after the lock).
    void disarm_waker() {
        if (!state_) return;
        std::move_only_function<void()> dropped;
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->wakers.find(id_); it != state_->wakers.end()) {
            dropped = std::move(it->second);
            state_->wakers.erase(it);
        }
    }

private:
    friend class Broadcast<T>;
    using State = typename Broadcast<T>::State;

    BroadcastReceiver(std::shared_ptr<State> state, std::uint64_t next, std::uint64_t id)
        : state_(std::move(state)), next_(next), id_(id) {}

    static Result closed() { return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed, 0}); }

    bool ready_locked() const { return next_ != state_->tail || state_->closed; }

    std::uint64_t oldest_kept() const {
        const auto capacity = state_->slots.size();
        return state_->tail > capacity ? state_->tail - capacity : 0;
    }

    // Caller holds the state's mutex.
    Result take() {
        const auto oldest = oldest_kept();
        if (next_ < oldest) {
            const auto lost = oldest - next_;
            next_ = oldest;
            return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, lost});
        }
        if (next_ == state_->tail) {
            return std::unexpected(BroadcastRecvError{
                state_->closed ? BroadcastRecvError::Kind::Closed : BroadcastRecvError::Kind::Empty, 0});
        }
        auto& slot = state_->slots[next_ % state_->slots.size()];
        ++next_;
        // The last reader takes the value instead of copying it.
        if (--slot.unread == 0) {
            T value = std::move(*slot.value);
            slot.value.reset();
            return value;
        }
        return *slot.value;
    }

    void leave() noexcept {
        if (!state_) return;
        std::move_only_function<void()> dropped;
        {
            std::lock_guard lock(state_->mutex);
            for (auto pos = std::max(next_, oldest_kept()); pos < state_->tail; ++pos) {
                auto& slot = state_->slots[pos % state_->slots.size()];
                if (--slot.unread == 0) slot.value.reset();
            }
            if (auto it = state_->wakers.find(id_); it != state_->wakers.end()) {
                dropped = std::move(it->second);
                state_->wakers.erase(it);
            }
            --state_->receivers;
        }
        state_.reset();
    }

    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;
    std::uint64_t id_ = 0;
};

}  // namespace orvane::messaging
