#pragma once
// Small channels for handing values between threads:
//
//   oneshot<T>()            one value at most, from one sender to one receiver;
//   bounded_channel<T>(n)   a queue of at most n values, many senders, one receiver;
//   unbounded_channel<T>()  the same queue without a limit (never Full);
//   WatchSender<T>          the latest value with a version, for any number of receivers.
//
// Sending never blocks: it either hands the value on or gives it back with the
// reason (full, closed). Receiving can block (with or without a time limit), poll
// (`try_receive`), or, through <orvane/messaging/async_receive.h>, be awaited on an
// Asio executor (oneshot and queues).
//
// Closing is by destruction. When every sender is gone the receiver still reads
// what was sent, then gets RecvError::Closed. When the receiver is gone every
// later send fails with SendError::Closed and returns the value; values still
// queued are released.
//
// Threads: senders and the receiver may live on different threads. One receiver
// serves one receive at a time: do not call its receive operations concurrently.
// Ends are move-only, except ChannelSender, which copies (each copy is a sender),
// and WatchReceiver, which copies (each copy keeps its own seen version).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace orvane::messaging {

enum class RecvError : std::uint8_t {
    Empty,      // try_receive: nothing there yet, senders still alive
    Closed,     // every sender is gone and nothing is left to read
    Timeout,    // receive_for / receive_until: the time limit passed
    Cancelled,  // async receive: the operation was cancelled
};

// "receiving on an empty channel", "receiving on a closed channel",
// "timed out waiting on channel", "receive cancelled".
std::string_view to_string(RecvError e);

enum class SendError : std::uint8_t {
    Full,    // bounded channel holds its capacity of unread values
    Closed,  // the receiver is gone
};

// "sending on a full channel", "sending on a closed channel".
std::string_view to_string(SendError e);

// A refused send gives the value back.
template <class T>
struct SendFailure {
    SendError error;
    T value;
};

namespace detail {
// A refused send's result, the failure built in place: moving a value through a
// temporary failure trips g++ 12's false "maybe uninitialized" warnings.
template <class T>
std::expected<void, SendFailure<T>> refuse(SendError error, T&& value) {
    return std::expected<void, SendFailure<T>>(std::unexpect, error, std::move(value));
}
}  // namespace detail

template <class T>
using RecvResult = std::expected<T, RecvError>;

// Completion used by the async adaptor: called once, on the sending thread or on
// the thread that cancels, with the result. It must not block.
template <class T>
using Waker = std::move_only_function<void(RecvResult<T>)>;

template <class T> class OneshotSender;
template <class T> class OneshotReceiver;
template <class T> class ChannelSender;
template <class T> class ChannelReceiver;
template <class T> std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();
template <class T> std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity);

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    Waker<T> waker;
};

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    Waker<T> waker;
};


// Receive operations shared by the receivers. Derived supplies, over `state_`
// with its mutex held, ready_locked() (a value or the end is there) and
// take_locked() (the value, Closed or Empty).
template <class Derived, class T, class State>
class ReceiverOps {
public:
    // The value when there is one; Empty while more may come; Closed at the end.
    RecvResult<T> try_receive() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::lock_guard lock(state_->mutex);
        return self().take_locked();
    }

    // Blocks until a value arrives (returns it) or the channel ends (Closed).
    RecvResult<T> receive() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return self().ready_locked(); });
        return self().take_locked();
    }

    // As receive, giving up with Timeout once the deadline has passed.
    template <class Clock, class Duration>
    RecvResult<T> receive_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_until(lock, deadline, [&] { return self().ready_locked(); })) {
            return std::unexpected(RecvError::Timeout);
        }
        return self().take_locked();
    }

    template <class Rep, class Period>
    RecvResult<T> receive_for(const std::chrono::duration<Rep, Period>& timeout) {
        return receive_until(std::chrono::steady_clock::now() + timeout);
    }

    // For the async adaptor. When a result is ready it is returned and the waker
    // is dropped; otherwise the waker is kept and called once with the result
    // (value or Closed). At most one waker is armed at a time.
    std::optional<RecvResult<T>> arm_waker(Waker<T> waker) {
        if (!state_) return RecvResult<T>(std::unexpected(RecvError::Closed));
        std::lock_guard lock(state_->mutex);
        if (self().ready_locked()) return self().take_locked();
        state_->waker = std::move(waker);
        return std::nullopt;
    }

    // For the async adaptor: takes back an armed waker and calls it with
    // Cancelled. False when no waker was armed (it already ran).
    bool cancel_waker() {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        auto waker = std::move(state_->waker);
        state_->waker = nullptr;
        lock.unlock();
        if (!waker) return false;
        waker(std::unexpected(RecvError::Cancelled));
        return true;
    }

protected:
    ReceiverOps() = default;
    explicit ReceiverOps(std::shared_ptr<State> s) : state_(std::move(s)) {}

    std::shared_ptr<State> state_;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace detail

// ---------------------------------------------------------------- one-shot

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    // Destroying an unused sender closes the channel: the receiver sees Closed.
    ~OneshotSender() { close(); }

    // Hands the value to the receiver and spends the sender. Fails with Closed,
    // giving the value back, when the receiver is gone (or the sender is empty).
    std::expected<void, SendFailure<T>> send(T value) {
        auto state = std::move(state_);
        if (!state) return detail::refuse(SendError::Closed, std::move(value));
        std::unique_lock lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) {
            return detail::refuse(SendError::Closed, std::move(value));
        }
        if (state->waker) {
            auto waker = std::move(state->waker);
            state->waker = nullptr;
            lock.unlock();
            waker(RecvResult<T>(std::move(value)));
            return {};
        }
        state->value.emplace(std::move(value));
        lock.unlock();
        state->changed.notify_all();
        return {};
    }

    // True while the receiver exists. A hint only: it may go away right after.
    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::unique_lock lock(state->mutex);
        state->sender_alive = false;
        auto waker = std::move(state->waker);
        state->waker = nullptr;
        lock.unlock();
        state->changed.notify_all();
        if (waker) waker(std::unexpected(RecvError::Closed));
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver : public detail::ReceiverOps<OneshotReceiver<T>, T, detail::OneshotState<T>> {
    using Ops = detail::ReceiverOps<OneshotReceiver<T>, T, detail::OneshotState<T>>;
    friend Ops;
    using Ops::state_;

public:
    using value_type = T;

    OneshotReceiver() = default;
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    // Destroying the receiver makes a later send fail; a value already sent is released.
    ~OneshotReceiver() { close(); }

    // try_receive: the value when it has arrived; Empty while the sender may
    // still send; Closed when the sender is gone without sending or the value
    // was taken. receive, receive_until, receive_for, arm_waker, cancel_waker:
    // see ReceiverOps.

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : Ops(std::move(s)) {}

    bool ready_locked() const { return state_->value.has_value() || !state_->sender_alive; }

    RecvResult<T> take_locked() {
        if (state_->value) {
            std::optional<T> taken;
            taken.swap(state_->value);
            return RecvResult<T>(std::in_place, std::move(*taken));
        }
        if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
        return std::unexpected(RecvError::Empty);
    }

    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::optional<T> dropped;
        Waker<T> waker;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            dropped = std::move(state->value);
            state->value.reset();
            waker = std::move(state->waker);
            state->waker = nullptr;
        }
        // Released here, outside the lock.
    }

};

// A connected pair: (sender, receiver).
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---------------------------------------------------------------- bounded

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) *this = ChannelSender(other);
        return *this;
    }
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    // When the last sender goes, the receiver reads what is queued, then Closed.
    ~ChannelSender() { release(); }

    // Queues the value without waiting. Fails, giving the value back, with Full
    // when `capacity` values are unread, or Closed when the receiver is gone.
    std::expected<void, SendFailure<T>> try_send(T value) {
        if (!state_) return detail::refuse(SendError::Closed, std::move(value));
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) {
            return detail::refuse(SendError::Closed, std::move(value));
        }
        if (state_->waker) {  // an armed waker means the queue is empty
            auto waker = std::move(state_->waker);
            state_->waker = nullptr;
            lock.unlock();
            waker(RecvResult<T>(std::move(value)));
            return {};
        }
        if (state_->queue.size() >= state_->capacity) {
            return detail::refuse(SendError::Full, std::move(value));
        }
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->changed.notify_all();
        return {};
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel<T>(std::size_t);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::unique_lock lock(state->mutex);
        if (--state->senders != 0) return;
        auto waker = std::move(state->waker);
        state->waker = nullptr;
        lock.unlock();
        state->changed.notify_all();
        if (waker) waker(std::unexpected(RecvError::Closed));
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver : public detail::ReceiverOps<ChannelReceiver<T>, T, detail::ChannelState<T>> {
    using Ops = detail::ReceiverOps<ChannelReceiver<T>, T, detail::ChannelState<T>>;
    friend Ops;
    using Ops::state_;

public:
    using value_type = T;

    ChannelReceiver() = default;
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    // Later sends fail with Closed; queued values are released.
    ~ChannelReceiver() { close(); }

    // try_receive: the oldest queued value; Empty when none is queued and a
    // sender exists; Closed when none is queued and every sender is gone.
    // receive, receive_until, receive_for, arm_waker, cancel_waker: see ReceiverOps.

    // Values queued and unread right now.
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel<T>(std::size_t);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : Ops(std::move(s)) {}

    bool ready_locked() const { return !state_->queue.empty() || state_->senders == 0; }

    RecvResult<T> take_locked() {
        if (!state_->queue.empty()) {
            RecvResult<T> out(std::move(state_->queue.front()));
            state_->queue.pop_front();
            return out;
        }
        if (state_->senders == 0) return std::unexpected(RecvError::Closed);
        return std::unexpected(RecvError::Empty);
    }

    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::deque<T> dropped;
        Waker<T> waker;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            dropped.swap(state->queue);
            waker = std::move(state->waker);
            state->waker = nullptr;
        }
        // Released here, outside the lock.
    }

};

// A connected pair: (first sender, receiver). A capacity of 0 counts as 1.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A connected pair whose queue has no limit: try_send fails only with Closed.
// For producers that must never lose a value to a full queue and whose rate the
// consumer keeps up with by construction.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel() {
    return bounded_channel<T>(std::numeric_limits<std::size_t>::max());
}

// ---------------------------------------------------------------- watch

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    std::condition_variable changed;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
};

}  // namespace detail

// One side of a watch: it holds the latest value and a version that each send
// advances. A receiver waits for a version newer than the last one it saw, so
// several sends between two looks are seen as one change (the latest value).
template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;

    // A copy of the latest value (the initial one before any send); a receiver
    // made by default reads T{}.
    T borrow() const {
        if (!state_) return T{};
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Success when a version newer than the last one seen is there (it counts as
    // seen from now on); Empty while none is and the sender exists; Closed when
    // none is and the sender is gone.
    std::expected<void, RecvError> try_changed() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Blocks until a newer version arrives (success) or the sender is gone (Closed).
    std::expected<void, RecvError> changed() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return ready_locked(); });
        return take_locked();
    }

    // As changed, giving up with Timeout once the deadline has passed.
    template <class Clock, class Duration>
    std::expected<void, RecvError> changed_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_until(lock, deadline, [&] { return ready_locked(); })) {
            return std::unexpected(RecvError::Timeout);
        }
        return take_locked();
    }

private:
    template <class U> friend class WatchSender;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
        : state_(std::move(s)), seen_(seen) {}

    bool ready_locked() const { return state_->version != seen_ || !state_->sender_alive; }

    std::expected<void, RecvError> take_locked() {
        if (state_->version != seen_) {
            seen_ = state_->version;
            return {};
        }
        if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
        return std::unexpected(RecvError::Empty);
    }

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
public:
    explicit WatchSender(T initial = T{})
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&&) = delete;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    // Receivers see Closed once they have seen the last value sent.
    ~WatchSender() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->changed.notify_all();
    }

    // Replaces the value, advances the version and wakes every waiting receiver.
    // Never fails: a value nobody reads stays until the next send.
    void send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->changed.notify_all();
    }

    // A receiver that has seen the value held now: it waits for the next send.
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(state_->mutex);
        return WatchReceiver<T>(state_, state_->version);
    }

private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace orvane::messaging
