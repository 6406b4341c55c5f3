#pragma once
// Worker channels: the bounded queue from the executor to one worker's
// service task. Values are type-erased (each in its own heap allocation); a
// sender waits while the queue is full, so the router cannot run ahead of a
// slow worker.
//
// Built on the messaging channel with a credit count in front of it: a send
// takes a credit (waiting for one), the receiver gives it back when it takes
// the value out.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <orvane/messaging/channel.h>

namespace orvane::ovapp::appservice {

// A value of any type on a worker channel.
struct WorkerValue {
    virtual ~WorkerValue() = default;
};

template <class T>
struct BoxedValue final : WorkerValue {
    explicit BoxedValue(T v) : value(std::move(v)) {}
    T value;
};

using WorkerItem = std::unique_ptr<WorkerValue>;

template <class T>
WorkerItem box_value(T value) {
    return std::make_unique<BoxedValue<T>>(std::move(value));
}

// The boxed T inside `item`, or null when it holds another type.
template <class T>
T* unbox_value(const WorkerItem& item) {
    auto* boxed = dynamic_cast<BoxedValue<T>*>(item.get());
    return boxed ? &boxed->value : nullptr;
}

namespace detail {
struct WorkerQueueGate {
    explicit WorkerQueueGate(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::condition_variable room;
    std::size_t capacity;
    std::size_t in_flight = 0;
    bool receiver_alive = true;

    void give_back() {
        {
            std::lock_guard lock(mutex);
            if (in_flight > 0) --in_flight;
        }
        room.notify_one();
    }
};
}  // namespace detail

class WorkerQueueSender;
class WorkerQueueReceiver;
std::pair<WorkerQueueSender, WorkerQueueReceiver> worker_queue(std::size_t capacity);

class WorkerQueueSender {
public:
    WorkerQueueSender() = default;

    // Queues `item`, waiting while `capacity` values are unread. Fails with
    // Closed, giving the item back, when the receiver is gone (also while
    // waiting). Any thread.
    std::expected<void, messaging::SendFailure<WorkerItem>> send(WorkerItem item) { return queue(std::move(item), true); }

    // send without the wait: Full, giving the item back, when the queue is full.
    std::expected<void, messaging::SendFailure<WorkerItem>> try_send(WorkerItem item) {
        return queue(std::move(item), false);
    }

private:
    friend std::pair<WorkerQueueSender, WorkerQueueReceiver> worker_queue(std::size_t);

    std::expected<void, messaging::SendFailure<WorkerItem>> queue(WorkerItem item, bool wait) {
        using Failure = messaging::SendFailure<WorkerItem>;
        if (!gate_) return std::unexpected(Failure{messaging::SendError::Closed, std::move(item)});
        {
            std::unique_lock lock(gate_->mutex);
            const auto room = [&] { return !gate_->receiver_alive || gate_->in_flight < gate_->capacity; };
            if (wait) {
                gate_->room.wait(lock, room);
            } else if (!room()) {
                return std::unexpected(Failure{messaging::SendError::Full, std::move(item)});
            }
            if (!gate_->receiver_alive) return std::unexpected(Failure{messaging::SendError::Closed, std::move(item)});
            ++gate_->in_flight;
        }
        auto sent = sender_.try_send(std::move(item));
        if (!sent) gate_->give_back();
        return sent;
    }

    WorkerQueueSender(std::shared_ptr<detail::WorkerQueueGate> gate, messaging::ChannelSender<WorkerItem> sender)
        : gate_(std::move(gate)), sender_(std::move(sender)) {}

    std::shared_ptr<detail::WorkerQueueGate> gate_;
    messaging::ChannelSender<WorkerItem> sender_;
};

// The worker side. Works with messaging::async_receive. One receive at a time.
class WorkerQueueReceiver {
public:
    using value_type = WorkerItem;

    WorkerQueueReceiver() = default;
    WorkerQueueReceiver(WorkerQueueReceiver&&) noexcept = default;
    WorkerQueueReceiver& operator=(WorkerQueueReceiver&& other) noexcept {
        if (this != &other) {
            close();
            gate_ = std::move(other.gate_);
            receiver_ = std::move(other.receiver_);
        }
        return *this;
    }
    ~WorkerQueueReceiver() { close(); }

    messaging::RecvResult<WorkerItem> try_receive() { return taken(receiver_.try_receive()); }
    messaging::RecvResult<WorkerItem> receive() { return taken(receiver_.receive()); }

    std::optional<messaging::RecvResult<WorkerItem>> arm_waker(messaging::Waker<WorkerItem> waker) {
        auto gate = gate_;
        auto ready = receiver_.arm_waker([gate, waker = std::move(waker)](messaging::RecvResult<WorkerItem> r) mutable {
            if (r && gate) gate->give_back();
            waker(std::move(r));
        });
        if (ready) return taken(std::move(*ready));
        return std::nullopt;
    }
    bool cancel_waker() { return receiver_.cancel_waker(); }
    // True when nothing is queued right now.
    bool idle() const { return receiver_.size() == 0; }

private:
    friend std::pair<WorkerQueueSender, WorkerQueueReceiver> worker_queue(std::size_t);
    WorkerQueueReceiver(std::shared_ptr<detail::WorkerQueueGate> gate, messaging::ChannelReceiver<WorkerItem> receiver)
        : gate_(std::move(gate)), receiver_(std::move(receiver)) {}

    messaging::RecvResult<WorkerItem> taken(messaging::RecvResult<WorkerItem> r) {
        if (r && gate_) gate_->give_back();
        return r;
    }

    void close() {
        if (!gate_) return;
        {
            std::lock_guard lock(gate_->mutex);
            gate_->receiver_alive = false;
        }
        gate_->room.notify_all();
        receiver_ = {};
        gate_.reset();
    }

    std::shared_ptr<detail::WorkerQueueGate> gate_;
    messaging::ChannelReceiver<WorkerItem> receiver_;
};

// A connected pair holding at most `capacity` unread values (0 counts as 1).
inline std::pair<WorkerQueueSender, WorkerQueueReceiver> worker_queue(std::size_t capacity) {
    auto gate = std::make_shared<detail::WorkerQueueGate>(capacity);
    auto [sender, receiver] = messaging::bounded_channel<WorkerItem>(gate->capacity);
    return {WorkerQueueSender(gate, std::move(sender)), WorkerQueueReceiver(gate, std::move(receiver))};
}

}  // namespace orvane::ovapp::appservice
