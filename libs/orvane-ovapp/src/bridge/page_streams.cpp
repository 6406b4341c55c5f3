/*
 * Answers one page request with a series of event frames and a final outcome, in two ways. In the
 * push way, run_stream_handler gives the handler a script object whose functions post events and
 * settle a one-shot channel, then waits on that channel against cancellation. In the pull way,
 * async_iterator_of recognises an iterable result and run_iterator_stream calls its next function
 * until done. Both post under the page's bridge lock after checking that the request's document is
 * still current, and number their events from 0. The final outcome is returned to the caller, not
 * posted here.
 */
#include "bridge/page_streams.h"

#include <chrono>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <orvane/messaging/async_receive.h>
#include <vesk/async.h>

#include "orvane/ovapp/appservice/page_lifecycle.h"
#include "orvane/ovapp/common/first_of.h"

namespace orvane::ovapp::bridge {
namespace {

constexpr auto kIteratorReturnPatience = std::chrono::seconds(1);

ResError stream_canceled() { return {"BRIDGE_CANCELED", std::nullopt, std::nullopt}; }

// The host object of a stream handle. The handle object owns it alone (its
// functions hold it weakly), so the object's finaliser drops the outcome
// sender, and the collector sees the cancel callback.
struct PageStreamState {
    // Emptied by the first end or error that is accepted, so later ones have no effect.
    std::optional<messaging::OneshotSender<PageRequestOutcome>> outcome;
    std::optional<vesk::Value> cancel_callback;
    // Advanced when script calls send, not when the frame is posted.
    std::uint64_t next_seq = 0;
    StreamReplyRoute route;

    // A callback often closes over the handle, which makes a cycle of handle, state, callback and
    // handle. Without this mark the collector couldn't see the link through native memory, and a
    // forgotten handle would never be collected.
    void gc_mark(const vesk::GcMarker& mark) const {
        if (cancel_callback) mark(*cancel_callback);
    }
};
using WeakStream = std::weak_ptr<PageStreamState>;

vesk::Error stream_internal_error(std::string message) {
    return vesk::host_error(vesk::kCodeInternal, std::move(message));
}

// The rejection text of a value that does not convert: the message, else the code.
std::string conversion_text(const ResError& error) { return error.message.value_or(error.code); }

// Gives script a promise that is already settled: resolved with undefined when there is no
// failure, rejected otherwise. Handle methods that finish at once can so be awaited like send.
vesk::Result<vesk::Value> settled_promise(const vesk::Context& context, std::optional<vesk::Error> failure) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(promise.error());
    if (failure) {
        (void)promise->reject(*failure);
    } else {
        (void)promise->resolve(vesk::Value());
    }
    return promise->promise;
}

void fire_cancel_handler(const WeakStream& weak) {
    auto state = weak.lock();
    if (!state || !state->cancel_callback) return;
    // Taken out of its slot before the call, so it runs at most once. The strong reference is
    // dropped first as well, so this function doesn't keep the state alive while script runs. An
    // error from the callback is ignored.
    auto callback = std::exchange(state->cancel_callback, std::nullopt);
    state.reset();
    (void)callback->call();
}

void send_outcome(const WeakStream& weak, PageRequestOutcome outcome) {
    auto state = weak.lock();
    // Covers both a collected handle and a stream that already has its outcome: the first outcome
    // wins, and later ones are dropped silently.
    if (!state || !state->outcome) return;
    auto sender = std::exchange(state->outcome, std::nullopt);
    (void)sender->send(std::move(outcome));
}

// One event: waits for the page's bridge lock (its waiters go in arrival
// order), then converts and posts under it while the request's document is
// still the page's current one.
asio::awaitable<void> stream_send_task(vesk::PromiseCapability promise, StreamReplyRoute route, std::uint64_t seq,
                                       vesk::Value data) {
    // Without a document to address, the event is dropped and the promise still resolves, so the
    // handler carries on undisturbed.
    if (!route.binding) {
        (void)promise.resolve(vesk::Value());
        co_return;
    }
    auto guard = co_await route.bridge_state->mutex.lock();
    if (!guard) co_return;
    // Checked under the lock because the page may have moved to another document while this send
    // waited its turn. The event is then dropped and send resolves as if posted.
    if (route.bridge_state->state.current_binding != route.binding) {
        guard->unlock();
        (void)promise.resolve(vesk::Value());
        co_return;
    }
    // The value is converted at its turn, not when send was called, so an object that script
    // changes in the meantime is posted as changed.
    auto text = js_result_to_json_text(data);
    if (!text) {
        guard->unlock();
        (void)promise.reject(stream_internal_error(conversion_text(text.error())));
        co_return;
    }
    // The endpoint may have gone while the send was queued; that becomes a rejection of this
    // promise and does not end the stream.
    auto endpoint = route.endpoint.lock();
    auto sent = endpoint ? send_sequenced_frame(*endpoint, route.binding, route.route, OutboundKind::Event, route.id,
                                                seq, std::move(*text))
                         : std::unexpected(OvAppError::web_view("WebView not ready"));
    guard->unlock();
    if (sent) {
        (void)promise.resolve(vesk::Value());
    } else {
        (void)promise.reject(stream_internal_error(to_string(sent.error())));
    }
}

// The number is taken before anything can wait, so numbers follow the order of the calls. One
// whose value doesn't convert is used up all the same: of three sends with a bad second, the page
// gets 0 and 2.
vesk::Result<vesk::Value> handle_send(const WeakStream& weak, const vesk::CallInfo& call) {
    auto state = weak.lock();
    // Script can keep the send function after the handle object is collected; such a call resolves
    // and posts nothing.
    if (!state) return settled_promise(call.context, std::nullopt);
    const auto seq = state->next_seq++;
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(promise.error());
    // The task gets its own copy of the route, so a queued send can finish after the stream state
    // is gone.
    vesk::spawn_tracked(call.context, stream_send_task(*promise, state->route, seq, call.arg(0)));
    return promise->promise;
}

// The value is converted before the outcome is touched. If that fails, the promise rejects and the
// stream stays open, so the handler can still call end or error.
vesk::Result<vesk::Value> handle_end(const WeakStream& weak, const vesk::CallInfo& call) {
    auto text = js_result_to_json_text(call.arg(0));
    if (!text) return settled_promise(call.context, stream_internal_error(conversion_text(text.error())));
    send_outcome(weak, std::move(*text));
    return settled_promise(call.context, std::nullopt);
}

vesk::Result<vesk::Value> handle_error(const WeakStream& weak, const vesk::CallInfo& call) {
    auto code = call.arg(0).as_string();
    // Wrong argument types throw at the call, not through the promise, and leave the stream open.
    // A null or undefined message is accepted as no message.
    if (!code) return std::unexpected(vesk::type_error("error: code must be a string"));
    const auto message_value = call.arg(1);
    std::optional<std::string> message;
    if (!message_value.is_nullish()) {
        message = message_value.as_string();
        if (!message) return std::unexpected(vesk::type_error("error: message must be a string"));
    }
    send_outcome(weak, std::unexpected(ResError{std::move(*code), std::move(message), std::nullopt}));
    return settled_promise(call.context, std::nullopt);
}

// There is one slot, so a later registration replaces the earlier one, and the returned function
// empties it.
vesk::Result<vesk::Value> handle_on_cancel(const WeakStream& weak, const vesk::CallInfo& call) {
    auto callback = call.arg(0);
    if (!callback.is_function()) return std::unexpected(vesk::type_error("onCancel: callback must be a function"));
    if (auto state = weak.lock()) state->cancel_callback = std::move(callback);
    return call.context.new_function("remove", 0, [weak](const vesk::CallInfo&) -> vesk::Result<vesk::Value> {
        if (auto state = weak.lock()) state->cancel_callback.reset();
        return vesk::Value();
    });
}

using StreamMethod = vesk::Result<vesk::Value> (*)(const WeakStream&, const vesk::CallInfo&);

// The handle object: id, send, end, error, onCancel, then `_cancelHandler`,
// which reads the cancel callback slot.
vesk::Result<vesk::Value> build_stream_handle(const vesk::Context& context, const std::shared_ptr<PageStreamState>& state) {
    auto registered = context.register_class<PageStreamState>({.name = "PageStreamHandle", .global = false});
    if (!registered) return std::unexpected(registered.error());
    auto handle = context.wrap(state);
    if (!handle) return std::unexpected(handle.error());
    if (auto set = handle->set("id", context.string(state->route.id)); !set) return std::unexpected(set.error());
    // The functions must not own the state. If they did, a saved send function would keep the
    // outcome sender alive after the handle was collected, and the request would go on waiting.
    const WeakStream weak = state;
    const std::pair<const char*, StreamMethod> methods[] = {
        {"send", handle_send}, {"end", handle_end}, {"error", handle_error}, {"onCancel", handle_on_cancel}};
    for (const auto& [name, method] : methods) {
        // This is the length property script sees on the function: error takes a code and a
        // message, the others one argument.
        const int length = std::string_view(name) == "error" ? 2 : 1;
        auto function = context.new_function(name, length, [weak, method](const vesk::CallInfo& call) {
            return method(weak, call);
        });
        if (auto set = handle->set(name, std::move(function)); !set) return std::unexpected(set.error());
    }
    // Reads the slot at each access, so it gives undefined before registration, after removal and
    // once the callback has been fired.
    auto getter = context.new_function("_cancelHandler", 0, [weak](const vesk::CallInfo&) -> vesk::Result<vesk::Value> {
        auto held = weak.lock();
        if (!held || !held->cancel_callback) return vesk::Value();
        return *held->cancel_callback;
    });
    if (auto defined = handle->define_getter("_cancelHandler", std::move(getter), JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE);
        !defined)
        return std::unexpected(defined.error());
    return std::move(*handle);
}

asio::awaitable<void> until_canceled(CancelSignalReceiver cancel) { (void)co_await cancel.wait(); }

asio::awaitable<void> drain_settled(asio::awaitable<vesk::Result<vesk::Value>> settled) {
    (void)co_await std::move(settled);
}

asio::awaitable<void> call_iterator_return(vesk::Context context, vesk::Value return_function, vesk::Value iterator) {
    auto call = appservice::call_and_await(context, std::move(return_function), std::move(iterator), {});
    // Bounds the wait, so a return function whose promise never settles doesn't keep this task
    // going.
    auto bounded = finishes_within(drain_settled(std::move(call)), kIteratorReturnPatience);
    (void)co_await std::move(bounded);
}

// Lets the iterator clean up, for example by running a generator's finally blocks. It is spawned,
// not awaited, so the cancelled answer isn't held up; an iterator without a return function is
// left alone.
void start_iterator_return(const vesk::Context& context, const vesk::Value& iterator) {
    auto return_function = iterator.get("return");
    if (!return_function || !return_function->is_function()) return;
    vesk::spawn_tracked(context, call_iterator_return(context, std::move(*return_function), iterator));
}

}  // namespace

// Waits twice: first for the handler's own call to settle, then for the handle's end or error. An
// end called before the handler returns is held in the one-shot channel until the second wait.
asio::awaitable<PageRequestOutcome> run_stream_handler(vesk::Context context, vesk::Value handler,
                                                       vesk::Value page_object, std::optional<vesk::Value> argument,
                                                       StreamReplyRoute route, CancelSignalReceiver cancel) {
    auto [sender, receiver] = messaging::oneshot<PageRequestOutcome>();
    WeakStream weak;
    std::optional<vesk::Result<vesk::Value>> settled;
    {
        auto state = std::make_shared<PageStreamState>();
        state->outcome = std::move(sender);
        state->route = std::move(route);
        weak = state;
        auto handle = build_stream_handle(context, state);
        state.reset();  // the handle object holds it alone from here
        if (!handle) co_return std::unexpected(appservice::bridge_error_from_script_error(handle.error()));
        // A handler without params gets an empty object, so it can read or destructure its first
        // argument. The handle is moved into the list, so this frame holds no other reference to
        // it.
        std::vector<vesk::Value> args{argument ? std::move(*argument) : context.new_object(), std::move(*handle)};
        auto call = appservice::call_and_await_until(context, std::move(handler), std::move(page_object),
                                                     std::move(args), cancel);
        settled = co_await std::move(call);
    }
    if (!settled) {
        fire_cancel_handler(weak);
        co_return std::unexpected(stream_canceled());
    }
    // A handler that throws is answered with its error at once, even if it had called end before,
    // because the channel hasn't been read yet.
    if (!*settled) {
        auto error = appservice::bridge_error_from_script_error(settled->error());
        // A script error that carries the cancelled code counts as a cancellation, so the callback
        // is told here too.
        if (error.code == "BRIDGE_CANCELED") fire_cancel_handler(weak);
        co_return std::unexpected(std::move(error));
    }
    // The handler's value is not the answer; the task keeps no script value
    // while it waits, so the collector can take a forgotten handle.
    settled.reset();

    std::optional<messaging::RecvResult<PageRequestOutcome>> got;
    auto race = first_of(result_into(messaging::async_receive(receiver, asio::use_awaitable), got),
                         until_canceled(std::move(cancel)));
    const auto winner = co_await std::move(race);
    // Index 0 is the handle's outcome, so another winner means that cancel fired.
    if (winner != 0 || !got) {
        fire_cancel_handler(weak);
        co_return std::unexpected(stream_canceled());
    }
    // The receive fails when the sender is destroyed unused, which happens when the handle is
    // collected and its state goes with it.
    if (!*got)
        co_return std::unexpected(bridge_error_new("BRIDGE_INTERNAL_ERROR", "Stream handle dropped without end/error"));
    co_return std::move(**got);
}

vesk::Result<std::optional<std::pair<vesk::Value, vesk::Value>>> async_iterator_of(const vesk::Context& context,
                                                                                   const vesk::Value& value) {
    using Found = std::optional<std::pair<vesk::Value, vesk::Value>>;
    // Primitives and functions are turned away before any property is read, so they go on as
    // ordinary results.
    if (!value.is_object() || value.is_function()) return Found();
    auto symbol_class = context.global().get("Symbol");
    if (!symbol_class) return std::unexpected(symbol_class.error());
    auto symbol = symbol_class->get("asyncIterator");
    if (!symbol) return std::unexpected(symbol.error());
    JSContext* ctx = context.js_context();
    // The key is a symbol, not a string, so the property is read through the engine's own API with
    // an atom. The atom is freed right after the read, ahead of the exception check, so both paths
    // release it.
    const JSAtom atom = JS_ValueToAtom(ctx, symbol->raw());
    if (atom == JS_ATOM_NULL) return std::unexpected(context.take_exception());
    JSValue raw = JS_GetProperty(ctx, value.raw(), atom);
    JS_FreeAtom(ctx, atom);
    if (JS_IsException(raw)) return std::unexpected(context.take_exception());
    // JS_GetProperty returns an owned reference, which the wrapper takes over, so there is no
    // separate free.
    auto factory = vesk::Value::adopt(ctx, raw);
    if (!factory.is_function()) return Found();
    auto iterator = factory.call({}, value);
    if (!iterator) return std::unexpected(iterator.error());
    // An iterator that isn't an object, or has no callable next, makes the value count as an
    // ordinary result, though its factory has been called by then.
    if (!iterator->is_object()) return Found();
    auto next = iterator->get("next");
    if (!next) return std::unexpected(next.error());
    if (!next->is_function()) return Found();
    return Found(std::pair{std::move(*iterator), std::move(*next)});
}

asio::awaitable<PageRequestOutcome> run_iterator_stream(vesk::Context context, vesk::Value iterator, vesk::Value next,
                                                        StreamReplyRoute route, CancelSignalReceiver cancel) {
    // For a generator that yields "a" and "b" and returns "c", events 0 and 1 carry "a" and "b",
    // and the third pull, marked done, gives "c" as the result without using a number.
    for (std::uint64_t seq = 0;; ++seq) {
        auto pull = appservice::call_and_await_until(context, next, iterator, {}, cancel);
        auto step = co_await std::move(pull);
        if (!step) {
            start_iterator_return(context, iterator);
            co_return std::unexpected(stream_canceled());
        }
        // When next itself fails, the error is the answer and the iterator's return function is
        // not called.
        if (!*step) co_return std::unexpected(appservice::bridge_error_from_script_error(step->error()));
        auto done = (*step)->get("done");
        if (!done) co_return std::unexpected(appservice::bridge_error_from_script_error(done.error()));
        auto value = (*step)->get("value");
        if (!value) co_return std::unexpected(appservice::bridge_error_from_script_error(value.error()));
        auto text = js_result_to_json_text(*value);
        if (!text) co_return std::unexpected(std::move(text.error()));
        // Truthiness decides, so done: 1 ends the stream as well; a missing done converts to
        // false. The value was converted above in either case, and a generator that returns
        // nothing gives "null".
        if (JS_ToBool(context.js_context(), done->raw()) > 0) co_return std::move(*text);

        // Reached when there is an event to post, so an iterator that is done at its first step
        // still answers normally without a binding.
        if (!route.binding) co_return std::unexpected(stream_canceled());
        auto guard = co_await route.bridge_state->mutex.lock();
        // A changed document ends the whole stream here, whereas the handle's send drops just the
        // one event.
        if (!guard || route.bridge_state->state.current_binding != route.binding)
            co_return std::unexpected(stream_canceled());
        auto endpoint = route.endpoint.lock();
        auto sent = endpoint ? send_sequenced_frame(*endpoint, route.binding, route.route, OutboundKind::Event,
                                                    route.id, seq, std::move(*text))
                             : std::unexpected(OvAppError::web_view("WebView not ready"));
        // The lock is held for the check and the post, and let go before the next pull runs
        // script.
        guard->unlock();
        if (!sent) co_return std::unexpected(bridge_error_new("BRIDGE_INTERNAL_ERROR", to_string(sent.error())));
        // Catches a cancel that fired during the lock wait or the post, before next is called
        // again.
        if (cancel.fired()) {
            start_iterator_return(context, iterator);
            co_return std::unexpected(stream_canceled());
        }
    }
}

}  // namespace orvane::ovapp::bridge
