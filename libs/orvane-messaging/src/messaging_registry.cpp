/*
 * Delivers each published message to the one subscriber stored under its id: a oneshot sender, a
 * channel sender or a callback. The subscribe functions store the sending end and return the id,
 * with the receiving end where there is one; publish looks the id up and delivers. The mutex
 * guards only the map: sending, calling back and releasing removed subscribers happen after it is
 * unlocked. The free functions at the end forward to the one process-wide instance.
 */
#include "registry.h"

namespace orvane::messaging {

MessagingRegistry& MessagingRegistry::instance() {
    // Leaked on purpose: publishers on other threads may outlive static destruction.
    static auto* registry = new MessagingRegistry();
    return *registry;
}

SubscriptionId MessagingRegistry::insert(Subscriber subscriber) {
    // Relaxed order is enough because the counter only has to give distinct ids (1, 2, 3 and so
    // on); the mutex orders access to the map.
    const SubscriptionId id = next_id_.fetch_add(1, std::memory_order_relaxed);
    Map::node_type replaced;
    {
        std::lock_guard lock(mutex_);
        // Ids are unique, so nothing is replaced; if it were, it goes outside the lock.
        replaced = subscribers_.extract(id);
        subscribers_.emplace(id, std::move(subscriber));
    }
    return id;
}

// An unknown id gives an empty node, so removing the same id twice is harmless.
MessagingRegistry::Map::node_type MessagingRegistry::extract(SubscriptionId id) {
    std::lock_guard lock(mutex_);
    return subscribers_.extract(id);
}

OnceSubscription MessagingRegistry::subscribe_once() {
    auto [sender, receiver] = oneshot<MessagePayload>();
    const SubscriptionId id = insert(std::move(sender));
    return {id, std::move(receiver)};
}

ChannelSubscription MessagingRegistry::subscribe_channel() {
    auto [sender, receiver] = bounded_channel<MessagePayload>(kChannelCapacity);
    const SubscriptionId id = insert(std::move(sender));
    return {id, std::move(receiver)};
}

// A null or empty callback is accepted here; the first publish to its id removes it.
SubscriptionId MessagingRegistry::subscribe_callback(std::shared_ptr<const MessageCallback> callback) {
    return insert(std::move(callback));
}

void MessagingRegistry::publish(SubscriptionId id, MessagePayload message) {
    // A unique_lock, because each delivery path unlocks before it sends or calls.
    std::unique_lock lock(mutex_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;

    if (std::holds_alternative<OneshotSender<MessagePayload>>(it->second)) {
        // Removed before sending, so every later publish finds nothing.
        auto node = subscribers_.extract(it);
        lock.unlock();
        auto& sender = std::get<OneshotSender<MessagePayload>>(node.mapped());
        (void)sender.send(std::move(message));  // receiver gone: message released
        return;
    }

    if (auto* channel = std::get_if<ChannelSender<MessagePayload>>(&it->second)) {
        // The copy stays valid if another thread removes the entry once the lock is gone.
        ChannelSender<MessagePayload> sender = *channel;
        lock.unlock();
        auto sent = sender.try_send(std::move(message));
        if (!sent && sent.error().error == SendError::Closed) {
            auto removed = extract(id);
        }
        // Full: the message is dropped and the subscription stays.
        return;
    }

    // Sharing ownership keeps the callback alive through the call even if it unsubscribes its own
    // id. It can do that, or publish again, because the mutex is not held during the call.
    auto callback = std::get<std::shared_ptr<const MessageCallback>>(it->second);
    lock.unlock();
    bool failed = !callback || !*callback;
    if (!failed) {
        try {
            (*callback)(std::move(message));
        } catch (...) {
            failed = true;  // swallowed: the producer carries on
        }
    }
    if (failed) {
        auto removed = extract(id);
    }
}

void MessagingRegistry::unsubscribe(SubscriptionId id) {
    auto removed = extract(id);
}

// A subscriber whose receiver has gone still counts until a publish or an unsubscribe removes it.
std::size_t MessagingRegistry::size() {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

OnceSubscription messaging_subscribe_once() { return MessagingRegistry::instance().subscribe_once(); }

ChannelSubscription messaging_subscribe_channel() {
    return MessagingRegistry::instance().subscribe_channel();
}

SubscriptionId messaging_subscribe_callback(std::shared_ptr<const MessageCallback> callback) {
    return MessagingRegistry::instance().subscribe_callback(std::move(callback));
}

void messaging_publish(SubscriptionId id, MessagePayload message) {
    MessagingRegistry::instance().publish(id, std::move(message));
}

void messaging_unsubscribe(SubscriptionId id) { MessagingRegistry::instance().unsubscribe(id); }

}  // namespace orvane::messaging
