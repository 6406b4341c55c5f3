#include <orvane/ovapp/appservice/page_lifecycle.h>

#include <utility>
#include <vector>

#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/common/first_of.h>
#include <vesk/async.h>

#include "common/log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;
using ovapp::detail::LogTags;
using ovapp::detail::log_service_event;

constexpr std::string_view kBridgeInternalError = "BRIDGE_INTERNAL_ERROR";

asio::awaitable<void> until_signal_ends(bridge::CancelSignalReceiver cancel) { (void)co_await cancel.wait(); }

std::string app_id_of(const vesk::Context& context) {
    auto runtime_context = runtime_context_from_js_context(context);
    return runtime_context ? runtime_context->app_id : std::string();
}

// The page has left: its instance says so, or the logic cannot reach its instance any more.
bool page_departed(const vesk::Context& context, const PageRef& page) {
    auto instance = ovapp_from_js_context(context);
    return !instance || (*instance)->page_departed(page);
}

// A new object {code, reason} for a close listener.
vesk::Value close_event(const vesk::Context& context, const std::string& code, const std::string& reason) {
    auto object = context.new_object();
    (void)object.set("code", context.string(code));
    (void)object.set("reason", context.string(reason));
    return object;
}

std::optional<std::string> string_property(const vesk::Value& object, std::string_view name) {
    auto value = object.get(name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
}

}  // namespace

asio::awaitable<vesk::Result<vesk::Value>> call_and_await(vesk::Context context, vesk::Value function,
                                                          vesk::Value this_value, std::vector<vesk::Value> args) {
    auto called = function.call(args, this_value);
    if (!called) co_return called;
    auto settled = vesk::await_value(std::move(context), std::move(*called));
    co_return co_await std::move(settled);
}

asio::awaitable<std::optional<vesk::Result<vesk::Value>>> call_and_await_until(
    vesk::Context context, vesk::Value function, vesk::Value this_value, std::vector<vesk::Value> args,
    bridge::CancelSignalReceiver cancel) {
    if (cancel.fired()) co_return std::nullopt;
    auto called = function.call(args, this_value);
    if (!called) co_return std::move(called);
    // A value that is no promise is settled as it is: no race to set up for it
    // (a cancel that came while the call ran loses, as it would have lost the race).
    if (!called->is_object()) co_return std::move(called);
    std::optional<vesk::Result<vesk::Value>> settled;
    auto race = first_of(result_into(vesk::await_value(context, std::move(*called)), settled),
                         until_signal_ends(std::move(cancel)));
    const auto winner = co_await std::move(race);
    if (winner != 0 || !settled) co_return std::nullopt;
    co_return settled;
}

std::vector<vesk::Value> argument_list(std::optional<vesk::Value> argument) {
    std::vector<vesk::Value> args;
    if (argument) args.push_back(std::move(*argument));
    return args;
}

ResError bridge_error_from_script_error(const vesk::Error& error) {
    if (error.kind == vesk::ErrorKind::Thrown && error.thrown.is_object()) {
        if (auto code = string_property(error.thrown, "code")) {
            ResError out{std::move(*code), string_property(error.thrown, "message"), std::nullopt};
            if (auto data = error.thrown.get("data"); data && !data->is_undefined()) {
                if (auto json = data->to_json()) out.data = std::move(*json);
            }
            return out;
        }
    }
    if (error.kind == vesk::ErrorKind::Host && !error.code.empty()) return {error.code, error.message, error.data};
    return {std::string(kBridgeInternalError), vesk::to_string(error), std::nullopt};
}

std::optional<vesk::Value> params_value(const vesk::Context& context, const std::optional<std::string>& params) {
    if (!params || *params == "null") return std::nullopt;
    auto parsed = context.parse_json(*params);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// ---- Lifecycle pump --------------------------------------------------------------

asio::awaitable<void> run_page_lifecycle_events(vesk::Context context, PageService entry) {
    const std::string app_id = app_id_of(context);
    const LogTags fields{app_id, entry.page().path};
    for (;;) {
        std::optional<PageLifecycleEvent> event;
        {
            const bool closed = *entry.closed().borrow();
            auto queue = entry.lifecycle_events().borrow_mut();
            if (closed) reduce_to_first_unload(*queue);
            if (!queue->empty()) {
                event = std::move(queue->front());
                queue->pop_front();
            }
        }
        if (!event) {
            *entry.pump_running().borrow_mut() = false;
            if (*entry.closed().borrow()) teardown_page_service(entry);
            co_return;
        }
        const std::string_view name = callback_name(event->kind);
        if (event->kind == PageLifecycleKind::Unload) {
            // The page's lifetime signal aborts before its onUnload runs.
            if (auto object = live_page_service(entry)) {
                if (auto abort = object->get("_abortLifetime"); abort && abort->is_function()) (void)abort->call({}, *object);
            }
        }
        auto callback = find_page_handler(entry, name);
        if (!callback) continue;
        std::optional<vesk::Value> argument;
        if (event->payload) {
            if (auto parsed = context.parse_json(*event->payload)) argument = std::move(*parsed);
        }
        vesk::Result<vesk::Value> outcome = live_page_service(entry);
        if (outcome) {
            auto call = call_and_await(context, std::move(*callback), std::move(*outcome), argument_list(std::move(argument)));
            outcome = co_await std::move(call);
        }
        if (outcome) continue;
        if (page_departed(context, entry.page())) {
            log_service_event(Level::Debug, fields, "PageInstance event '{}' cancelled after unload", name);
        } else {
            log_service_event(Level::Error, fields, "PageInstance event '{}' failed: {}", name,
                              vesk::to_string(outcome.error()));
        }
    }
}

void enqueue_page_lifecycle_event(const vesk::Context& context, const PageService& entry, PageLifecycleEvent event) {
    if (*entry.closed().borrow()) return;
    entry.lifecycle_events().borrow_mut()->push_back(std::move(event));
    {
        auto running = entry.pump_running().borrow_mut();
        if (*running) return;
        *running = true;
    }
    if (!vesk::spawn_tracked(context, run_page_lifecycle_events(context, entry))) {
        *entry.pump_running().borrow_mut() = false;
    }
}

// ---- Deliveries ------------------------------------------------------------------

asio::awaitable<void> run_page_notify(vesk::Context context, vesk::Value handler, vesk::Value page_object,
                                      std::optional<vesk::Value> argument, std::string method, std::string app_id,
                                      std::string page_path, bridge::CancelSignalReceiver cancel) {
    auto call = call_and_await_until(context, std::move(handler), std::move(page_object),
                                     argument_list(std::move(argument)), std::move(cancel));
    auto outcome = co_await std::move(call);
    if (!outcome || *outcome) co_return;
    log_service_event(Level::Error, {app_id, page_path}, "[{}] notify '{}' failed: {}", page_path, method,
                      vesk::to_string(outcome->error()));
}

asio::awaitable<void> deliver_channel_close(vesk::Context context, PageService entry, std::string channel_id,
                                            bridge::ChannelDelivery delivery, std::string code, std::string reason) {
    const auto key = std::pair{channel_id, delivery.binding};
    auto wait = bridge::wait_channel_turn(std::move(delivery.previous), delivery.cancel);
    const auto turn = co_await std::move(wait);
    if (turn == bridge::ChannelTurn::GoOn) {
        std::optional<vesk::Value> listener;
        {
            auto guard = co_await entry.bridge_state()->mutex.lock();
            if (guard) {
                auto& channels = entry.bridge_state()->state.channels;
                if (auto found = channels.find(key); found != channels.end() && found->second.token == delivery.token) {
                    listener = std::exchange(found->second.listeners->borrow_mut()->close_listener, std::nullopt);
                }
            }
        }
        if (listener) {
            std::vector<vesk::Value> args{close_event(context, code, reason)};
            auto call = call_and_await_until(context, std::move(*listener), vesk::Value(), std::move(args), delivery.cancel);
            (void)co_await std::move(call);
        }
    }
    auto remove = bridge::remove_channel_if_current(entry, key, delivery.token);
    co_await std::move(remove);
    // Dropping `delivery.done` here releases the channel's next delivery.
}

asio::awaitable<void> notify_channel_closed_on_teardown(vesk::Context context, vesk::Value close_listener,
                                                        std::string code, std::string reason) {
    std::vector<vesk::Value> args{close_event(context, code, reason)};
    auto call = call_and_await(context, std::move(close_listener), vesk::Value(), std::move(args));
    (void)co_await std::move(call);
}

asio::awaitable<void> call_page_service_handler(vesk::Context context, PageService entry, std::string name,
                                                std::optional<std::string> payload) {
    const std::string app_id = app_id_of(context);
    vesk::Result<vesk::Value> outcome = std::unexpected(vesk::host_error(vesk::kCodeInternal, "No service: " + name));
    if (auto handler = find_page_handler(entry, name)) {
        std::optional<vesk::Value> argument;
        if (payload) {
            if (auto parsed = context.parse_json(*payload)) argument = std::move(*parsed);
        }
        outcome = live_page_service(entry);
        if (outcome) {
            auto call = call_and_await(context, std::move(*handler), std::move(*outcome), argument_list(std::move(argument)));
            outcome = co_await std::move(call);
        }
    }
    if (outcome) co_return;
    log_service_event(Level::Error, {app_id, entry.page().path}, "PageInstance service call '{}' failed: {}", name,
                      vesk::to_string(outcome.error()));
}

}  // namespace orvane::ovapp::appservice
