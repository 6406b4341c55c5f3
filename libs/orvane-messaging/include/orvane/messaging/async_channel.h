#pragma once
// A bounded queue for coroutines on Asio executors, whose senders can wait for
// room:
//
//   auto [tx, rx] = async_channel<Event>();          // 64 slots
//   tx.try_send(e);                                  // never waits: Full or Closed
//   co_await tx.send(e);                             // waits for room, first come first served
//   std::optional<Event> e = co_await rx.receive();  // none once ended
//
// The channel ends for the receiver when every sender is gone and the queue is
// empty, or when the receiver closes it (close() or destruction): then sends
// fail with Closed, waiting senders included, and queued values are released.
// One receive at a time. A waiter resumes on its own executor through a post,
// never inside the call that woke it; a waiting send or receive is not
// cancellable. Any thread may call (the state is locked internally).
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/channel.h"

namespace orvane::messaging {

inline constexpr std::size_t kAsyncChannelCapacity = 64;

template <class T> class AsyncSender;
template <class T> class AsyncReceiver;
template <class T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel(std::size_t capacity = kAsyncChannelCapacity);

namespace detail {

using Wake = std::move_only_function<void()>;

template <class T>
struct AsyncChannelState {
    explicit AsyncChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t reserved = 0;  // slots promised to woken senders that have not run yet
    std::size_t senders = 1;
    bool closed = false;  // by the receiver
    Wake receiver_waiting;
    std::deque<std::shared_ptr<bool>> line;  // waiting senders, each told "room for you"
    std::deque<Wake> senders_waiting;        // their wakers, in the same order

    bool room_for_newcomer() const { return line.empty() && queue.size() + reserved < capacity; }

    // After a value left the queue: the first waiting sender gets the slot.
    Wake pass_room_locked() {
        if (line.empty() || queue.size() + reserved >= capacity) return {};
        *line.front() = true;
        line.pop_front();
        ++reserved;
        auto wake = std::move(senders_waiting.front());
        senders_waiting.pop_front();
        return wake;
    }

    Wake take_receiver_locked() {
        auto wake = std::move(receiver_waiting);
        receiver_waiting = nullptr;
        return wake;
    }
};

// Suspends until the waker that `park` stores is called. `park` runs under no
// lock of ours and returns false when there is no need to wait after all.
template <class Park>
asio::awaitable<void> park_until_woken(Park& park) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&park](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            Wake wake = [executor, handler = std::move(handler)]() mutable {
                asio::post(executor, std::move(handler));
            };
            if (auto unused = park(std::move(wake))) (*unused)();
        },
        asio::use_awaitable);
}

}  // namespace detail

template <class T>
class AsyncSender {
    using State = detail::AsyncChannelState<T>;

public:
    AsyncSender() = default;
    AsyncSender(const AsyncSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    AsyncSender& operator=(const AsyncSender& other) {
        if (this != &other) *this = AsyncSender(other);
        return *this;
    }
    AsyncSender(AsyncSender&& other) noexcept : state_(std::move(other.state_)) {}
    AsyncSender& operator=(AsyncSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~AsyncSender() { release(); }

    // Queues the value when there is room now; never waits.
    std::expected<void, SendFailure<T>> try_send(T value) {
        if (!state_) return detail::refuse(SendError::Closed, std::move(value));
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return detail::refuse(SendError::Closed, std::move(value));
        if (!state_->room_for_newcomer()) return detail::refuse(SendError::Full, std::move(value));
        state_->queue.push_back(std::move(value));
        auto wake = state_->take_receiver_locked();
        lock.unlock();
        if (wake) wake();
        return {};
    }

    // Queues the value, waiting for room behind earlier waiting sends. Fails
    // with Closed when the receiver is gone (also while waiting).
    asio::awaitable<std::expected<void, SendError>> send(T value) {
        auto state = state_;
        if (!state) co_return std::unexpected(SendError::Closed);
        auto granted = std::make_shared<bool>(false);
        bool queued = false;
        auto park = [&](detail::Wake wake) -> std::optional<detail::Wake> {
            std::unique_lock lock(state->mutex);
            if (state->closed) return wake;
            if (*granted || state->room_for_newcomer()) {
                if (*granted) --state->reserved;
                state->queue.push_back(std::move(value));
                queued = true;
                auto receiver = state->take_receiver_locked();
                lock.unlock();
                if (receiver) receiver();
                return wake;
            }
            state->line.push_back(granted);
            state->senders_waiting.push_back(std::move(wake));
            return std::nullopt;
        };
        // Woken with a slot granted, or by close: look again.
        while (!queued) {
            co_await detail::park_until_woken(park);
            std::lock_guard lock(state->mutex);
            if (state->closed && !queued) co_return std::unexpected(SendError::Closed);
        }
        co_return std::expected<void, SendError>();
    }

    // True while the receiver has not closed the channel (a hint).
    bool is_open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return !state_->closed;
    }

private:
    friend std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel<T>(std::size_t);
    explicit AsyncSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::unique_lock lock(state->mutex);
        if (--state->senders > 0) return;
        auto wake = state->take_receiver_locked();
        lock.unlock();
        if (wake) wake();
    }

    std::shared_ptr<State> state_;
};

template <class T>
class AsyncReceiver {
    using State = detail::AsyncChannelState<T>;

public:
    AsyncReceiver() = default;
    AsyncReceiver(AsyncReceiver&&) noexcept = default;
    AsyncReceiver& operator=(AsyncReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncReceiver(const AsyncReceiver&) = delete;
    AsyncReceiver& operator=(const AsyncReceiver&) = delete;
    ~AsyncReceiver() { close(); }

    // The next value; none once every sender is gone and nothing is queued, or
    // after close().
    asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            auto state = state_;
            if (!state) co_return std::nullopt;
            auto taken = try_receive();
            if (taken) co_return std::move(*taken);
            if (taken.error() == RecvError::Closed) co_return std::nullopt;
            auto park = [&](detail::Wake wake) -> std::optional<detail::Wake> {
                std::lock_guard lock(state->mutex);
                if (state->closed || !state->queue.empty() || state->senders == 0) return wake;
                state->receiver_waiting = std::move(wake);
                return std::nullopt;
            };
            co_await detail::park_until_woken(park);
        }
    }

    // A queued value now, if any (Empty while senders live, Closed at the end).
    RecvResult<T> try_receive() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return std::unexpected(RecvError::Closed);
        if (state_->queue.empty())
            return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
        T value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        auto wake = state_->pass_room_locked();
        lock.unlock();
        if (wake) wake();
        return value;
    }

    // Ends the channel: queued values are released, sends fail with Closed.
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::unique_lock lock(state->mutex);
        state->closed = true;
        auto queued = std::move(state->queue);
        auto senders = std::move(state->senders_waiting);
        state->line.clear();
        auto receiver = state->take_receiver_locked();
        lock.unlock();
        for (auto& wake : senders) wake();
        if (receiver) receiver();
    }

private:
    friend std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel<T>(std::size_t);
    explicit AsyncReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

template <class T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> async_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::AsyncChannelState<T>>(capacity);
    return {AsyncSender<T>(state), AsyncReceiver<T>(state)};
}

}  // namespace orvane::messaging
