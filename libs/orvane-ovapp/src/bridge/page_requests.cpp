/*
 * Runs a page's script handlers for bridge requests and channels, and turns what they settle to
 * into answers for the web view. serve_page_request owns a request: it awaits run_page_request,
 * which routes to ov.surface, a stream handler or an ordinary handler, then posts one response
 * with the result or the error. The channel coroutines work on the page's mutex-guarded channel
 * table, where an entry is matched by id, binding and token, so work for an earlier opening leaves
 * a later entry alone. Script is called with that mutex released, and a cancelled call comes back
 * as an empty optional, which becomes the kCanceled error.
 */
#include "orvane/ovapp/bridge/page_requests.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <orvane/base/json_text.h>
#include <orvane/messaging/async_receive.h>

#include "bridge/page_streams.h"
#include "orvane/ovapp/appservice/page_lifecycle.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/page_messages.h"

namespace orvane::ovapp::bridge {
namespace {

using appservice::PageService;

ResError request_canceled() { return {std::string(kCanceled), std::nullopt, std::nullopt}; }

ResError request_internal_error(std::string message) { return bridge_error_new("BRIDGE_INTERNAL_ERROR", std::move(message)); }

// A double as JSON: shortest round-trip digits, integral values with ".0",
// exponents without a plus sign.
std::string double_json_text(double number) {
    auto text = json::format_float(number);
    // find gives the index of the "e", so the plus sign is one further on: in "1e+21" the match is
    // at 1, index 2 is erased and "1e21" is left.
    if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
    return text;
}

// An answer that can't be posted is expected once the page has gone or the request was cancelled,
// so the caller's flag lowers the line from Error to Debug.
void log_unsent_answer(const PageBridgeEndpoint& endpoint, bool quietly, const OvAppError& error) {
    if (quietly) {
        log_page_line(endpoint.page(), log::LogTag::Native, log::Level::Debug,
                      "Dropping bridge response for departed page: " + to_string(error));
    } else {
        log_page_line(endpoint.page(), log::LogTag::Native, log::Level::Error,
                      "Bridge response failed: " + to_string(error));
    }
}

// A settled script call as the page sees it: none (cancelled), the script's
// error, or the value.
PageRequestOutcome settled_outcome(const std::optional<vesk::Result<vesk::Value>>& settled) {
    if (!settled) return std::unexpected(request_canceled());
    if (!*settled) return std::unexpected(appservice::bridge_error_from_script_error(settled->error()));
    return js_result_to_json_text(**settled);
}

// "surface.openPage" and "surface.openUrl": the logic's own ov.surface call.
asio::awaitable<PageRequestOutcome> run_surface_request(vesk::Context context, PageService service,
                                                        const logic::Request& request, std::string rest,
                                                        CancelSignalReceiver cancel) {
    // Admits just two names and picks the property that holds the target: "openPage" reads
    // params.page, "openUrl" reads params.url. The check has to come first because rest is used
    // below as the function name to look up on ov.surface.
    const char* key = rest == "openPage" ? "page" : rest == "openUrl" ? "url" : nullptr;
    if (!key) co_return std::unexpected(bridge_error_new("BRIDGE_METHOD_NOT_FOUND", "Method not found: surface." + rest));
    if (service.released()) co_return std::unexpected(request_canceled());
    std::optional<vesk::Value> params;
    if (request.params) {
        // Arrays are objects to the script engine, so they are excluded by hand. Absent params,
        // text that doesn't parse, a scalar and an array all leave params empty and get the
        // malformed-message answer.
        if (auto parsed = context.parse_json(*request.params); parsed && parsed->is_object() && !parsed->is_array())
            params = std::move(*parsed);
    }
    if (!params)
        co_return std::unexpected(
            bridge_error_new("BRIDGE_MALFORMED_MESSAGE", "surface." + rest + " requires a params object"));
    auto target = params->get(key);
    auto options = params->get("options");
    // A read that throws ends the request, and the target's error wins if both reads failed. The
    // types of the two values are not checked here.
    if (!target || !options) co_return std::unexpected(appservice::bridge_error_from_script_error(
                                  !target ? target.error() : options.error()));
    auto ov = context.global().get("ov");
    if (!ov) co_return std::unexpected(appservice::bridge_error_from_script_error(ov.error()));
    auto surface = ov->get("surface");
    if (!surface) co_return std::unexpected(appservice::bridge_error_from_script_error(surface.error()));
    auto function = surface->get(rest);
    if (!function) co_return std::unexpected(appservice::bridge_error_from_script_error(function.error()));
    // The function takes the target first and the options second, with ov.surface as its this
    // value.
    std::vector<vesk::Value> args{std::move(*target), std::move(*options)};
    auto call = appservice::call_and_await_until(context, std::move(*function), std::move(*surface), std::move(args),
                                                 std::move(cancel));
    auto settled = co_await std::move(call);
    if (!settled) co_return std::unexpected(request_canceled());
    if (!*settled) co_return std::unexpected(appservice::bridge_error_from_script_error(settled->error()));
    // What the function resolved to is dropped; the page gets "null" for success.
    co_return std::string("null");
}

}  // namespace

// The cases are tried in order: undefined and null give "null", then booleans, numbers, strings
// and objects. Page answers, stream events and stream results all pass through here, so a change
// alters all three.
PageRequestOutcome js_result_to_json_text(const vesk::Value& value) {
    if (value.is_nullish()) return std::string("null");
    if (auto flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (auto number = value.as_number()) {
        // JSON has no form for NaN or infinity, so such a number fails the request.
        if (!std::isfinite(*number)) return std::unexpected(request_internal_error("Invalid number"));
        return double_json_text(*number);
    }
    if (auto text = value.as_string())
        return json_quote(*text);
    // Functions are objects too, so they are kept out here and end in the unsupported-type error
    // below.
    if (value.is_object() && !value.is_function()) {
        auto text = value.to_json_text();
        if (!text) return std::unexpected(request_internal_error(vesk::to_string(text.error())));
        return std::move(*text);
    }
    return std::unexpected(request_internal_error("Unsupported JS return type"));
}

// Takes the request by reference across several suspensions, so the caller must keep it alive
// until the coroutine ends; serve_page_request does so by holding it in its own frame.
asio::awaitable<PageRequestOutcome> run_page_request(vesk::Context context, PageService service,
                                                     std::shared_ptr<PageBridgeEndpoint> endpoint,
                                                     const logic::Request& request) {
    if (service.released()) co_return std::unexpected(request_canceled());

    // The page's cancel (fired on the dispatching thread) as a signal the worker can race.
    auto [fire, cancel] = cancel_signal();
    // Declared outside the if so that what on_fire returns lives in the coroutine frame through
    // the waits below.
    Signal::Watch watch;
    if (request.cancel) watch = request.cancel->on_fire([fire] { fire.fire(); });

    // The prefix is tested before the page's handlers, so a page handler whose name starts with
    // "surface." is not reached from here. The 8 is the length of the prefix: "surface.openUrl"
    // leaves "openUrl".
    if (request.method.starts_with("surface.")) {
        auto surface = run_surface_request(context, service, request, request.method.substr(8), cancel);
        co_return co_await std::move(surface);
    }
    auto handler = appservice::find_page_handler(service, request.method);
    if (!handler) co_return std::unexpected(bridge_error_new("BRIDGE_METHOD_NOT_FOUND", "Method not found: " + request.method));
    auto argument = appservice::params_value(context, request.params);
    // The route holds the endpoint weakly, so a copy kept by a send that is still pending doesn't
    // keep the endpoint alive.
    StreamReplyRoute route{request.id, request.binding, request.route, endpoint, service.bridge_state()};
    // Stream handlers branch off before the ordinary call because they take different arguments:
    // an object in place of absent params, and a stream handle.
    if (service.is_stream_handler(request.method)) {
        auto object = service.object();
        if (!object) co_return std::unexpected(request_canceled());
        auto stream = run_stream_handler(context, std::move(*handler), std::move(*object), std::move(argument),
                                         std::move(route), cancel);
        co_return co_await std::move(stream);
    }
    auto object = appservice::live_page_service(service);
    if (!object) co_return std::unexpected(appservice::bridge_error_from_script_error(object.error()));
    auto call = appservice::call_and_await_until(context, std::move(*handler), std::move(*object),
                                                 appservice::argument_list(std::move(argument)), cancel);
    auto settled = co_await std::move(call);
    // A result is tested for being an async iterable only after success; a cancelled or failed
    // call goes straight to settled_outcome.
    if (settled && *settled) {
        auto iterable = async_iterator_of(context, **settled);
        if (!iterable) co_return std::unexpected(appservice::bridge_error_from_script_error(iterable.error()));
        if (*iterable) {
            // The iterator and its next function are already taken out, so the handler's value is
            // let go here and not held for as long as the stream runs.
            settled.reset();
            auto stream = run_iterator_stream(context, std::move((*iterable)->first), std::move((*iterable)->second),
                                              std::move(route), cancel);
            co_return co_await std::move(stream);
        }
    }
    co_return settled_outcome(settled);
}

// Answers cancelled requests as well, with the cancelled error. The service is copied into the run
// because it is needed again afterwards to tell whether the page has departed.
asio::awaitable<void> serve_page_request(vesk::Context context, PageService service,
                                         std::shared_ptr<PageBridgeEndpoint> endpoint, logic::Request request) {
    auto run = run_page_request(std::move(context), service, endpoint, request);
    auto outcome = co_await std::move(run);
    // Released after the work and before the post, so the registration is already gone when the
    // page sees the answer.
    request.registration.reset();
    auto sent = outcome ? send_res_ok(*endpoint, request.binding, request.route, request.id, std::move(*outcome))
                        : send_res_error(*endpoint, request.binding, request.route, request.id, outcome.error());
    if (sent) co_return;
    const bool quietly = (!outcome && outcome.error().code == kCanceled) || (service.port() && service.port()->departed());
    log_unsent_answer(*endpoint, quietly, sent.error());
}

asio::awaitable<void> open_logic_channel(vesk::Context context, OpenChannelTask task) {
    // Stays empty when the handler succeeds, and that empty value is what the slot then carries to
    // mean "opened".
    std::optional<ResError> failure;
    auto call = appservice::call_and_await_until(context, std::move(task.handler), std::move(task.page_object),
                                                 std::move(task.args), task.cancel);
    auto settled = co_await std::move(call);
    if (!settled) {
        failure = request_canceled();
    } else if (!*settled) {
        failure = appservice::bridge_error_from_script_error(settled->error());
    }
    if (failure) {
        // The entry is removed before the failure is sent on, so whoever receives it finds the
        // channel already taken out. The token limits the removal to this opening.
        auto remove = remove_channel_if_current(task.service, {task.channel_id, task.binding}, task.token);
        co_await std::move(remove);
    }
    (void)task.slot.send(std::move(failure));
    (void)task.open_done.send(true);
}

asio::awaitable<void> acknowledge_channel_open(messaging::OneshotReceiver<std::optional<ResError>> slot,
                                               std::shared_ptr<PageBridgeEndpoint> endpoint, std::string channel_id,
                                               SessionWorkId binding, std::optional<BridgeRoute> route) {
    auto outcome = co_await messaging::async_receive(slot, asio::use_awaitable);
    // There are two layers: a receive that fails, because the sender went away without a value,
    // counts as cancelled, while a received empty optional is a successful open and is
    // acknowledged without an error.
    const std::optional<ResError> error = outcome ? std::move(*outcome) : std::optional<ResError>(request_canceled());
    (void)send_channel_ack(*endpoint, binding, route, channel_id, error);
}

asio::awaitable<void> deliver_channel_data(vesk::Context context, PageService service,
                                           std::shared_ptr<PageBridgeEndpoint> endpoint, std::string channel_id,
                                           ChannelDelivery delivery, vesk::Value payload) {
    // Deliveries on a channel form a chain: this one waits for its predecessor, which keeps the
    // listener's calls in order even when a call is asynchronous.
    auto wait = wait_channel_turn(std::move(delivery.previous), delivery.cancel);
    if (co_await std::move(wait) == ChannelTurn::Cancelled) co_return;
    std::optional<vesk::Value> listener;
    {
        const auto& shared = service.bridge_state();
        auto guard = co_await shared->mutex.lock();
        if (!guard) co_return;
        auto found = shared->state.channels.find({channel_id, delivery.binding});
        // The same id and binding can belong to a newer opening, so the token must match too. The
        // listener is copied and stays in place for the next message, and the lock ends with this
        // block, before script runs.
        if (found != shared->state.channels.end() && found->second.token == delivery.token)
            listener = found->second.listeners->borrow()->data_listener;
    }
    if (!listener) co_return;
    std::optional<vesk::Result<vesk::Value>> settled;
    // If cancel fired while the lock was awaited, the listener isn't called; settled stays empty
    // and the code below keeps its kCanceled default, which ends without a log line.
    if (!delivery.cancel.fired()) {
        std::vector<vesk::Value> args{std::move(payload)};
        auto call = appservice::call_and_await_until(context, std::move(*listener), vesk::Value(), std::move(args),
                                                     delivery.cancel);
        settled = co_await std::move(call);
    }
    std::string code(kCanceled);
    if (settled) {
        if (*settled) co_return;
        code = appservice::bridge_error_from_script_error(settled->error()).code;
    }
    if (code == kCanceled) co_return;
    log_page_line(endpoint->page(), log::LogTag::Native, log::Level::Error,
                  fmt::format("channel '{}' data handler failed: {}", channel_id, code));
    // `delivery.done` goes with the delivery, releasing the channel's next one.
}

// Removes the entry, tells the script's close listener, then tells the page. If the binding is no
// longer current it does nothing and reports success; if just the entry is missing or has another
// token, no listener runs but the close frame is still sent.
asio::awaitable<std::expected<void, OvAppError>> close_logic_channel(
    vesk::Context context, std::shared_ptr<SharedPageBridgeState> state, std::shared_ptr<PageBridgeEndpoint> endpoint,
    std::string channel_id, SessionWorkId binding, std::optional<BridgeRoute> route, std::uint64_t token,
    std::optional<std::string> code, std::optional<std::string> reason) {
    std::optional<vesk::Value> listener;
    {
        // Locals are destroyed in reverse order, so declaring this ahead of the guard makes it
        // outlive the guard on each path.
        std::optional<ChannelEntry> removed;  // its cancel sender goes after the lock
        auto guard = co_await state->mutex.lock();
        if (!guard || state->state.current_binding != binding) co_return std::expected<void, OvAppError>();
        auto found = state->state.channels.find({channel_id, binding});
        if (found != state->state.channels.end() && found->second.token == token) {
            // The listener is moved out of the shared listeners object, so a second close can't
            // call it again.
            listener = std::exchange(found->second.listeners->borrow_mut()->close_listener, std::nullopt);
            removed = std::move(found->second);
            state->state.channels.erase(found);
        }
        guard->unlock();
    }
    if (listener) {
        // The listener gets strings in both fields, "" for a missing one, while the frame to the
        // page keeps the missing values as missing. The listener's outcome is ignored, so one that
        // throws doesn't hold back the frame.
        auto event = context.new_object();
        (void)event.set("code", context.string(code.value_or("")));
        (void)event.set("reason", context.string(reason.value_or("")));
        std::vector<vesk::Value> args{std::move(event)};
        auto call = appservice::call_and_await(context, std::move(*listener), vesk::Value(), std::move(args));
        (void)co_await std::move(call);
    }
    // Checked after the listener has run, so the script learns of the close even when there is no
    // web view to tell.
    if (!endpoint) co_return std::unexpected(OvAppError::web_view("WebView not ready"));
    co_return send_channel_close(*endpoint, binding, route, channel_id, code, reason);
}

}  // namespace orvane::ovapp::bridge
