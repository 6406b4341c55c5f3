#pragma once
// The registry behind the messaging_* functions. Separate from the process-wide
// instance so that tests can start from a fresh counter.
#include <orvane/messaging/messaging_registry.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace orvane::messaging {

class MessagingRegistry {
public:
    // The process's instance: created on first use, never destroyed.
    static MessagingRegistry& instance();

    OnceSubscription subscribe_once();
    ChannelSubscription subscribe_channel();
    SubscriptionId subscribe_callback(std::shared_ptr<const MessageCallback> callback);
    void publish(SubscriptionId id, MessagePayload message);
    void unsubscribe(SubscriptionId id);

    // Subscriptions currently registered (for tests and diagnostics).
    std::size_t size();

private:
    using Subscriber = std::variant<OneshotSender<MessagePayload>, ChannelSender<MessagePayload>,
                                    std::shared_ptr<const MessageCallback>>;
    using Map = std::unordered_map<SubscriptionId, Subscriber>;

    SubscriptionId insert(Subscriber subscriber);
    // Takes the entry out under the lock; the caller's node handle releases it
    // after the lock is gone.
    Map::node_type extract(SubscriptionId id);

    std::atomic<SubscriptionId> next_id_{1};
    std::mutex mutex_;
    Map subscribers_;
};

}  // namespace orvane::messaging
