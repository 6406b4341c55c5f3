#pragma once
// A worker's wait for its queue, woken by one wake per message.
//
// Asio's post from another thread signals a loop that sleeps in its reactor
// while the poster still holds the loop's lock: the woken worker blocked on
// that lock at once and had to be woken a second time by the poster (two
// switches more on every page request, and on a busy core a chance for
// another thread to take the core in between). Here the sender's thread hands
// the value over into the bell and then rings an eventfd that the loop's
// reactor waits on with its other descriptors; the worker takes the value on
// its own thread, where nothing else holds the bell.
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "worker_channel.h"

namespace orvane::ovapp::appservice {

class WorkerDoorbell {
public:
    // The bell of a loop; none when the system gives no eventfd (the caller
    // then waits through Asio's post as before).
    static std::optional<WorkerDoorbell> open(asio::io_context& io);

    // The next value of `receiver`, or Closed when every sender is gone. Only
    // on the loop's thread, one receive at a time; the receiver stays in place
    // until it completes.
    asio::awaitable<messaging::RecvResult<WorkerItem>> receive(WorkerQueueReceiver& receiver);

    struct Slot;

private:
    WorkerDoorbell(std::shared_ptr<Slot> slot, asio::posix::stream_descriptor descriptor);

    std::shared_ptr<Slot> slot_;  // shared with the waker a sender's thread may still run
    asio::posix::stream_descriptor descriptor_;
};

}  // namespace orvane::ovapp::appservice
