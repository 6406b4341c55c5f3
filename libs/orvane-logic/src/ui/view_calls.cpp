#include "ui/view_calls.h"

#include <limits>
#include <mutex>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/bridge/view_calls.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "process_state.h"

namespace orvane::logic::ui {
namespace {

using ViewOutcome = std::expected<nlohmann::json, ovapp::OvAppError>;

asio::awaitable<void> steady_sleep(std::chrono::nanoseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

ViewCallSleep current_sleep() {
    logic::detail::StateRef state;
    auto& slot = state->view_call_sleep;
    std::lock_guard lock(slot.mutex);
    if (slot.value) return slot.value;
    return steady_sleep;
}

// `whole` units of `unit` nanoseconds, with the remainder as decimals.
std::string decimal(std::int64_t nanos, std::int64_t unit, std::string_view suffix) {
    auto text = std::to_string(nanos / unit);
    if (const auto rest = nanos % unit; rest != 0) {
        auto digits = fmt::format("{:0{}}", rest, std::to_string(unit).size() - 1);
        while (digits.ends_with('0')) digits.pop_back();
        text += "." + digits;
    }
    return text + std::string(suffix);
}

ViewOutcome from_reply(ovapp::ViewCallReply reply) {
    if (reply) return std::move(*reply);
    auto& error = reply.error();
    auto message = error.message.empty() ? std::string("View call failed") : std::move(error.message);
    std::optional<nlohmann::ordered_json> data;
    if (error.data) data = nlohmann::ordered_json::parse(error.data->dump());
    return std::unexpected(ovapp::OvAppError::vesk_js_host(std::move(error.code), std::move(message), std::move(data)));
}

}  // namespace

void set_view_call_sleep(ViewCallSleep sleep) {
    logic::detail::StateRef state;
    auto& slot = state->view_call_sleep;
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(sleep);
}

std::string duration_text(std::chrono::nanoseconds duration) {
    const auto nanos = duration.count();
    if (nanos >= 1'000'000'000) return decimal(nanos, 1'000'000'000, "s");
    if (nanos >= 1'000'000) return decimal(nanos, 1'000'000, "ms");
    if (nanos >= 1'000) return decimal(nanos, 1'000, "µs");
    return std::to_string(nanos) + "ns";
}

asio::awaitable<ViewOutcome> view_call(std::shared_ptr<ovapp::bridge::PageBridgeEndpoint> endpoint,
                                       std::string method, std::optional<nlohmann::ordered_json> params,
                                       std::chrono::nanoseconds timeout) {
    std::optional<std::string> params_json;
    if (params) params_json = params->dump();
    auto started = ovapp::bridge::start_logic_view_call(*endpoint, method, params_json);
    if (!started) co_return std::unexpected(std::move(started.error()));

    // A deadline past the clock's range is no deadline.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const bool bounded = timeout < std::chrono::steady_clock::duration::max() - now;
    if (!bounded) {
        auto received = co_await messaging::async_receive(started->reply, asio::use_awaitable);
        if (!received) co_return std::unexpected(ovapp::OvAppError::channel_error("View call channel closed"));
        co_return from_reply(std::move(*received));
    }
    using namespace asio::experimental::awaitable_operators;
    const auto sleep = current_sleep();
    auto expiry = sleep(timeout);
    auto reply = messaging::async_receive(started->reply, asio::use_awaitable);
    auto first = co_await (std::move(reply) || std::move(expiry));
    if (first.index() == 0) {
        auto& received = std::get<0>(first);
        if (!received) co_return std::unexpected(ovapp::OvAppError::channel_error("View call channel closed"));
        co_return from_reply(std::move(*received));
    }
    const auto limit = duration_text(timeout);
    // A reply that comes after this finds nothing and is dropped by the bridge.
    (void)ovapp::complete_view_call_by_id(
        started->id, std::unexpected(ovapp::ViewCallError{"BRIDGE_CANCELED", "View call timed out after " + limit}));
    co_return std::unexpected(ovapp::OvAppError::bridge("BRIDGE_TIMEOUT: View call timed out after " + limit));
}

asio::awaitable<ViewOutcome> view_call(std::shared_ptr<ovapp::PageInstance> page, std::string method,
                                       std::optional<nlohmann::ordered_json> params, std::chrono::nanoseconds timeout) {
    auto endpoint = ovapp::page_bridge_endpoint(*page);
    if (!endpoint)
        co_return std::unexpected(ovapp::OvAppError::bridge("View bridge has no active document session"));
    co_return co_await view_call(std::move(endpoint), std::move(method), std::move(params), timeout);
}

ovapp::OvAppError view_decode_error(std::string_view method, std::string_view message) {
    return ovapp::OvAppError::bridge(fmt::format("Failed to decode view response for '{}': {}", method, message));
}

std::expected<void, ovapp::OvAppError> decode_unit_reply(std::string_view method, const nlohmann::json& reply) {
    if (reply.is_null()) return {};
    return std::unexpected(view_decode_error(method, "invalid type: " + reply.dump() + ", expected unit"));
}

ApiError dialog_failure(const DialogTexts& texts, const ovapp::OvAppError& error) {
    return js_error_internal(std::string(texts.failure_prefix) + ovapp::to_string(error));
}

asio::awaitable<std::expected<nlohmann::json, ApiError>> dialog_view_call(std::shared_ptr<ovapp::OvApp> app,
                                                                           DialogTexts texts, std::string method,
                                                                           std::optional<nlohmann::ordered_json> params) {
    if (app->session_state() != ovapp::SessionState::Opened)
        co_return std::unexpected(js_error_invalid_state(texts.closed));
    auto page = ovapp::current_page_instance(*app);
    if (!page) co_return std::unexpected(dialog_failure(texts, page.error()));
    auto reply = co_await view_call(std::move(*page), std::move(method), std::move(params), kViewCallTimeout);
    if (!reply) co_return std::unexpected(dialog_failure(texts, reply.error()));
    co_return std::move(*reply);
}

}  // namespace orvane::logic::ui
