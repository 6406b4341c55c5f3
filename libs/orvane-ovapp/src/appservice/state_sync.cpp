/*
 * Carries a page's data changes from script to the page side as numbered patches, and sends whole
 * snapshots where patches cannot serve. `_setData` starts a tracked task that checks the binding,
 * takes the next revision, files the status callback and posts the patch; an acknowledgement, an
 * unbind or a failed post later removes that callback from the pending table. The bridge state is
 * shared by these coroutines and is used under its async mutex. Script callbacks run after the
 * lock is given up, since they may start further work on the same page.
 */
#include <orvane/ovapp/appservice/state_sync.h>

#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <orvane/base/json_reader.h>
#include <orvane/base/json_record.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/async.h>

namespace orvane::ovapp::appservice {

namespace {

using bridge::BridgeRoute;
using bridge::PendingStateAck;
using bridge::SessionWorkId;

// The positions matter: the record callback in check_patch_ops treats index 2 as `value`, the one
// optional member, and reads the other two as strings.
constexpr json::Field kOpFields[] = {{"op", true}, {"path", true}, {"value"}};
constexpr json::RecordSpec kOpSpec{"JsonPatchOp", kOpFields};

// Calls a batch's callback with its status; what the callback does is its own
// business (a throw is reported by nothing: the batch is settled either way).
void call_with_status(const vesk::Value& callback, std::string_view status) {
    auto context = vesk::Context::from(callback.js_context());
    // The callback's context may be gone by the time the batch settles; there is then nobody left
    // to tell.
    if (!context) return;
    const vesk::Value args[] = {context.string(status)};
    (void)callback.call(args);
}

// The page object's `data` as JSON text, or the script error.
vesk::Result<std::string> page_data_json(const PageService& service) {
    auto object = live_page_service(service);
    if (!object) return std::unexpected(std::move(object.error()));
    auto data = object->get("data");
    if (!data) return std::unexpected(std::move(data.error()));
    return data->to_json_text();
}

// One batch of `_setData`: the steps up to the send, with the outcome for the
// promise (success, or the rejection's message).
asio::awaitable<std::expected<void, std::string>> run_set_data(PageService service, std::string ops_json,
                                                               std::optional<vesk::Value> callback) {
    auto settle = [&](std::string_view status) {
        if (callback) call_with_status(*callback, status);
    };
    PagePort& port = *service.port();
    // Taken before the first suspension. While the task waits for the lock the page may be bound
    // anew, and the comparison below then drops this batch instead of sending it under the wrong
    // binding.
    const PatchScope scope = port.patch_scope();
    if (service.is_closed() || port.departed()) {
        settle(kStatusDropped);
        co_return std::expected<void, std::string>();
    }

    auto& shared = *service.bridge_state();
    auto guard = co_await shared.mutex.lock();
    // No guard means the mutex can no longer be had. The batch then ends as a success, without a
    // status for the callback.
    if (!guard) co_return std::expected<void, std::string>();
    auto& state = shared.state;
    if (!scope.binding || !state.current_binding || *state.current_binding != *scope.binding) {
        guard->unlock();
        settle(kStatusDropped);
        co_return std::expected<void, std::string>();
    }
    if (!port.session_ready()) {
        // The snapshot sent at Ready carries this change.
        guard->unlock();
        settle(kStatusDeferred);
        co_return std::expected<void, std::string>();
    }
    // With the revision at 4, this batch is sent as baseRev 4 and rev 5. If its operations are
    // refused, 5 stays used, the next batch goes out as baseRev 5 and rev 6, and a receiver still
    // at 4 can notice the gap.
    const std::uint64_t base_rev = state.rev;
    const std::uint64_t rev = ++state.rev;  // used up even when the batch is refused
    if (auto checked = check_patch_ops(ops_json); !checked) {
        guard->unlock();
        co_return std::unexpected(std::move(checked.error().message));
    }
    // Filed before the post, so that an acknowledgement finds its entry however soon it arrives.
    // The binding is stored with it because both acknowledgement and unbind match on it.
    if (callback) state.pending_acks.insert_or_assign(rev, PendingStateAck{scope.binding, scope.route, *callback});
    guard->unlock();

    // No yield from the lock above to the post: revisions go out in order.
    std::expected<void, OvAppError> sent;
    bool sendable = false;
    {
        auto outbound = port.lock_outbound();
        const auto ready = port.view_ready();
        // Checked again under the outbound lock, since the checks at the top were made before this
        // task waited for the state mutex.
        sendable = !service.is_closed() && ready && *ready && !port.departed();
        if (sendable) {
            // Each member's value is raw JSON text, not a string to be quoted. The operations are
            // therefore spliced in as they are, which is why they had to pass check_patch_ops
            // first.
            std::vector<std::pair<std::string, std::string>> members{
                {"baseRev", std::to_string(base_rev)}, {"rev", std::to_string(rev)}, {"ops", std::move(ops_json)}};
            if (callback) members.emplace_back("ack", "true");
            sent = port.send_record(scope.binding, scope.route, kKindStatePatch, std::move(members));
        }
    }
    // `sent` starts out as a success, so it means something only when the post was attempted.
    if (sendable && sent) co_return std::expected<void, std::string>();

    std::optional<PendingStateAck> removed;
    // The entry may already have been taken by an acknowledgement or an unbind during this wait.
    // Whoever removes it owns the callback, so the callback is not told twice.
    if (auto again = co_await shared.mutex.lock()) {
        if (auto found = state.pending_acks.find(rev); found != state.pending_acks.end()) {
            removed = std::move(found->second);
            state.pending_acks.erase(found);
        }
    }
    if (!sendable) {
        if (removed) call_with_status(removed->callback, kStatusDropped);
        co_return std::expected<void, std::string>();
    }
    // When the post itself fails, the status callback is withdrawn without being called; the error
    // goes to the promise or the failure callback.
    co_return std::unexpected(to_string(sent.error()));
}

// Where a batch's own outcome goes: its promise, or the failure callback
// alone (success is the status callback's to tell).
using BatchOutcome = std::variant<vesk::PromiseCapability, vesk::Value>;

// The parameters are taken by value, because the task outlives the script call that starts it and
// its frame has to own what it uses.
asio::awaitable<void> set_data_task(PageService service, std::string ops_json, std::optional<vesk::Value> callback,
                                    BatchOutcome outcome_to) {
    auto outcome = co_await run_set_data(std::move(service), std::move(ops_json), std::move(callback));
    if (auto* promise = std::get_if<vesk::PromiseCapability>(&outcome_to)) {
        if (outcome) {
            auto context = vesk::Context::from(promise->promise.js_context());
            if (context) (void)promise->resolve(context.undefined());
        } else {
            (void)promise->reject(vesk::host_error(vesk::kCodeInternal, std::move(outcome.error())));
        }
    } else if (!outcome) {
        // Reached only on failure and only without a promise.
        const auto& failed = std::get<vesk::Value>(outcome_to);
        auto context = vesk::Context::from(failed.js_context());
        if (!context) co_return;
        const vesk::Value args[] = {context.error_value(vesk::host_error(vesk::kCodeInternal, std::move(outcome.error())))};
        (void)failed.call(args);
    }
}

// Exists so that the callback runs in a task of its own, not in the middle of the code that undoes
// a binding.
asio::awaitable<void> settle_dropped(vesk::Value callback) {
    call_with_status(callback, kStatusDropped);
    co_return;
}

std::string res_error_object(std::string_view code, std::string_view message) {
    nlohmann::ordered_json error = nlohmann::ordered_json::object();
    error["code"] = code;
    error["message"] = message;
    // Bytes that are not valid UTF-8 are replaced; the default handling would throw, and an error
    // reply would then fail because of its own message.
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the form the page script writes, `[{"op":…,"path":…,"value":…},…]`
// with no white space, without the record machinery: true only
// for a text the full check accepts too; anything else is left to it.
bool reads_as_written(std::string_view ops_json) {
    json::Reader r(ops_json);
    // Moves the reader only when the whole word matches, so a failed attempt leaves the position
    // unchanged and another word can be tried there.
    const auto take = [&](std::string_view word) {
        if (ops_json.substr(r.index(), word.size()) != word) return false;
        for (std::size_t i = 0; i < word.size(); ++i) r.bump();
        return true;
    };
    const auto text = [&] { return r.peek_byte() == '"' && r.read_string().has_value(); };
    if (!take("[")) return false;
    if (take("]")) return r.at_end();
    // For [{"op":"replace","path":"a"}] this takes the opening, both strings and the brace, finds
    // no comma and leaves the loop for the closing bracket. With a space after the first colon,
    // text() meets the space in place of a quote and the function returns false.
    do {
        if (!take(R"({"op":)") || !text() || !take(R"(,"path":)") || !text()) return false;
        if (take(R"(,"value":)") && !r.skip_value()) return false;
        if (!take("}")) return false;
    } while (take(","));
    return take("]") && r.at_end();
}

}  // namespace

std::expected<void, OvAppError> check_patch_ops(std::string_view ops_json) {
    // A false answer from the quick reader refuses nothing. The full parser then decides, accepts
    // other spellings such as added white space, and supplies the error message.
    if (reads_as_written(ops_json)) return {};
    auto read = json::parse_document(ops_json, [](json::Reader& r) -> json::Status {
        return json::read_list(r, [&]() -> json::Status {
            return json::read_record(r, kOpSpec, [&](std::size_t i) -> json::Status {
                if (i == 2) return r.skip_value();
                auto text = r.read_string();
                if (!text) return std::unexpected(text.error());
                return {};
            });
        });
    });
    if (!read) return std::unexpected(OvAppError::invalid_parameter(read.error().to_string()));
    return {};
}

vesk::Result<vesk::Value> page_set_data(const vesk::CallInfo& call) {
    auto host = call.this_object<PageService>();
    if (!host) {
        auto error = vesk::host_error("E_TYPE", "Not instance of orvane::ovapp::appservice::PageService");
        error.name = "TypeError";
        return std::unexpected(std::move(error));
    }
    auto ops_json = call.arg(0).as_string();
    if (!ops_json) return std::unexpected(vesk::type_error("_setData: operations must be a JSON text"));
    std::optional<vesk::Value> callback;
    // A second argument that is no function is ignored, and the batch then asks for no
    // acknowledgement.
    if (auto given = call.arg(1); given.is_function()) callback = std::move(given);
    // With a failure callback the batch makes no promise of its own.
    BatchOutcome outcome_to = call.arg(2);
    vesk::Value result = call.context.undefined();
    // Without a failure callback the variant changes from the raw argument to the promise. The
    // script gets that promise back; otherwise it gets undefined.
    if (!std::get<vesk::Value>(outcome_to).is_function()) {
        auto promise = call.context.new_promise();
        if (!promise) return std::unexpected(promise.error());
        result = promise->promise;
        outcome_to = std::move(*promise);
    }
    // The task holds a copy of the record, never the script object's own.
    if (!vesk::spawn_tracked(call.context, set_data_task(PageService(*host), std::move(*ops_json), std::move(callback),
                                                         std::move(outcome_to)))) {
        // The task was not started, so the error is raised in the call itself and the promise made
        // above is not returned.
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    }
    return result;
}

bool apply_bind_state(bridge::PageBridgeState& state, SessionWorkId binding) {
    // Bindings may only rise. With 7 as the highest so far, 5 and 7 are refused and 8 is accepted.
    // The highest value is kept after an unbind, so a late message cannot bring an old binding
    // back.
    if (state.highest_binding && binding <= *state.highest_binding) return false;
    state.highest_binding = binding;
    state.current_binding = binding;
    state.snapshot_needed = true;
    return true;
}

std::vector<PendingStateAck> unbind_state(bridge::PageBridgeState& state, SessionWorkId binding) {
    // An unbind for an older binding leaves the current one alone: with 8 current, unbinding 7
    // only collects the callbacks still filed under 7.
    if (state.current_binding == binding) state.current_binding.reset();
    std::vector<PendingStateAck> taken;
    for (auto it = state.pending_acks.begin(); it != state.pending_acks.end();) {
        if (it->second.binding == binding) {
            taken.push_back(std::move(it->second));
            it = state.pending_acks.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void settle_dropped_acks(const vesk::Context& context, const PageService& service, std::vector<PendingStateAck> taken) {
    // With the context gone or the service released, the entries are discarded and their callbacks
    // are not called.
    if (!context || service.released()) return;
    for (auto& entry : taken) (void)vesk::spawn_tracked(context, settle_dropped(std::move(entry.callback)));
}

asio::awaitable<void> apply_state_ack(PageService service, std::optional<SessionWorkId> binding, std::uint64_t rev) {
    std::optional<PendingStateAck> removed;
    {
        auto& shared = *service.bridge_state();
        auto guard = co_await shared.mutex.lock();
        if (!guard) co_return;
        auto& state = shared.state;
        // An acknowledgement from an earlier binding is ignored, even if its revision number
        // happens to match a pending entry.
        if (!binding || state.current_binding != binding) co_return;
        auto found = state.pending_acks.find(rev);
        if (found == state.pending_acks.end() || found->second.binding != binding) co_return;
        removed = std::move(found->second);
        // Erasing the entry makes a repeated acknowledgement harmless: the second one finds
        // nothing and returns. The block ends before the callback runs, so the lock is free by
        // then.
        state.pending_acks.erase(found);
    }
    call_with_status(removed->callback, kStatusAcked);
}

asio::awaitable<bool> sync_state_at_ready(vesk::Context context, PageService service,
                                          std::optional<SessionWorkId> binding, std::optional<BridgeRoute> route) {
    (void)context;
    auto& shared = *service.bridge_state();
    auto guard = co_await shared.mutex.lock();
    if (!guard) co_return false;
    auto& state = shared.state;
    // When no snapshot is owed the answer is true with nothing sent. apply_bind_state sets the
    // flag, so each accepted binding asks for one.
    if (!std::exchange(state.snapshot_needed, false)) co_return true;
    // The data is read and the revision raised under one lock with no suspension between them, so
    // no batch can take a revision between the content and the number that labels it.
    auto data = page_data_json(service);
    if (!data) co_return false;
    const std::uint64_t rev = ++state.rev;
    guard->unlock();
    auto sent = service.port()->send_record(binding, route, kKindStateSnapshot,
                                            {{"rev", std::to_string(rev)}, {"state", std::move(*data)}});
    co_return sent.has_value();
}

asio::awaitable<std::expected<void, OvAppError>> answer_state_snapshot(vesk::Context context, PageService service,
                                                                       std::optional<SessionWorkId> binding,
                                                                       std::string id,
                                                                       std::optional<BridgeRoute> route) {
    (void)context;
    PagePort& port = *service.port();
    // Gives the id its quotes and escapes, as send_record is handed raw JSON for each member.
    const std::string quoted_id = nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto data = page_data_json(service);
    if (!data) {
        // A page whose data cannot be read still gets a reply, with ok false, so the asking side
        // is not left waiting for one.
        co_return port.send_record(binding, route, kKindRes,
                                   {{"id", quoted_id},
                                    {"ok", "false"},
                                    {"error", res_error_object("BRIDGE_INTERNAL_ERROR", vesk::to_string(data.error()))}});
    }
    std::uint64_t rev = 0;
    {
        auto& shared = *service.bridge_state();
        auto guard = co_await shared.mutex.lock();
        if (!guard) co_return std::expected<void, OvAppError>();
        // Read but not raised: a reply to a request uses up no revision.
        rev = shared.state.rev;
    }
    // Doubled braces stand for single ones in the format text: revision 5 with the data {"a":1}
    // gives {"rev":5,"state":{"a":1}}.
    std::string result = fmt::format(R"({{"rev":{},"state":{}}})", rev, *data);
    co_return port.send_record(binding, route, kKindRes, {{"id", quoted_id}, {"ok", "true"}, {"result", std::move(result)}});
}

}  // namespace orvane::ovapp::appservice
