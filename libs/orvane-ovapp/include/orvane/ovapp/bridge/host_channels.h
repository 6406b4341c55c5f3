#pragma once
// Host channels: long-lived two-way channels between a page and a channel
// route of the host. Each open channel has an inbound queue (page to handler)
// and an outbound queue (handler to page); the outbound pump turns the
// handler's messages into "ch.data" (seq from 0) and "ch.close" frames.
//
// Threads: the open, data and close steps run on the dispatcher's thread; the
// pump runs where the handler sends (no extra thread hop), one message at a time.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::ovapp::bridge {

struct ChannelData {
    std::string json;
};
struct ChannelCloseMsg {
    std::optional<std::string> code;
    std::optional<std::string> reason;
};
using HostChannelMessage = std::variant<ChannelData, ChannelCloseMsg>;

// An unbounded first-in-first-out queue with one receiver. Messages sent
// before a consumer is set wait for it; a send after the receiver went away
// fails.
class HostChannelQueue {
public:
    // False (message dropped) when the receiver is gone.
    bool send(HostChannelMessage message);
    // The sending side is gone: the consumer then sees none, once, after the queued messages.
    void close_sending();
    void drop_receiver();
    // Messages in order, then none once the queue is closed and empty.
    void consume(std::function<void(std::optional<HostChannelMessage>)> consumer);
    // For handlers that poll: the next message, if any.
    std::optional<HostChannelMessage> try_receive();
    bool finished() const;  // closed and empty

private:
    void drain(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;
    std::deque<HostChannelMessage> queue_;
    std::function<void(std::optional<HostChannelMessage>)> consumer_;
    bool sending_closed_ = false;
    bool receiver_gone_ = false;
    bool end_told_ = false;
    bool delivering_ = false;
};

// What a channel handler works with. Dropping it while open sends Close
// without code and reason.
class HostChannelHandle {
public:
    HostChannelHandle(std::string id, std::shared_ptr<HostChannelQueue> inbound,
                      std::shared_ptr<HostChannelQueue> outbound)
        : id_(std::move(id)), inbound_(std::move(inbound)), outbound_(std::move(outbound)) {}
    ~HostChannelHandle();
    HostChannelHandle(const HostChannelHandle&) = delete;
    HostChannelHandle& operator=(const HostChannelHandle&) = delete;

    const std::string& id() const { return id_; }
    // The page's messages.
    HostChannelQueue& inbound() { return *inbound_; }
    // False when the channel is closed or the pump is gone.
    bool send(std::string json);
    // Closes the channel; later sends fail.
    void close(std::optional<std::string> code = std::nullopt, std::optional<std::string> reason = std::nullopt);

private:
    std::string id_;
    std::shared_ptr<HostChannelQueue> inbound_;
    std::shared_ptr<HostChannelQueue> outbound_;
    bool open_ = true;
};

// A channel route's handler: called synchronously by the open step.
class HostChannelHandler {
public:
    virtual ~HostChannelHandler() = default;
    virtual void open(HostCall call, std::unique_ptr<HostChannelHandle> handle, std::optional<std::string> params) = 0;
};

class HostChannelTable {
public:
    struct Entry {
        std::optional<BridgeRoute> route;
        std::shared_ptr<HostChannelQueue> inbound;
        std::uint64_t token = 0;
        SessionWorkId binding = 0;
    };
    std::uint64_t take_token();
    // Inserts; gives the entry it replaced.
    std::optional<Entry> insert(SessionWorkId binding, const std::string& id, Entry entry);
    std::optional<Entry> take_if_current(SessionWorkId binding, const std::string& id, std::uint64_t token);
    std::optional<Entry> take(SessionWorkId binding, const std::string& id);
    // Removes every channel of `binding`, with its id.
    std::vector<std::pair<std::string, Entry>> take_binding(SessionWorkId binding);
    std::shared_ptr<HostChannelQueue> inbound_of(SessionWorkId binding, const std::string& id);
    bool is_current(SessionWorkId binding, const std::string& id, std::uint64_t token);
    std::size_t size() const;

private:
    std::atomic<std::uint64_t> next_token_{0};
    mutable std::mutex mutex_;
    std::map<std::pair<SessionWorkId, std::string>, Entry> entries_;
};

std::shared_ptr<HostChannelTable> make_host_channel_table();

// ch.ack ok false with {code, message, data}.
std::expected<void, OvAppError> send_channel_ack_error(PageBridgeEndpoint& endpoint,
                                                       std::optional<SessionWorkId> binding,
                                                       const std::optional<BridgeRoute>& route, std::string_view id,
                                                       std::string code, std::string message,
                                                       std::optional<nlohmann::json> data = std::nullopt);

// "ch.open" whose topic was "host." + route_key.
std::expected<void, OvAppError> open_host_channel(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                  const WorkContext& work, std::string id, std::string route_key,
                                                  std::optional<std::string> params);

// What the data and close steps did with the page's message.
enum class ChannelStep : std::uint8_t { Handled, Dropped, NotHostChannel };
ChannelStep host_channel_data(PageBridgeEndpoint& endpoint, const WorkContext& work, const std::string& id,
                              std::string payload);
ChannelStep host_channel_close(PageBridgeEndpoint& endpoint, const WorkContext& work, const std::string& id,
                               std::optional<std::string> code, std::optional<std::string> reason);

}  // namespace orvane::ovapp::bridge
