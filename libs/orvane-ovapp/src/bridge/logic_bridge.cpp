/*
 * Runs the logic side of a page's bridge: a message from the page is wrapped into a task, and the
 * task performs one step against the page's service. The sink builds the task, the dispatcher
 * picks the step by the message's type, and steps that serve page calls first check that their
 * session binding is still current. Steps share the bridge state behind an async mutex: the
 * current binding, a cancel signal per binding, and the channel table keyed by channel id and
 * binding. Handlers run as tracked tasks of their own, so a step does not wait for them. In the
 * other direction, the page port sends records and scripts to the page while holding its endpoint
 * only weakly.
 */
#include "orvane/ovapp/bridge/logic_bridge.h"

#include <atomic>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <vesk/async.h>

#include "orvane/ovapp/appservice/page_lifecycle.h"
#include "orvane/ovapp/appservice/state_sync.h"
#include "orvane/ovapp/bridge/page_messages.h"
#include "orvane/ovapp/bridge/page_requests.h"
#include "orvane/ovapp/bridge/ready_pushes.h"

namespace orvane::ovapp::bridge {
namespace {

using appservice::PageService;
using Outcome = std::expected<void, OvAppError>;

// ---- Port ----------------------------------------------------------------------

class EndpointPagePort final : public appservice::PagePort {
public:
    // The endpoint must not be null here, since its identity is copied at once. That copy is what
    // lets the three identity getters answer after the endpoint is gone.
    EndpointPagePort(const std::shared_ptr<PageBridgeEndpoint>& endpoint, PagePortHooks hooks)
        : endpoint_(endpoint), page_(endpoint->page()), hooks_(std::move(hooks)) {}

    const std::string& instance_id() const override { return page_.instance_id; }
    const std::string& app_id() const override { return page_.app_id; }
    const std::string& path() const override { return page_.path; }

    // Reads the work id and the session id under one hold of the session mutex, so the two in the
    // result belong together. The scope is empty when the endpoint is gone or the session has no
    // work; a session without a bridge binding still gets a scope, but its route carries no
    // session id.
    appservice::PatchScope patch_scope() const override {
        auto endpoint = endpoint_.lock();
        if (!endpoint) return {};
        std::lock_guard lock(endpoint->session()->mutex);
        const auto& state = *endpoint->session()->state;
        if (!state.work) return {};
        BridgeRoute route;
        if (state.bridge_binding) route.session_id = state.bridge_binding->session_id();
        route.target = state.work;
        return {state.work->id, std::move(route)};
    }
    // A page whose endpoint is gone counts as not ready.
    bool session_ready() const override {
        auto endpoint = endpoint_.lock();
        if (!endpoint) return false;
        std::lock_guard lock(endpoint->session()->mutex);
        return endpoint->session()->state->ready;
    }
    bool departed() const override { return hooks_.departed && hooks_.departed(); }
    // The mark belongs to the session work it was set for: it reads false once
    // that document ends (unload, renderer loss, a new document's hello).
    std::optional<bool> view_ready() const override {
        // The mark is stored as id + 1, so that 0 can mean none even if a work has id 0. With work
        // 7 marked, 8 is stored and 7 + 1 matches; once the session moves to work 8, the
        // comparison is 9 against 8 and the mark reads false without anyone having to clear it.
        const auto work = current_work();
        return work && ready_work_.load() == *work + 1;
    }
    void mark_view_ready() override {
        const auto work = current_work();
        if (!work) return;
        // The exchange makes one caller the first for this work: a repeated or concurrent call
        // gets the same value back and skips the hook. A later work stores a different value, so
        // the hook runs again for it. The session mutex is already released here, so the hook may
        // use the session.
        if (ready_work_.exchange(*work + 1) != *work + 1 && hooks_.on_first_view_ready) hooks_.on_first_view_ready();
    }
    // send_record does not take this mutex itself, so a caller can hold the returned lock across
    // several records to keep them together. Taking it inside send_record as well would deadlock
    // such a caller.
    std::unique_lock<std::mutex> lock_outbound() override { return std::unique_lock(outbound_); }

    // Turns the kind and members into frame text and posts it on the given route. The checks run
    // from the cheapest refusal to the actual post, and nothing is written unless the endpoint is
    // alive and the binding matches.
    std::expected<void, OvAppError> send_record(std::optional<SessionWorkId> binding,
                                                const std::optional<BridgeRoute>& route, std::uint8_t kind_position,
                                                std::vector<std::pair<std::string, std::string>> members) override {
        // The kind arrives as a plain number, so its range is checked before the cast. ChClose is
        // the upper bound: a kind placed after it in the enum would be refused here until this
        // bound is moved.
        if (kind_position > static_cast<std::uint8_t>(OutboundKind::ChClose))
            return std::unexpected(OvAppError::bridge("invalid outbound bridge payload"));
        auto endpoint = endpoint_.lock();
        if (!endpoint) return std::unexpected(OvAppError::web_view("WebView not ready"));
        // A record for a binding that no longer matches is dropped and reported as success, so
        // work left over from an earlier session does not surface as an error.
        if (!endpoint->binding_matches(binding)) return {};
        const OutboundFrame frame{static_cast<OutboundKind>(kind_position), std::move(members)};
        auto text = write_frame(frame, route ? route->session_id : std::nullopt);
        if (!text) return std::unexpected(text.error());
        return endpoint->post(route, std::move(*text));
    }
    void push_script(std::string script) override {
        if (hooks_.push_script) hooks_.push_script(std::move(script));
    }

private:
    // Gives no value both when the endpoint is gone and when the session has no work. The id is
    // copied out under the session mutex, so callers compare it without holding the lock.
    std::optional<SessionWorkId> current_work() const {
        auto endpoint = endpoint_.lock();
        if (!endpoint) return std::nullopt;
        std::lock_guard lock(endpoint->session()->mutex);
        const auto& work = endpoint->session()->state->work;
        return work ? std::optional<SessionWorkId>(work->id) : std::nullopt;
    }

    // Weak, so that a port kept by its holders does not keep the endpoint alive; methods that need
    // the endpoint lock it for the one call.
    std::weak_ptr<PageBridgeEndpoint> endpoint_;
    PageIdentity page_;
    PagePortHooks hooks_;
    std::mutex outbound_;
    std::atomic<std::uint64_t> ready_work_{0};  // the view-ready work's id + 1; 0: none
};

// ---- Channel objects -------------------------------------------------------------

// What the channel object's `send` and `close` hold.
struct ChannelHandle {
    std::string id;
    // Together with the id this is the channel's key in the table, so the same id in two sessions
    // names two channels.
    SessionWorkId binding = 0;
    std::optional<BridgeRoute> route;
    std::shared_ptr<SharedPageBridgeState> state;
    // Script may keep the channel object long after the page has gone; a weak reference keeps that
    // from holding the endpoint.
    std::weak_ptr<PageBridgeEndpoint> endpoint;
    // Tells this opening from a later one that uses the same id in the same session.
    std::uint64_t token = 0;
};

vesk::Error internal_error(std::string message) { return vesk::host_error(vesk::kCodeInternal, std::move(message)); }

// Settles the promise of one `send`. The sequence number is taken under the state mutex, and the
// frame is written after the mutex is released. The payload arrives as a result rather than bare
// text, so a value that could not be turned into JSON rejects the promise here.
asio::awaitable<void> channel_send_task(vesk::PromiseCapability promise, ChannelHandle channel,
                                        std::expected<std::string, std::string> payload) {
    std::optional<std::uint64_t> seq;
    {
        // The guarded block decides everything that depends on shared state and leaves only the
        // number behind; an empty number afterwards means that the channel was not found.
        auto guard = co_await channel.state->mutex.lock();
        if (!guard) co_return;
        // Tested before the payload, so a send from an ended session resolves quietly even if its
        // value could not be converted.
        if (channel.state->state.current_binding != channel.binding) {
            // The lock is released before the promise is settled, so nothing that settling sets
            // off runs with the bridge state held.
            guard->unlock();
            (void)promise.resolve(vesk::Value());
            co_return;
        }
        if (!payload) {
            guard->unlock();
            (void)promise.reject(internal_error(payload.error()));
            co_return;
        }
        auto& channels = channel.state->state.channels;
        // Finding the key is not enough: reopening an id puts a new entry under the same key. If
        // the object holds token 5 and the entry now has token 6, the send is refused as closed
        // instead of using up a number of the newer channel.
        if (auto found = channels.find({channel.id, channel.binding});
            found != channels.end() && found->second.token == channel.token) {
            // Read and advanced under the mutex, so two sends cannot share a number: with the
            // counter at 4, they get 4 and 5.
            seq = found->second.seq++;
        }
    }
    if (!seq) {
        (void)promise.reject(internal_error("Channel closed: " + channel.id));
        co_return;
    }
    // Locked only now, after the wait for the mutex, so a page that went away meanwhile rejects
    // the promise instead of being kept alive by it.
    auto endpoint = channel.endpoint.lock();
    auto sent = endpoint ? send_sequenced_frame(*endpoint, channel.binding, channel.route, OutboundKind::ChData,
                                                channel.id, *seq, std::move(*payload))
                         : std::unexpected(OvAppError::web_view("WebView not ready"));
    if (sent) {
        (void)promise.resolve(vesk::Value());
    } else {
        (void)promise.reject(internal_error(to_string(sent.error())));
    }
}

// Settles the promise of one `close`. The endpoint may already be gone, in which case a null
// pointer is passed on, and the token goes along to identify which opening the object belongs to.
asio::awaitable<void> channel_close_task(vesk::Context context, vesk::PromiseCapability promise, ChannelHandle channel,
                                         std::optional<std::string> code, std::optional<std::string> reason) {
    auto close = close_logic_channel(std::move(context), channel.state, channel.endpoint.lock(), channel.id,
                                     channel.binding, channel.route, channel.token, std::move(code), std::move(reason));
    auto closed = co_await std::move(close);
    if (closed) {
        (void)promise.resolve(vesk::Value());
    } else {
        (void)promise.reject(internal_error(to_string(closed.error())));
    }
}

// Keeps three cases apart: undefined means the argument was left out, a string is taken as it is,
// and anything else is a type error for the caller.
vesk::Result<std::optional<std::string>> optional_text(const vesk::Value& value) {
    if (value.is_undefined()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(vesk::type_error("expected a string"));
    return value.as_string();
}

// Builds the function that `on` returns. It removes a listener only while the stored generation is
// still its own. If `on("data", a)` got generation 1 and `on("data", b)` got 2, calling the first
// unsubscribe compares 2 with 1 and leaves b in place. Calling it twice is harmless, because the
// first call resets the generation to 0.
vesk::Value unsubscribe_function(const vesk::Context& context, std::string event,
                                 std::weak_ptr<AccessCell<ChannelListeners>> cell, std::uint64_t generation) {
    return context.new_function("unsubscribe", 0, [event, cell, generation](const vesk::CallInfo&) -> vesk::Result<vesk::Value> {
        auto listeners = cell.lock();
        // The channel is gone and its listeners with it, so there is nothing left to remove.
        if (!listeners) return vesk::Value();
        auto held = listeners->borrow_mut();
        if (event == "data" && held->data_generation == generation) {
            held->data_listener.reset();
            held->data_generation = 0;
        } else if (event == "close" && held->close_generation == generation) {
            held->close_listener.reset();
            held->close_generation = 0;
        }
        return vesk::Value();
    });
}

// The channel object given to the logic's channel handler. Its functions hold
// the listener cell weakly: the channel's entry owns it, so listeners that
// hold the channel object go when the channel does.
vesk::Result<vesk::Value> build_channel_object(const vesk::Context& context, const ChannelHandle& channel,
                                               const SharedChannelListeners& listeners) {
    auto object = context.new_object();
    if (auto set = object.set("id", context.string(channel.id)); !set) return std::unexpected(set.error());
    auto send = context.new_function("send", 1, [channel](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto promise = call.context.new_promise();
        if (!promise) return std::unexpected(promise.error());
        // Only a starting value; both branches below overwrite it. The conversion to JSON happens
        // during the call, before the task is spawned, so later changes the script makes to the
        // object do not alter what is sent.
        std::expected<std::string, std::string> payload = std::unexpected(std::string());
        if (auto json = call.arg(0).to_json_text()) {
            payload = std::move(*json);
        } else {
            payload = std::unexpected(vesk::to_string(json.error()));
        }
        vesk::spawn_tracked(call.context, channel_send_task(*promise, channel, std::move(payload)));
        return promise->promise;
    });
    auto close = context.new_function("close", 0, [channel](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        // Bad arguments fail the call itself, before a promise exists, whereas a failure to close
        // shows up as a rejected promise.
        auto code = optional_text(call.arg(0));
        if (!code) return std::unexpected(code.error());
        auto reason = optional_text(call.arg(1));
        if (!reason) return std::unexpected(reason.error());
        auto promise = call.context.new_promise();
        if (!promise) return std::unexpected(promise.error());
        vesk::spawn_tracked(call.context, channel_close_task(call.context, *promise, channel, std::move(*code),
                                                             std::move(*reason)));
        return promise->promise;
    });
    std::weak_ptr<AccessCell<ChannelListeners>> weak = listeners;
    // Stores the listener for one event, replacing an earlier one for the same event. Data and
    // close share one counter, so a generation is not reused between them. When the cell is gone
    // nothing is stored, and the returned function finds no cell either.
    auto on = context.new_function("on", 2, [weak](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto event = call.arg(0).as_string();
        if (!event) return std::unexpected(vesk::type_error("on: event name must be a string"));
        auto listener = call.arg(1);
        if (!listener.is_function()) return std::unexpected(vesk::type_error("on: listener must be a function"));
        std::uint64_t generation = 0;
        if (auto cell = weak.lock()) {
            auto held = cell->borrow_mut();
            generation = ++held->counter;
            if (*event == "data") {
                held->data_listener = std::move(listener);
                held->data_generation = generation;
            } else if (*event == "close") {
                held->close_listener = std::move(listener);
                held->close_generation = generation;
            }
        }
        return unsubscribe_function(call.context, std::move(*event), weak, generation);
    });
    for (auto& [name, function] : {std::pair{"send", std::move(send)}, std::pair{"close", std::move(close)},
                                   std::pair{"on", std::move(on)}}) {
        if (auto set = object.set(name, function); !set) return std::unexpected(set.error());
    }
    return object;
}

// ---- Handler steps ---------------------------------------------------------------

Outcome ack_error(PageBridgeEndpoint& endpoint, const logic::ChannelOpen& open, ResError error) {
    return send_channel_ack(endpoint, open.binding, open.route, open.id, error);
}

// is_current_binding, its copy of the service made outside the awaiting
// expression (g++ 12 may destroy a temporary of a co_await expression twice).
asio::awaitable<bool> current_binding(const PageService& service, std::optional<SessionWorkId> binding) {
    auto check = is_current_binding(service, binding);
    co_return co_await std::move(check);
}

// Makes a binding known to the bridge state and gives it a cancel signal. Only the sending half is
// stored: a notify step subscribes to it later, and the unbind step fires it.
asio::awaitable<Outcome> on_bind(PageService service, logic::Bind bind) {
    const auto& shared = service.bridge_state();
    auto guard = co_await shared->mutex.lock();
    if (!guard) co_return Outcome();
    // A new sender is stored only when the state reports the bind as applied; overwriting it at
    // other times would drop the one that running handlers have subscribed to.
    if (appservice::apply_bind_state(shared->state, bind.binding)) {
        auto [sender, receiver] = cancel_signal();
        shared->state.cancel_signals[bind.binding] = std::move(sender);
    }
    co_return Outcome();
}

// A revoked session's channel: the page is told (while it still holds the
// binding) and the channel's script hears the close.
void close_revoked_channel(const vesk::Context& context, PageBridgeEndpoint* endpoint, const std::string& id,
                           SessionWorkId binding, ChannelEntry& entry, const std::string& reason) {
    const std::string code(kCanceled);
    // The endpoint may be null if the page has gone. The result is ignored because the script must
    // hear of the close whether or not the page could be told.
    if (endpoint) (void)send_channel_close(*endpoint, binding, entry.route, id, code, reason);
    std::optional<vesk::Value> listener;
    // Takes the listener out of the cell, so no later path can call it a second time, and ends the
    // borrow with this statement, before the script task is spawned.
    if (entry.listeners) listener = std::exchange(entry.listeners->borrow_mut()->close_listener, std::nullopt);
    if (listener)
        vesk::spawn_tracked(context, appservice::notify_channel_closed_on_teardown(context, std::move(*listener), code,
                                                                                   reason));
}

// Ends a binding in two phases. Under the mutex it takes the pending acks, the cancel signal and
// the channels out of the shared state; after releasing it, it fires signals, tells the page and
// script, and settles the acks. Once the first phase is done, other steps no longer find the
// binding's channels.
asio::awaitable<Outcome> on_unbind(vesk::Context context, PageService service,
                                   std::shared_ptr<PageBridgeEndpoint> endpoint, logic::Unbind unbind) {
    const auto& shared = service.bridge_state();
    std::optional<CancelSignalSender> binding_signal;
    std::vector<CancelSignalSender> channel_signals;
    std::vector<std::pair<std::string, ChannelEntry>> removed;
    std::vector<PendingStateAck> taken;
    {
        auto guard = co_await shared->mutex.lock();
        if (!guard) co_return Outcome();
        auto& state = shared->state;
        taken = appservice::unbind_state(state, unbind.binding);
        if (auto found = state.cancel_signals.find(unbind.binding); found != state.cancel_signals.end()) {
            binding_signal = std::move(found->second);
            state.cancel_signals.erase(found);
        }
        // The key's second half is the binding, so only this session's channels go: with ("a", 3)
        // and ("b", 4) in the table, unbinding 3 removes "a" alone. Erasing returns the next
        // iterator, which is why the loop header does not advance.
        for (auto it = state.channels.begin(); it != state.channels.end();) {
            if (it->first.second != unbind.binding) {
                ++it;
                continue;
            }
            // Must come before the next line, which moves the whole entry away, signal included.
            channel_signals.push_back(it->second.cancel);
            removed.emplace_back(it->first.first, std::move(it->second));
            it = state.channels.erase(it);
        }
    }
    // Fired after the mutex is released, so a task woken by a signal can take the mutex at once.
    if (binding_signal) binding_signal->fire();
    for (const auto& signal : channel_signals) signal.fire();
    channel_signals.clear();
    // Only an unbind that carries a reason announces the closes; without one the channels
    // disappear silently. A released service is skipped because its script must no longer be
    // called.
    if (unbind.reason && !service.released()) {
        for (auto& [id, entry] : removed)
            close_revoked_channel(context, endpoint.get(), id, unbind.binding, entry, *unbind.reason);
    }
    removed.clear();
    if (!service.released()) appservice::settle_dropped_acks(context, service, std::move(taken));
    co_return Outcome();
}

// Brings a newly ready page up to date in a fixed order: the pending scripts, then the state, then
// the ready mark. Marking last means that whoever sees the view as ready can count on the sync
// having succeeded.
asio::awaitable<Outcome> on_ready(vesk::Context context, PageService service, logic::Ready ready) {
    const bool current = co_await current_binding(service, ready.binding);
    if (!current) co_return Outcome();
    const auto& port = service.port();
    if (port) push_ready_scripts(*port);
    auto synced = appservice::sync_state_at_ready(context, service, ready.binding, ready.route);
    // A sync that does not succeed leaves the mark unset, so the first-ready hook does not run,
    // yet the step itself is not an error.
    if (!co_await std::move(synced)) co_return Outcome();
    if (port) port->mark_view_ready();
    co_return Outcome();
}

asio::awaitable<Outcome> on_request(vesk::Context context, PageService service,
                                    std::shared_ptr<PageBridgeEndpoint> endpoint, logic::Request request) {
    const bool current = co_await current_binding(service, request.binding);
    if (!current) co_return Outcome();
    // The page is waiting for a reply to this id, so a released service answers with a cancel
    // instead of staying silent.
    if (service.released()) {
        (void)send_res_error(*endpoint, request.binding, request.route, request.id,
                             ResError{std::string(kCanceled), std::nullopt, std::nullopt});
        co_return Outcome();
    }
    // Spawned rather than awaited, so a slow handler does not hold up this step.
    vesk::spawn_tracked(context, serve_page_request(context, std::move(service), std::move(endpoint), std::move(request)));
    co_return Outcome();
}

// Runs a page handler that has no reply. A missing binding, handler or live object therefore ends
// the step quietly, with nothing sent to the page.
asio::awaitable<Outcome> on_notify(vesk::Context context, PageService service, logic::Notify notify) {
    if (!notify.binding) co_return Outcome();
    const bool current = co_await current_binding(service, notify.binding);
    if (!current) co_return Outcome();
    std::optional<CancelSignalReceiver> cancel;
    {
        const auto& shared = service.bridge_state();
        auto guard = co_await shared->mutex.lock();
        if (!guard) co_return Outcome();
        const auto& state = shared->state;
        // Compared again under the mutex, because the binding can change between the first check
        // and this lock. Subscribing under the same hold means an unbind that comes later will
        // reach this receiver.
        if (state.current_binding == notify.binding) {
            if (auto found = state.cancel_signals.find(*notify.binding); found != state.cancel_signals.end())
                cancel = subscribe(found->second);
        }
    }
    // Without a signal the handler could not be cancelled when its session ends, so it is not
    // started.
    if (!cancel) co_return Outcome();
    auto handler = appservice::find_page_handler(service, notify.method);
    if (!handler) co_return Outcome();
    auto object = appservice::live_page_service(service);
    if (!object) co_return Outcome();
    auto argument = appservice::params_value(context, notify.params);
    const std::string app_id = service.port() ? service.port()->app_id() : std::string();
    vesk::spawn_tracked(context, appservice::run_page_notify(context, std::move(*handler), std::move(*object),
                                                             std::move(argument), std::move(notify.method), app_id,
                                                             service.page().path, std::move(*cancel)));
    co_return Outcome();
}

// Opens a channel in stages: find the handler, reserve a token, build the channel object, enter
// the channel in the table, then spawn the handler and the ack. The step waits twice for the
// mutex, so release and binding are tested again after those waits. Refusals after the first
// binding check are sent to the page as a failed ack.
asio::awaitable<Outcome> on_channel_open(vesk::Context context, PageService service,
                                         std::shared_ptr<PageBridgeEndpoint> endpoint, logic::ChannelOpen open) {
    const bool current = co_await current_binding(service, open.binding);
    if (!current) co_return Outcome();
    const SessionWorkId binding = *open.binding;
    auto handler = appservice::find_page_handler(service, open.topic);
    if (!handler) co_return ack_error(*endpoint, open, bridge_error_new("BRIDGE_TOPIC_NOT_FOUND", "Topic not found: " + open.topic));
    const ResError canceled{std::string(kCanceled), std::nullopt, std::nullopt};
    if (service.released()) co_return ack_error(*endpoint, open, canceled);
    auto argument = appservice::params_value(context, open.params);
    auto listeners = std::make_shared<AccessCell<ChannelListeners>>();
    const auto& shared = service.bridge_state();

    std::uint64_t token = 0;
    {
        auto guard = co_await shared->mutex.lock();
        if (!guard) co_return Outcome();
        // Refusing at the maximum keeps the counter from wrapping round to numbers already in use.
        // The last token handed out is the maximum minus one; after that the counter stays at the
        // maximum and further opens fail.
        if (shared->state.next_channel_token == std::numeric_limits<std::uint64_t>::max())
            co_return ack_error(*endpoint, open, bridge_error_new("BRIDGE_INTERNAL_ERROR", "channel token space exhausted"));
        token = shared->state.next_channel_token++;
    }

    const ChannelHandle handle{open.id, binding, open.route, shared, endpoint, token};
    auto channel = build_channel_object(context, handle, listeners);
    // The service may have been released during the wait for the mutex. This is tested before the
    // object's own error, so the page hears of a cancel rather than a script failure.
    if (service.released()) co_return ack_error(*endpoint, open, canceled);
    if (!channel) co_return ack_error(*endpoint, open, appservice::bridge_error_from_script_error(channel.error()));

    // The receiving half goes into the table entry and the sending half into the opening task,
    // which lets whoever takes the entry's turn wait for the opening.
    auto [open_done, first_turn] = messaging::oneshot<bool>();
    auto [cancel_sender, cancel_receiver] = cancel_signal();
    {
        // Declared before the guard, so it is destroyed after it: the old entry and its listeners
        // are let go once the mutex is free.
        std::optional<ChannelEntry> replaced;
        auto guard = co_await shared->mutex.lock();
        if (!guard) co_return Outcome();
        // Checked under the same hold that inserts the entry. Otherwise an unbind could sweep the
        // table first, and this channel would be added for a session that has already ended.
        if (shared->state.current_binding != open.binding) {
            guard->unlock();
            co_return ack_error(*endpoint, open, canceled);
        }
        ChannelEntry entry{std::move(first_turn), open.route, cancel_sender, listeners, token, 0};
        auto key = std::pair{open.id, binding};
        // Reopening an id within one session replaces the channel. The old one is cancelled, and
        // since its token no longer matches, a send on its object is rejected as closed.
        if (auto found = shared->state.channels.find(key); found != shared->state.channels.end()) {
            found->second.cancel.fire();
            replaced = std::move(found->second);
            found->second = std::move(entry);
        } else {
            shared->state.channels.emplace(std::move(key), std::move(entry));
        }
        guard->unlock();
    }

    // Carries the opening's result from the handler task to the ack task; an empty optional stands
    // for no error.
    auto [slot, slot_answer] = messaging::oneshot<std::optional<ResError>>();
    auto object = appservice::live_page_service(service);
    if (!object) co_return ack_error(*endpoint, open, canceled);
    // The handler is called with the parameters first, undefined if there are none, and the
    // channel object second.
    std::vector<vesk::Value> args{argument ? std::move(*argument) : vesk::Value(), std::move(*channel)};
    OpenChannelTask task{std::move(service), open.id, binding, token, std::move(open_done), std::move(*handler),
                         std::move(*object), std::move(args), std::move(cancel_receiver), std::move(slot)};
    // Read through the task because the service was moved into it, and before the next line moves
    // the task away in turn.
    const bool released_now = task.service.released();
    vesk::spawn_tracked(context, open_logic_channel(context, std::move(task)));
    if (!released_now) {
        vesk::spawn_tracked(context, acknowledge_channel_open(std::move(slot_answer), endpoint, open.id, binding,
                                                              open.route));
    }
    co_return Outcome();
}

void log_data_failure(const PageBridgeEndpoint& endpoint, const std::string& channel_id, std::string_view code) {
    log_page_line(endpoint.page(), log::LogTag::Native, log::Level::Error,
                  fmt::format("channel '{}' data handler failed: {}", channel_id, code));
}

// Passes one data message to the channel's listener. Data for an unknown channel is dropped; a
// released service or unreadable JSON is logged for the page. All of these end the step as a
// success, since they concern one channel and not the bridge.
asio::awaitable<Outcome> on_channel_data(vesk::Context context, PageService service,
                                         std::shared_ptr<PageBridgeEndpoint> endpoint, logic::ChannelData data) {
    if (!data.binding) co_return Outcome();
    const bool current = co_await current_binding(service, data.binding);
    if (!current) co_return Outcome();
    auto take = take_channel_for_delivery(service, data.id, *data.binding);
    auto delivery = co_await std::move(take);
    if (!delivery) co_return Outcome();
    if (service.released()) {
        log_data_failure(*endpoint, data.id, kCanceled);
        co_return Outcome();
    }
    auto payload = context.parse_json(data.payload);
    if (!payload) {
        log_data_failure(*endpoint, data.id, appservice::bridge_error_from_script_error(payload.error()).code);
        co_return Outcome();
    }
    vesk::spawn_tracked(context, deliver_channel_data(context, std::move(service), endpoint, std::move(data.id),
                                                      std::move(*delivery), std::move(*payload)));
    co_return Outcome();
}

// Handles a close that the page itself sent, so no close frame goes back from here. A missing code
// or reason reaches the script as an empty string.
asio::awaitable<Outcome> on_channel_close(vesk::Context context, PageService service, logic::ChannelClose close) {
    if (!close.binding) co_return Outcome();
    const bool current = co_await current_binding(service, close.binding);
    if (!current) co_return Outcome();
    auto take = take_channel_for_delivery(service, close.id, *close.binding);
    auto delivery = co_await std::move(take);
    if (!delivery || service.released()) co_return Outcome();
    vesk::spawn_tracked(context, appservice::deliver_channel_close(context, std::move(service), std::move(close.id),
                                                                   std::move(*delivery), close.code.value_or(""),
                                                                   close.reason.value_or("")));
    co_return Outcome();
}

asio::awaitable<Outcome> on_snapshot_request(vesk::Context context, PageService service,
                                             logic::StateSnapshotRequest request) {
    const bool current = co_await current_binding(service, request.binding);
    if (!current) co_return Outcome();
    // Awaited rather than spawned, so the result of answering becomes the result of this step.
    auto answer = appservice::answer_state_snapshot(std::move(context), std::move(service), request.binding,
                                                    std::move(request.id), std::move(request.route));
    co_return co_await std::move(answer);
}

// Does no binding check of its own but hands the binding on together with the revision. The
// outcome of applying it does not affect the step.
asio::awaitable<Outcome> on_state_ack(PageService service, logic::StateAck ack) {
    auto applied = appservice::apply_state_ack(std::move(service), ack.binding, ack.rev);
    co_await std::move(applied);
    co_return Outcome();
}

// Lets the plain dispatcher return an immediate result in the same form as a real step: an error
// if given one, otherwise success.
asio::awaitable<Outcome> refuse(std::optional<OvAppError> error) {
    if (error) co_return std::unexpected(std::move(*error));
    co_return Outcome();
}

// The step for one message (a plain function: the step's awaitable is made
// before anything is awaited).
asio::awaitable<Outcome> dispatch_logic_message(vesk::Context context, PageService service,
                                                std::shared_ptr<PageBridgeEndpoint> endpoint, LogicBridgeMessage message) {
    // The message dies when this function returns, while a step's body starts only once it is
    // awaited. Steps therefore take their arguments by value, and must not be changed to take
    // references into the message.
    if (auto* m = std::get_if<logic::Bind>(&message)) return on_bind(std::move(service), *m);
    if (auto* m = std::get_if<logic::Unbind>(&message))
        return on_unbind(std::move(context), std::move(service), std::move(endpoint), std::move(*m));
    if (auto* m = std::get_if<logic::Ready>(&message)) return on_ready(std::move(context), std::move(service), std::move(*m));
    if (auto* m = std::get_if<logic::StateAck>(&message)) return on_state_ack(std::move(service), std::move(*m));
    if (auto* m = std::get_if<logic::StateSnapshotRequest>(&message))
        return on_snapshot_request(std::move(context), std::move(service), std::move(*m));
    if (auto* m = std::get_if<logic::Notify>(&message)) return on_notify(std::move(context), std::move(service), std::move(*m));
    if (auto* m = std::get_if<logic::ChannelClose>(&message))
        return on_channel_close(std::move(context), std::move(service), std::move(*m));
    // The kinds above can do their work without an endpoint, so clean-up still happens after the
    // page has gone. The three below reply or log through it and dereference it without a check,
    // so they must stay after this line.
    if (!endpoint) return refuse(OvAppError::web_view("WebView not ready"));
    if (auto* m = std::get_if<logic::Request>(&message))
        return on_request(std::move(context), std::move(service), std::move(endpoint), std::move(*m));
    if (auto* m = std::get_if<logic::ChannelOpen>(&message))
        return on_channel_open(std::move(context), std::move(service), std::move(endpoint), std::move(*m));
    if (auto* m = std::get_if<logic::ChannelData>(&message))
        return on_channel_data(std::move(context), std::move(service), std::move(endpoint), std::move(*m));
    return refuse(std::nullopt);
}

// The worker's task for one message: a struct, not a capturing lambda, so the
// coroutine owns copies of what it needs.
struct LogicBridgeTask {
    std::shared_ptr<PageBridgeEndpoint> endpoint;
    // Copies of the task share this one message.
    std::shared_ptr<LogicBridgeMessage> message;
    asio::awaitable<Outcome> operator()(const vesk::Context& context, const PageService& service) {
        // Moves the message out, so a task is good for a single run; a second run would see a
        // moved-from message.
        return handle_bridge_message(context, service, endpoint, std::move(*message));
    }
};

}  // namespace

// Keeps the step's awaitable in a local before awaiting it, for the same reason as in
// current_binding.
asio::awaitable<std::expected<void, OvAppError>> handle_bridge_message(vesk::Context context, PageService service,
                                                                       std::shared_ptr<PageBridgeEndpoint> endpoint,
                                                                       LogicBridgeMessage message) {
    auto step = dispatch_logic_message(std::move(context), std::move(service), std::move(endpoint), std::move(message));
    co_return co_await std::move(step);
}

appservice::BridgeTask logic_bridge_task(std::shared_ptr<PageBridgeEndpoint> endpoint, LogicBridgeMessage message) {
    return LogicBridgeTask{std::move(endpoint), std::make_shared<LogicBridgeMessage>(std::move(message))};
}

// Makes the function through which the page's messages reach the worker. It returns what `send`
// returns, so the caller learns whether the message was accepted, not how its step ended.
LogicSink worker_logic_sink(std::function<std::expected<void, OvAppError>(appservice::ServiceMessage)> send,
                            appservice::InstanceRef instance, appservice::PageRef page,
                            std::weak_ptr<PageBridgeEndpoint> endpoint) {
    return [send = std::move(send), instance = std::move(instance), page = std::move(page),
            endpoint = std::move(endpoint)](LogicBridgeMessage message) -> std::expected<void, OvAppError> {
        // The endpoint is locked when the message is handed over, not when it is run, so a queued
        // task keeps the endpoint alive until then. If it is already gone the task carries null,
        // which the dispatcher allows for.
        return send(appservice::BridgeMessage{instance, page, logic_bridge_task(endpoint.lock(), std::move(message))});
    };
}

// Registers the port under the page's instance id and also returns it, so it can be found by id as
// well as through the returned pointer.
std::shared_ptr<appservice::PagePort> make_endpoint_page_port(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                              PagePortHooks hooks) {
    auto port = std::make_shared<EndpointPagePort>(endpoint, std::move(hooks));
    appservice::register_page_port(endpoint->page().instance_id, port);
    return port;
}

}  // namespace orvane::ovapp::bridge
