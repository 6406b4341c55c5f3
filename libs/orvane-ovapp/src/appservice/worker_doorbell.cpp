/*
 * Lets a worker's event loop wait for the next queue value on an eventfd. A receive either gets a
 * value at once or leaves a waker with the queue; the sender's thread runs that waker, which
 * stores the result in the shared slot and then writes to the eventfd. The loop wakes, drains the
 * eventfd and looks in the slot again. If the wait itself fails, the waker is withdrawn and the
 * receive goes through async_receive.
 */
#include "worker_doorbell.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_receive.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::ovapp::appservice {

struct WorkerDoorbell::Slot {
    explicit Slot(int bell) : fd(bell) {}
    ~Slot() { ::close(fd); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // A sender's thread: keeps the value, then rings with nothing held.
    void ring(messaging::RecvResult<WorkerItem> result) {
        {
            std::lock_guard lock(mutex);
            value = std::move(result);
        }
        kept.notify_all();
        const std::uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    std::optional<messaging::RecvResult<WorkerItem>> take() {
        std::lock_guard lock(mutex);
        // A moved-from optional still counts as holding a value, so the exchange empties it;
        // otherwise the next receive would take the same result twice.
        return std::exchange(value, std::nullopt);
    }

    // For a waker that is running on its sender's thread right now.
    messaging::RecvResult<WorkerItem> take_when_kept() {
        std::unique_lock lock(mutex);
        kept.wait(lock, [&] { return value.has_value(); });
        return *std::exchange(value, std::nullopt);
    }

    const int fd;  // the bell's own end: a late ring never writes to a reused descriptor
    std::mutex mutex;
    std::condition_variable kept;
    std::optional<messaging::RecvResult<WorkerItem>> value;
};

std::optional<WorkerDoorbell> WorkerDoorbell::open(asio::io_context& io) {
    const int bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bell < 0) return std::nullopt;
    auto slot = std::make_shared<Slot>(bell);
    // The slot and the Asio descriptor each close their own number. Both share one open eventfd,
    // so the duplicate is non-blocking too and sees the same counter.
    const int watched = ::fcntl(bell, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) return std::nullopt;
    asio::error_code ec;
    asio::posix::stream_descriptor descriptor(io);
    descriptor.assign(watched, ec);
    if (ec) {
        ::close(watched);
        return std::nullopt;
    }
    return WorkerDoorbell(std::move(slot), std::move(descriptor));
}

WorkerDoorbell::WorkerDoorbell(std::shared_ptr<Slot> slot, asio::posix::stream_descriptor descriptor)
    : slot_(std::move(slot)), descriptor_(std::move(descriptor)) {}

asio::awaitable<messaging::RecvResult<WorkerItem>> WorkerDoorbell::receive(WorkerQueueReceiver& receiver) {
    auto ready = receiver.arm_waker([slot = slot_](messaging::RecvResult<WorkerItem> r) { slot->ring(std::move(r)); });
    if (ready) co_return std::move(*ready);
    for (;;) {
        // The slot decides, not the bell. If the value is taken here before the sender's write
        // lands, that late ring wakes the next receive, which finds the slot empty and waits
        // again.
        if (auto rung = slot_->take()) co_return std::move(*rung);
        asio::error_code ec;
        co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::redirect_error(asio::use_awaitable, ec));
        std::uint64_t rings = 0;
        // One read resets the counter, so two rings read as 2 and cause one wake. With nothing to
        // read it fails with EAGAIN and the loop ends.
        while (::read(descriptor_.native_handle(), &rings, sizeof rings) < 0 && errno == EINTR) {
        }
        if (!ec) continue;
        // The bell cannot be waited on: the value comes through Asio's post.
        if (!receiver.cancel_waker()) co_return slot_->take_when_kept();
        (void)slot_->take();  // the cancellation the withdrawn waker was given
        auto posted = co_await messaging::async_receive(receiver, asio::use_awaitable);
        co_return posted;
    }
}

}  // namespace orvane::ovapp::appservice
