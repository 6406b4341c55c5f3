#include <orvane/ovapp/appservice/service_message.h>

#include <limits>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::ovapp::appservice {

std::pair<ServiceSender, ServiceReceiver> service_channel() {
    // Unbounded in practice: senders are never held up by a slow router.
    return messaging::bounded_channel<ServiceMessage>(std::numeric_limits<std::size_t>::max());
}

asio::awaitable<void> LogicInstance::await_grants_settled() { co_return; }

asio::awaitable<void> LogicInstance::await_session_terminated() {
    // Nothing ever terminates a session here: wait until cancelled.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
}

const InstanceRef& ServiceMessage::instance() const {
    return std::visit([](const auto& kind) -> const InstanceRef& { return kind.instance; }, body);
}

std::string_view ServiceMessage::kind_name() const {
    static constexpr std::string_view kNames[] = {
        "CreateContext", "RemoveContext", "CreatePage", "TerminatePage", "AppServiceEvent",
        "BridgeMessage", "NativeCall",    "PageEvent",  "AppBusEvent",   "EvalInLogic",
    };
    static_assert(std::size(kNames) == std::variant_size_v<Body>);
    return kNames[body.index()];
}

bool ServiceMessage::is_fan_out_or_teardown() const {
    return std::holds_alternative<RemoveContext>(body) ||
           std::holds_alternative<TerminatePage>(body) ||
           std::holds_alternative<AppServiceEvent>(body) ||
           std::holds_alternative<PageEvent>(body) || std::holds_alternative<AppBusEvent>(body);
}

}  // namespace orvane::ovapp::appservice
