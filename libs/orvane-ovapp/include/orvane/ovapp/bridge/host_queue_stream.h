#pragma once
// A streamed host answer fed through a queue: the watch routes keep the
// sending end in a task of their own and answer with the boxed response. The
// stream ends when the last copy of the sending end is gone; until then it
// stays open even while nothing is sent. Nothing bounds the queue.
//
// Threads: the sending end may be used and dropped on any thread; elements
// reach the stream's consumer in the order they were sent.
#include <memory>

#include "orvane/ovapp/bridge/bridge_routes.h"

namespace orvane::ovapp {

struct BoxedHostStream;
BoxedHostStream box_host_stream();

class HostQueueSender {
public:
    void send(HostStreamItem item) const;
    void send(OvAppError error) const;

private:
    friend BoxedHostStream box_host_stream();
    struct Queue;
    explicit HostQueueSender(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
};

struct BoxedHostStream {
    HostQueueSender sender;
    HostResponse response;  // the stream variant
};

// A new queue: its sending end and the response that streams it.
BoxedHostStream box_host_stream();

}  // namespace orvane::ovapp
