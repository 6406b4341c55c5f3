// A queue-fed host stream: order kept, ended only when every sending end is gone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/ovapp/bridge/host_queue_stream.h"

using namespace orvane::ovapp;

namespace {

// What the consumer saw: item values, "error:<message>" or "end".
void consume(const HostResponse& response, std::shared_ptr<std::vector<std::string>> seen) {
    std::get<std::shared_ptr<HostStream>>(response)->consume([seen](HostStream::Event event) {
        if (auto* item = std::get_if<HostStreamItem>(&event)) seen->push_back(item->value);
        else if (auto* error = std::get_if<OvAppError>(&event)) seen->push_back("error:" + error->message);
        else seen->push_back("end");
    });
}

TEST(HostQueueStream, ElementsComeOutInOrderAndTheLastSenderGoneEndsIt) {
    auto seen = std::make_shared<std::vector<std::string>>();
    std::optional<BoxedHostStream> boxed = box_host_stream();
    boxed->sender.send(HostStreamItem{false, "1"});  // queued before anyone reads
    consume(boxed->response, seen);
    std::optional<HostQueueSender> copy = boxed->sender;
    std::thread([sender = *copy] { sender.send(HostStreamItem{false, "2"}); }).join();
    boxed.reset();  // the response's own reference does not keep it open
    EXPECT_EQ(*seen, (std::vector<std::string>{"1", "2"}));  // a copy still sends: not ended
    copy->send(HostStreamItem{false, "3"});
    copy.reset();
    EXPECT_EQ(*seen, (std::vector<std::string>{"1", "2", "3", "end"}));
}

TEST(HostQueueStream, AKeptSenderThatSendsNothingNeverEndsIt) {
    auto seen = std::make_shared<std::vector<std::string>>();
    auto boxed = box_host_stream();
    consume(boxed.response, seen);
    EXPECT_TRUE(seen->empty());
    boxed.sender.send(OvAppError::invalid_parameter("bad"));
    EXPECT_EQ(*seen, (std::vector<std::string>{"error:bad"}));
}

}  // namespace
