#pragma once
// The process-wide messaging registry: point-to-point delivery of one message to
// one waiting consumer, without either side knowing the other's types.
//
// A consumer subscribes and gets a subscription id; it hands the id to a
// producer (typically a platform service finishing its work later or on another
// thread), which publishes a MessagePayload to that id. A message goes to exactly
// the subscription named by the id.
//
// Three kinds of subscription:
//   messaging_subscribe_once      one result: a one-shot receiver
//   messaging_subscribe_channel   a stream: a receiver of at most 16 unread messages
//   messaging_subscribe_callback  recurring notifications: the registry calls you
//
// Calling order: subscribe, hand the id to the producer, then receive (or let the
// callback fire). Unsubscribe when you stop listening or give up waiting, so that
// a late result is simply released.
//
// Nothing here fails or reports to the producer: a message to an unknown id, to a
// full channel or to a receiver that is gone is released silently.
//
// Threads: every call may be made from any thread. The registry's lock is held
// only around its map; no send, callback or wait happens under it. Messages
// published by one thread to one channel subscription arrive in publish order.
#include <orvane/messaging/channel.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane::messaging {

// Issued from one counter shared by all kinds, starting at 1; 0 is never issued
// and ids are never reused within a run.
using SubscriptionId = std::uint64_t;

// Capacity of a channel subscription: a stalled consumer cannot grow memory
// without limit; overflow drops messages instead of blocking the producer.
inline constexpr std::size_t kChannelCapacity = 16;

// Error code a producer publishes when its platform operation failed.
inline constexpr std::int32_t kOperationFailedCode = 1000;

// A message: a JSON text (never parsed by the registry; "{}" for a bare success)
// or a 32-bit error code.
struct MessagePayload {
    enum class Kind : std::uint8_t { Json, ErrorCode };

    Kind kind = Kind::Json;
    std::string json;             // Json
    std::int32_t error_code = 0;  // ErrorCode

    static MessagePayload from_json(std::string text) { return {Kind::Json, std::move(text), 0}; }
    static MessagePayload from_error_code(std::int32_t code) { return {Kind::ErrorCode, {}, code}; }

    bool is_json() const { return kind == Kind::Json; }
    bool is_error_code() const { return kind == Kind::ErrorCode; }

    friend bool operator==(const MessagePayload&, const MessagePayload&) = default;
};

// A callback subscriber. It runs on the publishing thread, possibly on several
// threads at once, hence const. Exceptions it throws are caught by the registry,
// which then removes the subscription.
using MessageCallback = std::move_only_function<void(MessagePayload) const>;

struct OnceSubscription {
    SubscriptionId id;
    // Gets the one message; Closed when the subscription is removed without one
    // (messaging_unsubscribe).
    OneshotReceiver<MessagePayload> receiver;
};

struct ChannelSubscription {
    SubscriptionId id;
    // Gets each message published while fewer than kChannelCapacity are unread;
    // Closed after messaging_unsubscribe once the queued ones are read.
    // Destroying it makes the next publish remove the subscription.
    ChannelReceiver<MessagePayload> receiver;
};

// Registers a one-shot subscription. The first publish to its id delivers the
// message and removes the subscription; later publishes are released.
OnceSubscription messaging_subscribe_once();

// Registers a channel subscription with room for kChannelCapacity unread messages.
ChannelSubscription messaging_subscribe_channel();

// Registers a callback subscription holding `callback` (shared with running
// deliveries). The callback may subscribe, publish and unsubscribe (itself
// included). An empty callback counts as one that fails. Its captured state is
// released outside the registry's lock.
SubscriptionId messaging_subscribe_callback(std::shared_ptr<const MessageCallback> callback);

template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, std::shared_ptr<const MessageCallback>> &&
             std::invocable<const std::remove_cvref_t<F>&, MessagePayload>)
SubscriptionId messaging_subscribe_callback(F&& callback) {
    return messaging_subscribe_callback(
        std::make_shared<const MessageCallback>(std::forward<F>(callback)));
}

// Delivers `message` to the subscription `id`:
//   once:     removes the subscription, then sends; a receiver that is gone
//             releases the message;
//   channel:  queues it; a full channel drops it (the subscription stays); a
//             receiver that is gone removes the subscription;
//   callback: calls it on this thread; if it throws, the exception is swallowed
//             and the subscription removed;
//   unknown id (or 0): the message is released.
void messaging_publish(SubscriptionId id, MessagePayload message);

// Removes the subscription if present. A waiting once receiver then sees Closed;
// a channel receiver reads what is queued, then sees Closed; a running callback
// delivery finishes with its own reference.
void messaging_unsubscribe(SubscriptionId id);

}  // namespace orvane::messaging
