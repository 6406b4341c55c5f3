/*
 * Runs named functions and file uploads on the cloud service for a signed-in tenant. The
 * cancellable entry points race the work against an abort signal; inside, the arguments and budget
 * are checked, a running sign-in is waited for, ensure_session supplies a tenant with a usable
 * token, and send_with_refresh posts the request, resending it once after a 401. A call has one
 * time budget, measured from options.started, so time spent waiting, syncing or refreshing
 * shortens what is left for the POST. The request_sent flag links the sender to the cancelling
 * side and decides whether a cancelled call reports "notRun" or "unknown". The session lock covers
 * the session check but is released before the request goes out.
 */
#include "ostrel/cloud/cloud_calls.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/function_reply.h"
#include "client/upload_task.h"
#include "client/runtime_state.h"
#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/display_language.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A deadline set by the caller wins over the default budget. The start time is carried along
// unchanged, so later steps measure from the start of the call and not from their own start.
std::optional<CloudCallContext> budget_of(const CloudCallOptions& options, std::chrono::milliseconds budget) {
    return CloudCallContext{options.deadline.value_or(budget), options.started};
}

CloudAttempt failed(ApiError error) { return CloudAttempt{CloudAttempt::Kind::Failed, {}, std::move(error)}; }

// Every header value the call carries, tab included: a control character
// could split the request, so nothing is sent.
std::optional<std::string> refused_header(const HttpHeaders& headers) {
    // The cast to unsigned char matters: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and count as below 0x20. The result is the header's name and not its value, so a
    // refused value, which may hold the bearer token, stays out of the error text.
    for (const auto& [name, value] : headers)
        if (std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return name;
    return std::nullopt;
}

// What differs between an invoke and an upload request.
struct FunctionRequest {
    std::string path;  // "/_quennet/invoke" or "/_quennet/upload"
    HttpHeaders headers;  // after the bearer, the ids and before accept-language
    std::string content_type;
    std::uint64_t body_length = 0;
    // Fills the body from its start on every send.
    std::function<std::function<std::expected<std::size_t, orvane::transfer::HttpFailure>(std::span<char>)>()> body;
    FunctionCallTexts texts;
    // Selects the transport in send_function_request: true goes through drive_upload_task, false
    // through a plain cloud_exchange.
    bool upload = false;  // streamed as an upload task with progress
};

// One POST to <endpoint><path> with the bearer token.
asio::awaitable<CloudAttempt> send_function_request(std::shared_ptr<const CloudRuntime> runtime,
                                                    const CloudSession& session, const std::string& token,
                                                    const std::string& endpoint, const FunctionRequest& what,
                                                    const CloudCallOptions& options, std::chrono::milliseconds budget) {
    // The endpoint is checked before the token is put into any header. The error is tagged
    // "notRun" because the function cannot have started at this point.
    if (!bearer_endpoint_allowed(endpoint))
        co_return failed(with_outcome(refused_endpoint_error("functions"), "notRun"));
    // Worked out again on each send, so a resend after a refresh gets only what the first attempt
    // and the refresh left over.
    auto remaining = remaining_call_budget(*runtime, options, budget);
    if (!remaining) co_return failed(remaining.error());
    HttpHeaders headers = {{"Content-Type", what.content_type},
                           {"Accept", "application/json"},
                           {"User-Agent", cloud_user_agent()},
                           {"authorization", "Bearer " + token},
                           {"x-orvane-id", session.scope_key},
                           {"x-quennet-worker-id", session.app_id}};
    headers.insert(headers.end(), what.headers.begin(), what.headers.end());
    headers.emplace_back("accept-language", orvane::ovapp::current_display_language());
    // The service is told the time that is left, not the whole budget: with a 30000 ms budget and
    // 12000 ms used, the header says 18000.
    headers.emplace_back("x-deadline-ms", std::to_string(remaining->count()));
    // An actor named "bot" with via "cli" is sent as "bot; via=cli"; without via only "bot" is
    // sent. Without an actor the header is left out.
    if (options.actor)
        headers.emplace_back("x-quennet-act", options.actor->via ? options.actor->name + "; via=" + *options.actor->via
                                                                 : options.actor->name);
    orvane::transfer::HttpExchangeRequest request;
    request.method = "POST";
    request.url = strip_trailing_slashes(endpoint) + what.path;
    request.headers = std::move(headers);
    request.body_length = what.body_length;
    // Calling the factory here yields a new reader positioned at the first byte. Reusing one
    // reader over two sends would leave the second with an empty or partial body.
    request.body = what.body();
    // The local timeout ends 5 s after the deadline sent to the service, so a reply given right at
    // that deadline can still arrive. With 18000 ms left, the client waits up to 23000 ms.
    request.request_timeout = *remaining + std::chrono::milliseconds(5000);
    options.request_sent->store(true);
    if (auto bad = refused_header(request.headers))
        co_return failed(cloud_transport_failure("invalid header value: " + *bad, what.texts.unreachable));
    // Both transports are reduced to one shape, status and body on success or a failure text, so
    // the code below handles invoke and upload alike.
    std::expected<std::pair<std::uint16_t, std::string>, std::string> answer;
    if (what.upload) {
        auto reply = co_await drive_upload_task(http_upload_facility(), std::move(request), options.progress);
        if (reply) answer = std::pair{reply->status, std::move(reply->body)};
        else answer = std::unexpected(std::move(reply.error()));
    } else {
        auto reply = co_await cloud_exchange(std::move(request));
        if (reply) answer = std::pair{reply->status, std::move(reply->body)};
        else answer = std::unexpected(transport_failure_text(reply.error()));
    }
    if (!answer) {
        std::string_view text = answer.error();
        // The prefix is 23 characters long, its trailing space included. Changing the text means
        // changing the number too.
        if (text.starts_with("upload request failed: ")) text.remove_prefix(23);
        co_return failed(cloud_transport_failure(text, what.texts.unreachable));
    }
    auto attempt = read_function_attempt(what.texts, answer->first, answer->second);
    // A 401 means the function did not run, so a cancel that arrives during the following token
    // refresh reports "notRun". The resend sets the flag again.
    if (attempt.kind == CloudAttempt::Kind::Unauthorized) options.request_sent->store(false);
    co_return attempt;
}

// The request after the session check: one refresh after a 401 and a resend;
// a refreshed token refused again is remembered for 30 s under `label`.
asio::awaitable<CloudResult<std::string>> send_with_refresh(std::shared_ptr<const CloudRuntime> runtime,
                                                            CloudSession session, StoredTenant tenant,
                                                            std::string operation, FunctionRequest what,
                                                            CloudCallOptions options,
                                                            std::chrono::milliseconds budget) {
    using Kind = CloudAttempt::Kind;
    std::optional<CloudCallContext> call = CloudCallContext{options.deadline.value_or(budget), options.started};
    // No abort signal is passed on here; cancelling is handled around the whole call by
    // unless_cancelled.
    auto discovery = co_await resolve_discovery(runtime, session, nullptr, call);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    auto endpoint = require_functions_endpoint(*discovery);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    // Rejections are remembered per operation and endpoint, so a token refused for uploads does
    // not block invokes. Stripping the slashes gives an endpoint the same label with or without a
    // trailing slash.
    const std::string label = "quennet:" + operation + ":" + strip_trailing_slashes(*endpoint);
    const std::string request_label = operation == "upload" ? "Quennet upload" : "Quennet invoke";
    // The loop body runs at most twice: attempt 0 either returns or replaces the tenant's tokens,
    // and attempt 1 returns on every path.
    for (int attempt = 0;; ++attempt) {
        auto reply = co_await send_function_request(runtime, session, tenant.access_token, *endpoint, what, options,
                                                    budget);
        if (reply.kind == Kind::Completed) {
            // The service accepted the token, so an earlier note that it was refused no longer
            // holds.
            forget_rejected_refresh(*runtime, label, tenant.id);
            co_return std::move(reply.value);
        }
        // A denial also clears the note, but it is final: it is not a 401, so new tokens are not
        // tried.
        if (reply.kind == Kind::Denied) {
            forget_rejected_refresh(*runtime, label, tenant.id);
            co_return std::unexpected(std::move(reply.error));
        }
        // A failed attempt is not resent, since the function may already have run. What is left
        // after this line is the unauthorized case.
        if (reply.kind == Kind::Failed) co_return std::unexpected(std::move(reply.error));
        if (attempt == 1) {
            // The tenant already holds the refreshed tokens here, so the note is made for the new
            // token and not for the one first refused.
            record_rejected_refresh(*runtime, label, tenant);
            co_return std::unexpected(refreshed_token_rejected_error(request_label, reply.value));
        }
        // A token noted as refused after a recent refresh is not refreshed again: the call fails
        // after one send, without another refresh and resend.
        if (is_refresh_rejected(*runtime, label, tenant))
            co_return std::unexpected(refreshed_token_rejected_error(request_label, reply.value));
        auto refreshed = co_await refresh_after_unauthorized(runtime, session, tenant);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        // The next pass reads the token from this tenant, so the assignment is what makes the
        // resend use the new one.
        tenant = std::move(*refreshed);
    }
}

// Without an active tenant while a sign-in (or another identity operation)
// holds the identity lock, waits for it within the call's budget.
asio::awaitable<CloudResult<void>> wait_for_identity_operation(std::shared_ptr<const CloudRuntime> runtime,
                                                               const CloudSession& session,
                                                               const CloudCallOptions& options,
                                                               std::chrono::milliseconds default_budget) {
    // Without a running sign-in nothing is awaited, and the store (a keyring
    // read over the session bus) is not read for it.
    if (!runtime->state().identity_lock.locked()) co_return CloudResult<void>{};
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    // With a tenant already active the call goes on, even though another identity operation still
    // holds the lock.
    if (active_tenant(*data)) co_return CloudResult<void>{};
    auto budget = remaining_call_budget(*runtime, options, default_budget);
    if (!budget) co_return std::unexpected(budget.error());
    // Takes the lock only to learn that it has become free. The guard is dropped when this small
    // coroutine ends, so the call does not keep the lock afterwards. The runtime comes in as a
    // parameter and not as a capture, so the coroutine frame owns it.
    auto taking = [](std::shared_ptr<const CloudRuntime> runtime) -> asio::awaitable<void> {
        auto guard = co_await runtime->state().identity_lock.acquire();
    };
    auto timing = [](std::shared_ptr<const CloudRuntime> runtime,
                     std::chrono::milliseconds budget) -> asio::awaitable<void> {
        (void)co_await runtime->clock().sleep(budget, nullptr);
    };
    auto lock_taken = taking(runtime);
    auto timed_out = timing(runtime, *budget);
    // The result is the position of the coroutine that finished first: 0 means the lock was
    // obtained, anything else that the budget ran out. Success does not promise a tenant;
    // ensure_session loads the store again and reports a missing one.
    const auto first = co_await orvane::ovapp::first_of(std::move(lock_taken), std::move(timed_out));
    if (first != 0) co_return std::unexpected(call_deadline_error());
    co_return CloudResult<void>{};
}

// A request's time limit inside the call's budget (0: its own default), or
// the deadline error when nothing is left.
CloudResult<std::chrono::milliseconds> request_limit(const CloudRuntime& runtime,
                                                     const std::optional<CloudCallContext>& call) {
    // Zero is free to mean "use the default" because remaining_call_budget returns an error and
    // never a value below 1 ms.
    if (!call || !call->deadline) return std::chrono::milliseconds(0);
    CloudCallOptions budget;
    budget.deadline = call->deadline;
    budget.started = call->started;
    // The last argument is only formally needed, as the deadline is always set here. A 10000 ms
    // deadline with 4000 ms used gives a 6000 ms limit.
    return remaining_call_budget(runtime, budget, *call->deadline);
}

// What one identity request with at most one refresh found.
struct IdentityFetch {
    // Tells apart the cases sync_identity treats differently: NotFound and Unauthorized end the
    // stored session, UnauthorizedAfterRefresh keeps the new tokens but fails the call, and Error
    // is handed to the retry helper.
    enum class Kind : std::uint8_t { Identity, NotFound, Unauthorized, UnauthorizedAfterRefresh, Error };
    // Error is the default, so identity_error needs to fill in only the error itself.
    Kind kind = Kind::Error;
    IdInfoResponse info;
    // Set when the tokens were renewed on the way to an identity or to a second refusal. The
    // caller must then save these and not the record it passed in.
    std::optional<StoredTenant> refreshed;
    // The service's reply to the second refusal, kept for the error text; empty for the other
    // kinds.
    std::string body;
    ApiError error;
};

IdentityFetch identity_error(ApiError error) {
    IdentityFetch out;
    out.error = std::move(error);
    return out;
}

asio::awaitable<IdentityFetch> fetch_identity_with_refresh(std::shared_ptr<const CloudRuntime> runtime,
                                                           CloudSession session, DiscoveryConfig discovery,
                                                           StoredTenant record,
                                                           std::optional<CloudCallContext> call) {
    using Kind = IdentityFetch::Kind;
    // Names the endpoint under which refused refreshes are remembered. sync_identity derives the
    // same label from the same discovery when it records one, and the lookup below depends on the
    // two matching.
    auto label = idinfo_endpoint_label(discovery);
    if (!label) co_return identity_error(std::move(label.error()));
    // The limit is computed anew before each of the up to three requests, so together they stay
    // within one budget.
    auto limit = request_limit(*runtime, call);
    if (!limit) co_return identity_error(std::move(limit.error()));
    auto first = co_await fetch_idinfo(session, discovery, record.access_token, *limit);
    if (!first) co_return identity_error(std::move(first.error()));
    if (first->kind == IdInfoOutcome::Kind::Identity) co_return IdentityFetch{Kind::Identity, std::move(first->identity), std::nullopt, {}, {}};
    if (first->kind == IdInfoOutcome::Kind::NotFound) co_return IdentityFetch{Kind::NotFound, {}, std::nullopt, {}, {}};
    // Reaching this line means the token was refused. If these tokens were already refused after a
    // refresh, that is reported as an error, which keeps the stored session, and no new refresh is
    // tried.
    if (is_refresh_rejected(*runtime, *label, record))
        co_return identity_error(refreshed_token_rejected_error("IdInfo", first->body));
    // Without a refresh token there is no way to renew, so the refusal is final and the caller
    // drops the session.
    if (!record.refresh_token || orvane::base::is_blank(*record.refresh_token))
        co_return IdentityFetch{Kind::Unauthorized, {}, std::nullopt, {}, {}};
    limit = request_limit(*runtime, call);
    if (!limit) co_return identity_error(std::move(limit.error()));
    auto refreshed = co_await refresh_access_token(discovery, record, *limit);
    if (!refreshed) {
        // invalid_grant means the refresh token itself is no longer accepted, which ends the
        // session. Other refresh failures, such as a lost connection, stay errors and leave it
        // stored.
        if (refreshed.error().invalid_grant) co_return IdentityFetch{Kind::Unauthorized, {}, std::nullopt, {}, {}};
        co_return identity_error(std::move(refreshed.error().error));
    }
    limit = request_limit(*runtime, call);
    if (!limit) co_return identity_error(std::move(limit.error()));
    auto second = co_await fetch_idinfo(session, discovery, refreshed->access_token, *limit);
    if (!second) co_return identity_error(std::move(second.error()));
    if (second->kind == IdInfoOutcome::Kind::Identity)
        co_return IdentityFetch{Kind::Identity, std::move(second->identity), std::move(*refreshed), {}, {}};
    if (second->kind == IdInfoOutcome::Kind::NotFound) co_return IdentityFetch{Kind::NotFound, {}, std::nullopt, {}, {}};
    // Refused even with new tokens. They travel back with the result so that the caller can save
    // them.
    co_return IdentityFetch{Kind::UnauthorizedAfterRefresh, {}, std::move(*refreshed), std::move(second->body), {}};
}

// Saves `record` as the active tenant, in place of `replaced` when given.
asio::awaitable<CloudResult<void>> store_active(std::shared_ptr<const CloudRuntime> runtime,
                                                const CloudSession& session, const StoredTenant& record,
                                                std::optional<std::string> replaced) {
    // The store is read afresh and not taken from the caller, so the change is applied to its
    // present content, including other tenants in it.
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    if (replaced) remove_tenant(*data, *replaced);
    upsert_tenant(*data, record);
    data->active_tenant_id = record.id;
    co_return co_await save_store_off_runtime(runtime, session, std::move(*data), false);
}

bool same_user(const std::optional<IdInfoUser>& user, const std::optional<std::string>& user_id) {
    // Reached when at least one side is missing: two missing users match, while a user on one side
    // only is a mismatch.
    if (!user || !user_id) return !user && !user_id;
    return user->id == *user_id;
}

}  // namespace

asio::awaitable<CloudResult<std::optional<StoredTenant>>> sync_identity(std::shared_ptr<const CloudRuntime> runtime,
                                                                        CloudSession session, StoredTenant record,
                                                                        std::optional<CloudCallContext> call,
                                                                        SessionCheckHooks hooks) {
    using Kind = IdentityFetch::Kind;
    using Out = CloudResult<std::optional<StoredTenant>>;
    // A tenant already marked in this runtime is returned as it is, without a request or a store
    // write. The record may hold newly refreshed tokens at this point, so saving them is left to
    // the caller.
    if (tenant_marked(*runtime, session, record.id)) co_return Out(std::move(record));
    const auto& abort = hooks.abort;
    if (abort && abort->fired()) co_return std::unexpected(login_aborted_error());
    auto discovery = co_await resolve_discovery(runtime, session, abort, call, hooks.on_retry);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    if (hooks.on_syncing) hooks.on_syncing();
    const bool persistent = co_await retry_persistent_off_runtime(runtime, session);
    // Checked again because the abort may have fired while the preceding steps were awaited.
    if (abort && abort->fired()) co_return std::unexpected(login_aborted_error());
    IdentityFetch fetched;
    // The lambda refers to locals of this coroutine. That holds because the retry helper is
    // awaited right here, so the frame outlives every attempt.
    std::function<asio::awaitable<CloudResult<void>>()> attempt =
        [&runtime, &session, &discovery, &record, &fetched, &call]() -> asio::awaitable<CloudResult<void>> {
        fetched = co_await fetch_identity_with_refresh(runtime, session, *discovery, record, call);
        // Only Error counts as a failed attempt. NotFound and the unauthorized kinds are answers
        // from the service, so they end the retries as a success and are sorted out below through
        // `fetched`.
        if (fetched.kind == Kind::Error) co_return std::unexpected(fetched.error);
        co_return CloudResult<void>{};
    };
    auto done = co_await retry_network_failures(runtime, persistent, abort, call, std::move(attempt), hooks.on_retry);
    if (!done) co_return std::unexpected(std::move(done.error()));
    // Drops the stored session and returns an empty optional, which ensure_session turns into a
    // session-expired error. If the drop itself fails, that error is returned in its place.
    const auto gone = [&](std::string id) -> asio::awaitable<Out> {
        auto dropped = co_await drop_tenant_session(runtime, session, std::move(id));
        if (!dropped) co_return std::unexpected(std::move(dropped.error()));
        co_return Out(std::nullopt);
    };
    if (fetched.kind == Kind::NotFound || fetched.kind == Kind::Unauthorized) co_return co_await gone(record.id);
    if (fetched.kind == Kind::UnauthorizedAfterRefresh) {
        // The new tokens stay stored; the service just refused them for now.
        auto saved = co_await store_active(runtime, session, *fetched.refreshed, std::nullopt);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        auto label = idinfo_endpoint_label(*discovery);
        // Recorded for the new tokens, so the next check with them stops after one refused request
        // and does not refresh again.
        if (label) record_rejected_refresh(*runtime, *label, *fetched.refreshed);
        co_return std::unexpected(refreshed_token_rejected_error("IdInfo", fetched.body));
    }
    // From here on the newest tokens count. Using `record` after a refresh would write the
    // replaced ones back to the store.
    const StoredTenant base = fetched.refreshed ? *fetched.refreshed : record;
    const IdInfoResponse& info = fetched.info;
    // The answer must be about the same tenant and the same user as the stored record. On any
    // difference the session is dropped and not rewritten to the other identity.
    if (info.tenant.id != base.id || !same_user(info.user, base.user_id)) co_return co_await gone(base.id);
    // Built from an empty record and not copied from `base`, so old details do not survive: if the
    // service no longer reports a logo or a user, those fields end up empty. Only the tokens,
    // their expiry and the client id are carried over. A new field in StoredTenant that must
    // outlive a sync has to be copied here too.
    StoredTenant updated;
    updated.access_token_expires_at_ms = base.access_token_expires_at_ms;
    updated.client_id = base.client_id;
    updated.access_token = base.access_token;
    updated.refresh_token = base.refresh_token;
    updated.id = info.tenant.id;
    const auto name = orvane::base::trim_white_space(info.tenant.name);
    // A name that is empty or only white space is replaced by the tenant id, so the stored name is
    // not blank.
    updated.tenant_name = name.empty() ? info.tenant.id : std::string(name);
    updated.tenant_short_name = info.tenant.short_name;
    updated.tenant_logo_url = info.tenant.logo_url;
    updated.extra_data = info.extra;
    if (info.user) {
        updated.user_id = info.user->id;
        updated.user_name = info.user->name;
        updated.user_avatar = info.user->avatar;
    }
    auto saved = co_await store_active(runtime, session, updated, base.id);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (base.id != updated.id) remove_identity_display(*runtime, session, base.id);
    persist_identity_display(*runtime, session, updated.id, identity_display_of(updated));
    forget_tenant_marker(*runtime, session, base.id);
    // Marking comes after the save, so a failed save leaves the tenant unmarked and a later call
    // asks the service again.
    mark_tenant(*runtime, session, updated.id);
    co_return Out(std::move(updated));
}

ApiError with_outcome(ApiError error, std::string_view outcome) {
    // Ordered: the data's keys keep the order they were built in.
    auto data = error.data ? nlohmann::ordered_json::parse(*error.data, nullptr, false) : nlohmann::ordered_json::object();
    // With parse exceptions turned off, malformed text gives a discarded value, which is not an
    // object. Such data, like an array or a number, is returned untouched.
    if (!data.is_object()) return error;
    // An outcome already present wins. Without data the result is {"outcome":"notRun"} for the
    // outcome "notRun".
    if (!data.contains("outcome")) data["outcome"] = outcome;
    error.data = data.dump();
    return error;
}

// Returns the trimmed name, so "  sum " is called as "sum". Control characters inside the name are
// not looked for here; the name is sent as a header value, and refused_header stops them there.
CloudResult<std::string> check_function_name(std::string_view name) {
    const auto trimmed = orvane::base::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Cloud function name cannot be empty."));
    return std::string(trimmed);
}

// The outcome tells the caller whether repeating is harmless: "notRun" when the request was not
// under way, "unknown" when the function may have run.
ApiError cloud_call_cancelled_error(std::string_view outcome) {
    Json data = {{"cancelled", true}, {"outcome", outcome}};
    return ApiError{"AbortError", "E_ABORT", "The cloud call was cancelled.", data.dump()};
}

CloudResult<std::chrono::milliseconds> remaining_call_budget(const CloudRuntime& runtime,
                                                             const CloudCallOptions& options,
                                                             std::chrono::milliseconds default_budget) {
    const auto budget = options.deadline.value_or(default_budget);
    // Clamped at zero, so a start time later than the clock's present cannot make the remaining
    // time larger than the budget.
    const auto elapsed = std::max(runtime.clock().now() - options.started, std::chrono::steady_clock::duration::zero());
    if (elapsed >= budget) return std::unexpected(call_deadline_error());
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(budget - elapsed);
    // The cast cuts off fractions, so 0.4 ms left becomes 0. That is treated as expired, which
    // keeps every returned value at 1 ms or more.
    if (remaining < 1ms) return std::unexpected(call_deadline_error());
    return remaining;
}

// Returns the active tenant with a usable token and a checked identity, or an error. It refreshes
// a stale token first, then lets sync_identity ask the service who the token belongs to, and last
// writes the store if something changed.
asio::awaitable<CloudResult<StoredTenant>> ensure_session(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudSession session,
                                                          std::optional<CloudCallOptions> options,
                                                          std::chrono::milliseconds default_budget,
                                                          SessionCheckHooks hooks) {
    if (hooks.abort && hooks.abort->fired()) co_return std::unexpected(login_aborted_error());
    // Held until this coroutine returns, across the refresh and the sync. Concurrent calls
    // therefore go through one at a time, and a later one loads the store after the earlier one
    // has saved, finding its new tokens instead of refreshing again.
    auto guard = co_await runtime->state().session_lock.acquire();
    if (!guard.owns()) co_return std::unexpected(host_stopping_error());
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    const StoredTenant* active = active_tenant(*data);
    if (!active) co_return std::unexpected(session_required_error());
    // A copy, because `active` points into `data`, which is changed further down.
    StoredTenant record = *active;
    // Stays empty when no options are given; the identity and refresh requests then use their own
    // default limits.
    std::optional<CloudCallContext> call;
    if (options) call = budget_of(*options, default_budget);
    if (!access_token_is_fresh(record.access_token_expires_at_ms)) {
        auto discovery = co_await resolve_discovery(runtime, session, hooks.abort, call, hooks.on_retry);
        if (!discovery) co_return std::unexpected(std::move(discovery.error()));
        const bool persistent = co_await retry_persistent_off_runtime(runtime, session);
        // Remembers a refused refresh token outside the attempt, since the retry helper passes
        // back only a plain error, from which the refusal could not be told apart from other
        // failures.
        std::optional<RefreshFailure> rejected;
        std::function<asio::awaitable<CloudResult<void>>()> attempt =
            [&runtime, &call, &discovery, &record, &rejected]() -> asio::awaitable<CloudResult<void>> {
            auto limit = request_limit(*runtime, call);
            if (!limit) co_return std::unexpected(std::move(limit.error()));
            auto refreshed = co_await refresh_access_token(*discovery, record, *limit);
            if (refreshed) {
                // The new tokens exist only in this local record until sync_identity or the save
                // at the end writes them.
                record = std::move(*refreshed);
                co_return CloudResult<void>{};
            }
            // A rejection is final: never a network failure to retry.
            if (refreshed.error().invalid_grant) rejected = refreshed.error();
            co_return std::unexpected(std::move(refreshed.error().error));
        };
        auto done = co_await retry_network_failures(runtime, persistent, hooks.abort, call, std::move(attempt),
                                                    hooks.on_retry);
        // A refused refresh token ends the session: the tenant is dropped from storage and the
        // caller is told that the session expired. For other failures the stored session stays as
        // it is.
        if (!done && rejected) {
            auto dropped = co_await drop_tenant_session(runtime, session, record.id);
            if (!dropped) co_return std::unexpected(std::move(dropped.error()));
            co_return std::unexpected(session_expired_error(rejected->error.message));
        }
        if (!done) co_return std::unexpected(std::move(done.error()));
    }
    auto synced = co_await sync_identity(runtime, session, record, call, std::move(hooks));
    if (!synced) co_return std::unexpected(std::move(synced.error()));
    if (!*synced) co_return std::unexpected(session_expired_error("device tenant binding has been removed; re-login required"));
    record = std::move(**synced);
    // The record keeps its place in the list. An unchanged store is not
    // written again: each keyring entry written costs a round trip on the bus,
    // and a call waits for its session check.
    const AuthStoreData before = *data;
    // Also covers the case in which sync_identity returned at once for a marked tenant: tokens
    // refreshed above then differ from the loaded store, and the save below is what keeps them.
    upsert_tenant(*data, record);
    data->active_tenant_id = record.id;
    if (*data == before) {
        // Nothing is saved on this path, so the identity is published directly.
        publish_request_identity(session, *data);
        co_return record;
    }
    auto saved = co_await save_store_off_runtime(runtime, session, std::move(*data), false);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return record;
}

asio::awaitable<CloudResult<std::string>> quennet_invoke(std::shared_ptr<const CloudRuntime> runtime,
                                                         CloudSession session, StoredTenant tenant, std::string name,
                                                         std::string payload, CloudCallOptions options) {
    FunctionRequest what;
    what.path = "/_quennet/invoke";
    what.headers = {{"x-function-name", name}};
    what.content_type = "application/json";
    what.body_length = payload.size();
    // The length is read before this line, as the move leaves `payload` unspecified. The shared
    // string is held by each reader, so it lives as long as a send needs it and is not copied for
    // a resend.
    auto body = std::make_shared<const std::string>(std::move(payload));
    what.body = [body] {
        // Hands out the payload piece by piece and returns 0 at the end: 10 bytes read through a
        // 4-byte buffer come as 4, 4, 2 and then 0. `sent` never passes the size, so the
        // subtraction cannot wrap.
        return [body, sent = std::size_t{0}](std::span<char> out) mutable -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
            const std::size_t n = std::min(out.size(), body->size() - sent);
            std::copy_n(body->data() + sent, n, out.data());
            sent += n;
            return n;
        };
    };
    what.texts = FunctionCallTexts::invoke(name);
    co_return co_await send_with_refresh(std::move(runtime), std::move(session), std::move(tenant), "invoke",
                                         std::move(what), std::move(options), kInvokeBudget);
}

asio::awaitable<CloudResult<std::string>> quennet_upload(std::shared_ptr<const CloudRuntime> runtime,
                                                         CloudSession session, StoredTenant tenant, UploadFile file,
                                                         std::string payload, CloudCallOptions options) {
    FunctionRequest what;
    what.path = "/_quennet/upload";
    // The request body is the file itself, so the payload travels in a header. Base64url turns any
    // bytes into plain header characters; otherwise a line break in the payload would be stopped
    // by refused_header.
    what.headers = {{"x-quennet-upload-payload", orvane::base::base64url_encode(std::span<const std::uint8_t>(
                                                     reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()))}};
    what.content_type = "application/octet-stream";
    what.body_length = file.size;
    // The opened descriptor, read from its start on every send: never the path again.
    what.body = [fd = file.fd, total = file.size] {
        return [fd, total, offset = std::uint64_t{0}](
                   std::span<char> out) mutable -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
            // `total` is the size taken when the file was resolved and equals the announced body
            // length. If the file grows meanwhile, only its first `total` bytes are sent.
            const std::uint64_t left = total - offset;
            if (left == 0) return std::size_t{0};
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left));
            ssize_t got = -1;
            do {
                // pread takes its position from `offset` and does not move the descriptor's own,
                // so a resend starts at 0 without seeking. A read interrupted by a signal is
                // repeated.
                got = ::pread(*fd, out.data(), want, static_cast<off_t>(offset));
            } while (got < 0 && errno == EINTR);
            using orvane::transfer::HttpFailure;
            using orvane::transfer::HttpFailureKind;
            if (got < 0) return std::unexpected(HttpFailure{HttpFailureKind::Other, std::strerror(errno)});
            // End of file before `total` bytes is an error: the announced length can no longer be
            // met, and returning 0 would look like a normal end of the body.
            if (got == 0) return std::unexpected(HttpFailure{HttpFailureKind::Other, "the file shrank while it was sent"});
            // Advances by what was really read, as pread may return less than asked for; the next
            // call fetches the rest.
            offset += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        };
    };
    what.texts = FunctionCallTexts::upload();
    what.upload = true;
    co_return co_await send_with_refresh(std::move(runtime), std::move(session), std::move(tenant), "upload",
                                         std::move(what), std::move(options), kUploadBudget);
}

// Measures the raw payload, before base64url makes it about a third longer (300 bytes become 400
// characters). A payload of exactly the limit is accepted.
CloudResult<void> check_upload_payload_size(std::string_view payload) {
    if (payload.size() > kUploadPayloadLimit)
        return std::unexpected(ApiError::make(
            "E_INVALID_ARG", fmt::format("Cloud upload payload must not exceed {} bytes.", kUploadPayloadLimit)));
    return {};
}

asio::awaitable<CloudResult<std::string>> upload_with_session(std::shared_ptr<const CloudRuntime> runtime,
                                                              CloudSession session, std::string file_path,
                                                              std::string payload, CloudCallOptions options) {
    // Checks that need neither network nor store come first, so a bad payload or a spent budget
    // fails without touching the session.
    if (auto size = check_upload_payload_size(payload); !size) co_return std::unexpected(size.error());
    if (auto left = remaining_call_budget(*runtime, options, kUploadBudget); !left)
        co_return std::unexpected(left.error());
    auto waited = co_await wait_for_identity_operation(runtime, session, options, kUploadBudget);
    if (!waited) co_return std::unexpected(waited.error());
    auto tenant = co_await ensure_session(runtime, session, options, kUploadBudget);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    // The file is resolved only after the session is ready, so its size is taken shortly before
    // sending and not before a possibly long wait for a sign-in.
    auto file = session.adapter->resolve_upload_file(file_path);
    if (!file) co_return std::unexpected(std::move(file.error()));
    // The last use of these values, so they are moved; the earlier steps received copies because
    // everything was still needed here.
    co_return co_await quennet_upload(std::move(runtime), std::move(session), std::move(*tenant), std::move(*file),
                                      std::move(payload), std::move(options));
}

asio::awaitable<CloudResult<std::string>> invoke_with_session(std::shared_ptr<const CloudRuntime> runtime,
                                                              CloudSession session, std::string name,
                                                              std::string payload, CloudCallOptions options) {
    // The trimmed name, not the original, is what is sent at the end.
    auto trimmed = check_function_name(name);
    if (!trimmed) co_return std::unexpected(trimmed.error());
    if (auto left = remaining_call_budget(*runtime, options, kInvokeBudget); !left)
        co_return std::unexpected(left.error());
    // Time spent waiting here counts against the same budget as the invoke itself, since
    // options.started is not reset.
    auto waited = co_await wait_for_identity_operation(runtime, session, options, kInvokeBudget);
    if (!waited) co_return std::unexpected(waited.error());
    auto tenant = co_await ensure_session(runtime, session, options);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    co_return co_await quennet_invoke(std::move(runtime), std::move(session), std::move(*tenant), std::move(*trimmed),
                                      std::move(payload), std::move(options));
}

namespace {

asio::awaitable<CloudResult<std::string>> unless_cancelled(
    const CloudCallOptions& options, std::function<asio::awaitable<CloudResult<std::string>>()> start) {
    // The signal and the flag are copied out first. The flag is the very one send_function_request
    // sets through its own copy of the options, which is how the last line here learns how far the
    // call got.
    const auto abort = options.abort;
    const auto sent = options.request_sent;
    // Already cancelled: `start` is not called at all, so no session check or request begins.
    if (abort && abort->fired()) co_return std::unexpected(cloud_call_cancelled_error("notRun"));
    if (!abort) co_return co_await start();
    // Declared before the coroutine that writes into it, so it is still there for as long as that
    // coroutine can run.
    std::optional<CloudResult<std::string>> result;
    auto calling = orvane::ovapp::result_into(start(), result);
    auto waiting = abort_fired(abort);
    const auto first = co_await orvane::ovapp::first_of(std::move(calling), std::move(waiting));
    // The work finished first, and its own result is returned, whether success or error.
    if (first == 0 && result) co_return std::move(*result);
    // The abort came first. Once the request was marked as sent, nobody here can tell whether the
    // function ran, hence "unknown"; before that, or after a 401, it is "notRun".
    co_return std::unexpected(cloud_call_cancelled_error(sent->load() ? "unknown" : "notRun"));
}

}  // namespace

asio::awaitable<CloudResult<std::string>> invoke_unless_cancelled(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, std::string name,
                                                                  std::string payload, CloudCallOptions options) {
    // `start` may run only once, because it moves the parameters out of this frame.
    // unless_cancelled keeps to that, calling it in just one of its branches. `options` is copied
    // and not moved, as unless_cancelled holds a reference to it.
    std::function<asio::awaitable<CloudResult<std::string>>()> start = [&]() {
        return invoke_with_session(runtime, std::move(session), std::move(name), std::move(payload), options);
    };
    co_return co_await unless_cancelled(options, std::move(start));
}

asio::awaitable<CloudResult<std::string>> upload_unless_cancelled(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, std::string file_path,
                                                                  std::string payload, CloudCallOptions options) {
    // The same single-use rule applies: session, path and payload are moved out on the first call,
    // and the captured references stay valid because this coroutine waits for the result.
    std::function<asio::awaitable<CloudResult<std::string>>()> start = [&]() {
        return upload_with_session(runtime, std::move(session), std::move(file_path), std::move(payload), options);
    };
    co_return co_await unless_cancelled(options, std::move(start));
}

}  // namespace ostrel::cloud
