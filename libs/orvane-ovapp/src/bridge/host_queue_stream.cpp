#include "orvane/ovapp/bridge/host_queue_stream.h"

namespace orvane::ovapp {

// Shared by every copy of the sending end; the last one gone ends the stream.
struct HostQueueSender::Queue {
    std::shared_ptr<HostStream> stream = std::make_shared<HostStream>();
    ~Queue() { stream->finish(); }
};

void HostQueueSender::send(HostStreamItem item) const { queue_->stream->push(std::move(item)); }
void HostQueueSender::send(OvAppError error) const { queue_->stream->fail(std::move(error)); }

BoxedHostStream box_host_stream() {
    auto queue = std::make_shared<HostQueueSender::Queue>();
    auto stream = queue->stream;
    return BoxedHostStream{HostQueueSender(std::move(queue)), HostResponse(std::move(stream))};
}

}  // namespace orvane::ovapp
