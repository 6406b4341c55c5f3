#pragma once
// The small channels the WebView host passes values through.
//
//   ReplySender / ReplyReceiver   one value, once: a command's reply.
//   WatchSender / WatchReceiver   the latest value with a version: a create request's ready value.
//   ChannelSender / ChannelReceiver  an unbounded FIFO: URL callbacks, completion signals.
//
// Every send is non-blocking. Dropping the last sending end closes the channel;
// a receiver then sees Closed once the values sent before are taken. All ends may
// be used and dropped on any thread.
#include <orvane/webview/limits.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::webview {

enum class RecvStatus : std::uint8_t {
    Ready,     // a value was taken
    Empty,     // nothing yet, the channel is open
    Closed,    // nothing, and nothing will come
    TimedOut,  // a waiting receive reached its deadline
};

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;  // present exactly when status is Ready
};

// ---------------------------------------------------------------- one-shot reply

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_done = false;  // sent, or the sender was dropped
};
}  // namespace detail

template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&& other) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Delivers the reply. Only the first send of a sender counts; sending on an
    // unconnected or already used sender does nothing. A reply nobody reads is dropped.
    void send(T value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->sender_done) {
                state_->value.emplace(std::move(value));
                state_->sender_done = true;
            }
        }
        state_->cv.notify_all();
        state_.reset();
    }

    // Whether a reply can still be sent through this sender.
    bool connected() const noexcept { return state_ != nullptr; }

private:
    void close() noexcept {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_done = true;
        }
        state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class ReplyReceiver {
public:
    ReplyReceiver() = default;
    explicit ReplyReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

    // Looks once, without waiting.
    Received<T> try_recv() {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Waits until a reply, the closing of the channel, or `deadline`.
    Received<T> recv_until(Clock::time_point deadline) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_until(lock, deadline, [&] { return state_->sender_done; });
        auto got = take_locked();
        if (got.status == RecvStatus::Empty) got.status = RecvStatus::TimedOut;
        return got;
    }

private:
    Received<T> take_locked() {
        if (state_->value) {
            Received<T> r{RecvStatus::Ready, std::move(state_->value)};
            state_->value.reset();
            return r;
        }
        return {state_->sender_done ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// A fresh reply channel: the sender travels with a command, the receiver stays.
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> new_reply_channel() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

// ---------------------------------------------------------------- watch

namespace detail {
template <class T>
struct WatchState {
    std::mutex mutex;
    std::condition_variable cv;
    T value{};
    std::uint64_t version = 0;
    bool closed = false;
};
}  // namespace detail

template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
        : state_(std::move(state)), seen_(current_version()) {}

    // A copy of the latest value.
    T borrow() const {
        if (!state_) return T{};
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Marks the latest value as seen.
    void mark_seen() { seen_ = current_version(); }

    enum class Wait : std::uint8_t { Changed, Closed, TimedOut };

    // Waits until a value newer than the last one seen arrives (then marks it
    // seen), the channel closes, or `deadline` passes.
    Wait changed_until(Clock::time_point deadline) {
        if (!state_) return Wait::Closed;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_until(lock, deadline,
                              [&] { return state_->version != seen_ || state_->closed; });
        if (state_->version != seen_) {
            seen_ = state_->version;
            return Wait::Changed;
        }
        return state_->closed ? Wait::Closed : Wait::TimedOut;
    }

private:
    std::uint64_t current_version() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
public:
    WatchSender() : state_(std::make_shared<detail::WatchState<T>>()) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&&) = delete;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->cv.notify_all();
    }

    // Replaces the value, advances the version and wakes every receiver.
    void send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->cv.notify_all();
    }

    // A receiver that has seen everything sent so far.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

// ---------------------------------------------------------------- unbounded FIFO

namespace detail {
template <class T>
struct FifoState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<detail::FifoState<T>> state) : state_(std::move(state)) {}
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
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelSender() { release(); }

    // Appends a value; false (and the value dropped) once the receiver is gone.
    bool send(T value) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(value));
        }
        state_->cv.notify_all();
        return true;
    }

private:
    void release() noexcept {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::FifoState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<detail::FifoState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { release(); }

    Received<T> try_recv() {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    Received<T> recv_until(Clock::time_point deadline) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_until(lock, deadline,
                              [&] { return !state_->items.empty() || state_->senders == 0; });
        auto got = take_locked();
        if (got.status == RecvStatus::Empty) got.status = RecvStatus::TimedOut;
        return got;
    }

private:
    Received<T> take_locked() {
        if (!state_->items.empty()) {
            Received<T> r{RecvStatus::Ready, std::move(state_->items.front())};
            state_->items.pop_front();
            return r;
        }
        return {state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    }

    void release() noexcept {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
        // state_ itself is released with the object
    }

    std::shared_ptr<detail::FifoState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> new_channel() {
    auto state = std::make_shared<detail::FifoState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace orvane::webview
