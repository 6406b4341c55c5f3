/*
 * Provides the channel that carries messages to the app logic, the default behaviour of a logic
 * instance, and the questions a router asks of a message without knowing its kind. Those answers
 * come from the variant in `body`, so they depend on which alternatives it lists.
 */
#include <orvane/ovapp/appservice/service_message.h>

#include <limits>

#include "common/async_sleep.h"

namespace orvane::ovapp::appservice {

std::pair<ServiceSender, ServiceReceiver> service_channel() {
    // Unbounded in practice: senders are never held up by a slow router.
    return messaging::bounded_channel<ServiceMessage>(std::numeric_limits<std::size_t>::max());
}

std::expected<void, messaging::SendFailure<ServiceMessage>> LogicInstance::send_to_logic(ServiceMessage message) const {
    return service_sender().try_send(std::move(message));
}

// Completes at once: by default there are no grants to wait for.
asio::awaitable<void> LogicInstance::await_grants_settled() { co_return; }

asio::awaitable<void> LogicInstance::await_session_terminated() {
    // Nothing ever terminates a session here: wait until cancelled.
    co_await async_sleep_until(std::chrono::steady_clock::time_point::max());
}

const InstanceRef& ServiceMessage::instance() const {
    // Every alternative of Body must have an `instance` member for this to compile. The reference
    // points into the message and ends with it.
    return std::visit([](const auto& kind) -> const InstanceRef& { return kind.instance; }, body);
}

std::string_view ServiceMessage::kind_name() const {
    static constexpr std::string_view kNames[] = {
        "CreateContext", "RemoveContext", "CreatePage", "TerminatePage", "AppServiceEvent",
        "BridgeMessage", "NativeCall",    "PageEvent",  "AppBusEvent",   "EvalInLogic",
    };
    // This checks the count but not the order: the names must follow the alternatives of Body,
    // because index() picks the name.
    static_assert(std::size(kNames) == std::variant_size_v<Body>);
    return kNames[body.index()];
}

// A new kind counts as false until it is listed here.
bool ServiceMessage::is_fan_out_or_teardown() const {
    return std::holds_alternative<RemoveContext>(body) ||
           std::holds_alternative<TerminatePage>(body) ||
           std::holds_alternative<AppServiceEvent>(body) ||
           std::holds_alternative<PageEvent>(body) || std::holds_alternative<AppBusEvent>(body);
}

}  // namespace orvane::ovapp::appservice
