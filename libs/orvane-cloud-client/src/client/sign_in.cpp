/*
 * Signs a user in to a cloud tenant and stores the result as the active identity. run_login holds
 * the identity lock, finishes a pending switch and first checks an identity that is already
 * active; without one it resolves discovery and calls sign_in. That picks the interactive flow
 * (authorization surface, callback, code exchange) when discovery names an authorization endpoint,
 * and device polling otherwise. Both flows use their tokens to look up the identity, build a
 * tenant record from the two and end in store_signed_in_tenant, which commits it. Callbacks report
 * the phases and can end the sign-in by returning an error.
 */
#include "ostrel/cloud/sign_in.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "client/cloud_http.h"
#include "client/runtime_state.h"
#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_lock.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_calls.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

namespace {

using namespace std::chrono_literals;

// No status callback counts as success. The attempt number is 0 except in the polling phase, which
// counts from 1.
CloudResult<void> emit_sign_in_status(const SignInCallbacks& callbacks, std::string_view phase, std::uint64_t attempt) {
    if (!callbacks.status) return {};
    return callbacks.status(phase, attempt);
}

// Asks the host for the session as it stands now, for use after a wait in which it may have
// changed. Without a resolver the session passed in is returned; run_login refuses that case up
// front, so the fallback serves direct callers of sign_in.
CloudResult<CloudSession> sign_in_session_again(const SignInCallbacks& callbacks, const CloudSession& session) {
    if (!callbacks.resolve_session) return session;
    return callbacks.resolve_session();
}

std::string sign_in_base64url(std::span<const std::uint8_t> bytes) { return orvane::base::base64url_encode(bytes); }

// Codes and tokens travel only where a bearer token may.
CloudResult<void> check_sign_in_token_endpoint(std::string_view endpoint) {
    if (bearer_endpoint_allowed(endpoint)) return {};
    return std::unexpected(refused_endpoint_error("token"));
}

// Undoes form encoding. Plus signs become spaces before percent-decoding, so an escaped plus
// survives: "a+b" gives "a b" and "a%2Bb" gives "a+b". The other order would turn both into "a b".
std::optional<std::string> decode_callback_value(std::string_view raw) {
    std::string spaced(raw);
    std::ranges::replace(spaced, '+', ' ');
    std::string decoded = orvane::base::percent_decode(spaced);
    // When the decoded bytes are not UTF-8 the raw value is returned whole, escapes and plus signs
    // included: "%FF" stays "%FF".
    if (!orvane::base::is_valid_utf8(decoded)) return std::string(raw);
    return decoded;
}

// The record a token answer and the identity it belongs to make.
CloudResult<StoredTenant> tenant_from_sign_in_tokens(const TokenResponse& tokens, const std::string& client_id,
                                              const IdInfoResponse& info) {
    StoredTenant base;
    base.id = info.tenant.id;
    base.tenant_name = info.tenant.name;
    base.tenant_short_name = info.tenant.short_name;
    base.tenant_logo_url = info.tenant.logo_url;
    base.extra_data = info.extra;
    // An identity may come without a user; the user fields then keep StoredTenant's defaults.
    if (info.user) {
        base.user_id = info.user->id;
        base.user_name = info.user->name;
        base.user_avatar = info.user->avatar;
    }
    return tenant_record_from_tokens(tokens, client_id, nullptr, base, now_unix_millis());
}

// The authorization surface's callback URL, or the abort winning the race.
asio::awaitable<CloudResult<std::string>> wait_for_callback(CloudSession session, std::string url, double value,
                                                            std::shared_ptr<AbortSignal> abort) {
    auto surface = session.adapter->open_authorization_surface(std::move(url), std::string(kAuthCallbackUrl), value);
    if (!abort) co_return co_await std::move(surface);
    if (abort->fired()) co_return std::unexpected(login_aborted_error());
    std::optional<CloudResult<std::string>> reached;
    // The surface's result lands in reached, which lives in this frame; first_of's own value only
    // tells which side finished first.
    auto waiting = orvane::ovapp::result_into(std::move(surface), reached);
    auto aborted = abort_fired(abort);
    const auto first = co_await orvane::ovapp::first_of(std::move(waiting), std::move(aborted));
    // Index 0 is the surface. Another winner is the abort, and a surface that left no result is
    // treated as aborted too.
    if (first != 0 || !reached) co_return std::unexpected(login_aborted_error());
    co_return std::move(*reached);
}

// The nonce and the PKCE verifier stay in this frame across the wait. The URL carries the nonce
// and only the challenge, the callback must bring the same nonce back, and the verifier first
// leaves in the token request.
asio::awaitable<CloudResult<StoredTenant>> interactive_sign_in(std::shared_ptr<const CloudRuntime> runtime,
                                                               CloudSession session, DiscoveryConfig discovery,
                                                               std::string endpoint, SignInCallbacks callbacks,
                                                               std::shared_ptr<AbortSignal> abort) {
    const std::string nonce = make_sign_in_nonce();
    const PkcePair pkce = make_pkce_pair();
    std::string url = build_authorization_url(endpoint, session.scope_key, nonce, pkce.challenge);
    if (auto sent = emit_sign_in_status(callbacks, "authorizing", 0); !sent) co_return std::unexpected(sent.error());
    auto reached = co_await wait_for_callback(session, std::move(url), runtime->config().authorization_surface_scale,
                                              abort);
    if (!reached) co_return std::unexpected(std::move(reached.error()));
    const CallbackParams params = parse_callback_params(*reached);
    // Checked before the callback's error or code is read, so a callback from another attempt
    // cannot decide this one's outcome. A callback without a nonce leaves the optional empty,
    // which also compares unequal.
    if (params.orvane_nonce != nonce)
        co_return std::unexpected(
            ApiError::make("E_PERMISSION_DENIED", "Authorization callback nonce did not match; discarding."));
    // Only access_denied is reported as a refusal; another error value, even an empty one, becomes
    // E_NETWORK.
    if (params.error)
        co_return std::unexpected(ApiError::make(*params.error == "access_denied" ? "E_PERMISSION_DENIED" : "E_NETWORK",
                                                 oauth_error_message({*params.error, params.error_description})));
    if (!params.code || params.code->empty())
        co_return std::unexpected(ApiError::make("E_NETWORK", "Authorization callback missing authorization code."));
    // The exchange and the stored record both use the client_id that the callback names, unlike
    // the device flow, which uses scope_key.
    if (!params.client_id || params.client_id->empty())
        co_return std::unexpected(ApiError::make("E_NETWORK", "Authorization callback missing OAuth client_id."));
    if (params.language) session.adapter->set_display_language(*params.language);
    // The wait on the surface may have been long, so the session is resolved again. The identity
    // request and the store use current, not the session the surface was opened with.
    auto current = sign_in_session_again(callbacks, session);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto token_endpoint = require_auth_endpoint(discovery.token_endpoint);
    if (!token_endpoint) co_return std::unexpected(std::move(token_endpoint.error()));
    if (auto allowed = check_sign_in_token_endpoint(*token_endpoint); !allowed) co_return std::unexpected(allowed.error());
    // The server can hash code_verifier and compare it with the challenge from the authorization
    // URL, which ties this exchange to the party that started the sign-in.
    OAuthForm form{*token_endpoint,
                   {{"grant_type", "authorization_code"},
                    {"client_id", *params.client_id},
                    {"code", *params.code},
                    {"code_verifier", pkce.verifier}},
                   std::nullopt,
                   0ms};
    auto answer = co_await post_oauth_form(std::move(form));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // OAuth reports a failed exchange with 400 and an error body. A body that does not parse is
    // given the code http_400, which is not among the refusals below and so maps to E_NETWORK.
    if (answer->status == 400) {
        auto error = parse_oauth_error(answer->body);
        if (!error)
            error = OAuthErrorResponse{fmt::format("http_{}", answer->status),
                                       std::string("Unexpected token exchange response")};
        // These codes turn down the user's grant or the client itself, so sending the same code
        // again would not help.
        const bool denied =
            error->error == "access_denied" || error->error == "invalid_grant" || error->error == "invalid_client";
        co_return std::unexpected(ApiError::make(denied ? "E_PERMISSION_DENIED" : "E_NETWORK",
                                                 oauth_error_message(*error)));
    }
    if (answer->status != 200)
        co_return std::unexpected(
            ApiError::make("E_NETWORK", fmt::format("Unexpected token exchange HTTP status {}", answer->status)));
    auto tokens = parse_token_response(answer->body, "token exchange response");
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));
    if (auto sent = emit_sign_in_status(callbacks, "syncing", 0); !sent) co_return std::unexpected(sent.error());
    auto identity = co_await fetch_sign_in_identity(*current, discovery, tokens->access_token);
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    // The lookup worked but found no tenant. This flow stops here, while device_attempt takes the
    // same answer as a reason to keep polling.
    if (!*identity)
        co_return std::unexpected(
            ApiError::make("E_NOT_FOUND", "Authorization completed but no tenant is bound to this account yet."));
    auto record = tenant_from_sign_in_tokens(*tokens, *params.client_id, **identity);
    if (!record) co_return std::unexpected(std::move(record.error()));
    co_return co_await store_signed_in_tenant(runtime, std::move(*current), std::move(discovery), std::move(*record));
}

// One attempt of the device-bound flow: polls until tokens for a bound
// tenant come, an answer ends it, or the abort does.
asio::awaitable<CloudResult<StoredTenant>> device_attempt(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudSession session, const DiscoveryConfig& discovery,
                                                          const SignInCallbacks& callbacks,
                                                          const std::shared_ptr<AbortSignal>& abort) {
    // Resolved anew in each attempt, so a retry does not go on with the session of the attempt
    // that failed.
    auto current = sign_in_session_again(callbacks, session);
    if (!current) co_return std::unexpected(std::move(current.error()));
    // The device's fingerprint serves as the device_code, and each poll of this attempt sends the
    // same value.
    auto device_code = current->adapter->device_fingerprint();
    if (!device_code) co_return std::unexpected(std::move(device_code.error()));
    // A configured interval of zero would make the loop poll without a pause, hence the 1ms floor.
    // The variable is local, so increases from slow_down last for this attempt only.
    std::chrono::nanoseconds interval = std::max<std::chrono::nanoseconds>(runtime->config().sign_in_interval, 1ms);
    auto endpoint = require_auth_endpoint(discovery.token_endpoint);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    if (auto allowed = check_sign_in_token_endpoint(*endpoint); !allowed) co_return std::unexpected(allowed.error());
    std::uint64_t polls = 0;
    // A false result from the sleep is read as the abort having ended it.
    const auto wait = [&](std::chrono::nanoseconds delay) { return runtime->clock().sleep(delay, abort); };
    for (;;) {
        if (auto checked = check_login_abort(abort); !checked) co_return std::unexpected(checked.error());
        // Saturates rather than wrapping, so the reported count does not fall back to 0, the value
        // the other phases use.
        if (polls < std::numeric_limits<std::uint64_t>::max()) ++polls;
        if (auto sent = emit_sign_in_status(callbacks, "polling", polls); !sent) co_return std::unexpected(sent.error());
        OAuthForm form{*endpoint,
                       {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                        {"client_id", current->scope_key},
                        {"device_code", *device_code}},
                       std::nullopt,
                       0ms};
        auto answer = co_await post_oauth_form(std::move(form));
        // A failed request ends the attempt instead of being polled over; whether another attempt
        // follows is up to the retry in device_sign_in.
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (answer->status == 200) {
            auto tokens = parse_token_response(answer->body, "token polling response");
            if (!tokens) co_return std::unexpected(std::move(tokens.error()));
            if (auto sent = emit_sign_in_status(callbacks, "syncing", 0); !sent) co_return std::unexpected(sent.error());
            auto identity = co_await fetch_sign_in_identity(*current, discovery, tokens->access_token);
            if (!identity) co_return std::unexpected(std::move(identity.error()));
            // Tokens came but no tenant is bound yet. They are dropped, and after the interval the
            // loop asks for tokens again, so a tenant bound in the meantime can still complete the
            // sign-in.
            if (!*identity) {
                if (!co_await wait(interval)) co_return std::unexpected(login_aborted_error());
                continue;
            }
            auto record = tenant_from_sign_in_tokens(*tokens, current->scope_key, **identity);
            if (!record) co_return std::unexpected(std::move(record.error()));
            co_return co_await store_signed_in_tenant(runtime, *current, discovery, std::move(*record));
        }
        // Besides 200, only 400 is read further, since that is how OAuth says that a device
        // authorization is still pending.
        if (answer->status != 400)
            co_return std::unexpected(
                ApiError::make("E_NETWORK", fmt::format("Unexpected token polling HTTP status {}", answer->status)));
        auto error = parse_oauth_error(answer->body);
        if (!error)
            error = OAuthErrorResponse{fmt::format("http_{}", answer->status),
                                       std::string("Unexpected orvane auth polling response")};
        if (error->error == "slow_down") {
            // Polling goes on with 5s added, already for the wait below: 5s becomes 10s, then 15s.
            // Comparing with the maximum less 5s before adding avoids a signed overflow and pins
            // the interval at the maximum.
            interval = interval > std::chrono::nanoseconds::max() - 5s ? std::chrono::nanoseconds::max() : interval + 5s;
        } else if (error->error != "authorization_pending") {
            // authorization_pending skips this branch and goes to the wait with the interval
            // unchanged; a code that is neither that nor slow_down ends the attempt.
            const bool denied = error->error == "expired_token" || error->error == "access_denied";
            co_return std::unexpected(ApiError::make(denied ? "E_PERMISSION_DENIED" : "E_NETWORK",
                                                     oauth_error_message(*error)));
        }
        if (!co_await wait(interval)) co_return std::unexpected(login_aborted_error());
    }
}

asio::awaitable<CloudResult<StoredTenant>> device_sign_in(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudSession session, DiscoveryConfig discovery,
                                                          SignInCallbacks callbacks,
                                                          std::shared_ptr<AbortSignal> abort) {
    const bool persistent = co_await retry_persistent_off_runtime(runtime, session);
    // The call above suspended, so the abort may have fired since sign-in began.
    if (auto checked = check_login_abort(abort); !checked) co_return std::unexpected(checked.error());
    // The retried function returns CloudResult<void>, so the tenant leaves it through this
    // variable. attempt sets it before reporting success, which the dereference at the end relies
    // on. The lambda captures this frame by reference and must not outlive it.
    std::optional<StoredTenant> signed_in;
    std::function<asio::awaitable<CloudResult<void>>()> attempt = [&]() -> asio::awaitable<CloudResult<void>> {
        auto done = co_await device_attempt(runtime, session, discovery, callbacks, abort);
        if (!done) co_return std::unexpected(std::move(done.error()));
        signed_in = std::move(*done);
        co_return CloudResult<void>{};
    };
    auto done = co_await retry_network_failures(runtime, persistent, abort, std::nullopt, std::move(attempt),
                                                callbacks.on_retry);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::move(*signed_in);
}

// Finishes a switch an earlier operation left pending.
asio::awaitable<CloudResult<void>> complete_identity_switch(std::shared_ptr<const CloudRuntime> runtime,
                                                            CloudSession session) {
    // With no switch pending this returns without loading anything. Otherwise the state is loaded
    // under its lock and applied without an edit, which lets apply_auth_change carry the switch to
    // its end.
    if (!tenant_scope_is_switching(*runtime)) co_return CloudResult<void>{};
    auto locked = co_await load_auth_state_locked(runtime, session);
    if (!locked) co_return std::unexpected(std::move(locked.error()));
    co_return co_await apply_auth_change(runtime, std::move(session), std::move(*locked));
}

}  // namespace

// Joins the 16 bytes of two version 4 UUIDs into 32. The format fixes six bits of each, leaving
// 122 random ones, so the nonce has 244.
std::string make_sign_in_nonce() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 2; ++i) {
        auto uuid = orvane::base::parse_uuid(orvane::base::uuid_v4());
        if (uuid) bytes.insert(bytes.end(), uuid->begin(), uuid->end());
    }
    return sign_in_base64url(bytes);
}

// S256 hashes the verifier's characters as they are sent, not the random bytes behind them,
// because that text is what the server gets to hash.
std::string pkce_challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // The buffer fits OpenSSL's largest digest, while SHA-256 fills 32 bytes; length keeps the
    // zero tail out of the challenge.
    return sign_in_base64url(std::span<const std::uint8_t>(digest.data(), length));
}

PkcePair make_pkce_pair() {
    // 32 bytes encode to 43 characters before any padding, the shortest verifier PKCE allows, so a
    // smaller array could get the exchange refused.
    std::array<std::uint8_t, 32> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("the random source failed");  // as uuid_v4: fatal
    PkcePair pair;
    pair.verifier = sign_in_base64url(random);
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

std::string build_authorization_url(std::string_view endpoint, std::string_view scope_key, std::string_view nonce,
                                    std::string_view code_challenge) {
    const std::vector<std::pair<std::string, std::string>> query = {
        {"orvane_id", std::string(scope_key)},
        {"orvane_redirect_url", std::string(kAuthCallbackUrl)},
        {"orvane_nonce", std::string(nonce)},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"},
    };
    std::string url(endpoint);
    // An endpoint that already has a query, say one ending in ?x=1, is extended with an ampersand.
    // A second question mark would become part of the value of x.
    url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
    url += encode_form(query);
    return url;
}

// Unknown names are skipped and a repeated name keeps its last value. A URL without a question
// mark gives params with nothing set, which the nonce check in interactive_sign_in rejects.
CallbackParams parse_callback_params(std::string_view url) {
    CallbackParams params;
    const auto question = url.find('?');
    if (question == std::string_view::npos) return params;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // For the last piece amp is npos, so substr above took the whole rest; emptying query here
        // ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // A name without an equals sign is present with an empty value: "code&error=x" sets code
        // to "" and error to "x". Names are compared undecoded; only values are decoded.
        const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::optional<std::string>* slot = nullptr;
        if (name == "code") slot = &params.code;
        else if (name == "client_id") slot = &params.client_id;
        else if (name == "orvane_nonce") slot = &params.orvane_nonce;
        else if (name == "error") slot = &params.error;
        else if (name == "error_description") slot = &params.error_description;
        else if (name == "language") slot = &params.language;
        if (slot) *slot = decode_callback_value(raw);
    }
    // An empty language counts as absent, so interactive_sign_in leaves the display language
    // alone. The other fields keep their empty values.
    if (params.language && params.language->empty()) params.language.reset();
    return params;
}

// Keeps "no tenant yet" apart from failure: NotFound is a success holding an empty optional, so
// callers test the result first and then the optional inside it. Unauthorized becomes an error
// built from the answer's body and status 401.
asio::awaitable<CloudResult<std::optional<IdInfoResponse>>> fetch_sign_in_identity(CloudSession session,
                                                                                   DiscoveryConfig discovery,
                                                                                   std::string access_token) {
    auto outcome = co_await fetch_idinfo(std::move(session), std::move(discovery), std::move(access_token));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    switch (outcome->kind) {
        case IdInfoOutcome::Kind::Identity: co_return std::optional<IdInfoResponse>(std::move(outcome->identity));
        case IdInfoOutcome::Kind::NotFound: co_return std::optional<IdInfoResponse>();
        case IdInfoOutcome::Kind::Unauthorized: break;
    }
    co_return std::unexpected(idinfo_error_from_response(401, outcome->body));
}

asio::awaitable<CloudResult<StoredTenant>> store_signed_in_tenant(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, DiscoveryConfig discovery,
                                                                  StoredTenant record) {
    // This read only tells whether an identity is active. The state that gets edited is loaded
    // afresh under the lock below, so this older copy does not overwrite changes made in between.
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    // The identity being replaced is cleared before the new record is written; if that fails, the
    // new one has not been stored.
    if (data->active_tenant_id)
        if (auto begun = clear_active_tenant(*runtime, session); !begun) co_return std::unexpected(begun.error());
    auto edit = co_await load_auth_state_locked(runtime, session);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    upsert_tenant(edit->data, record);
    set_active_tenant(edit->data, record.id);
    // The two edits above touch only the loaded copy; this call commits them. The display data and
    // the tenant mark follow it, so they do not describe an identity whose commit failed.
    auto committed = co_await apply_auth_change(runtime, session, std::move(*edit));
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    persist_identity_display(*runtime, session, record.id, identity_display_of(record));
    mark_tenant(*runtime, session, record.id);
    co_await store_discovery_off_runtime(runtime, session, std::move(discovery));
    co_return record;
}

asio::awaitable<CloudResult<StoredTenant>> sign_in(std::shared_ptr<const CloudRuntime> runtime, CloudSession session,
                                                   DiscoveryConfig discovery, SignInCallbacks callbacks,
                                                   std::shared_ptr<AbortSignal> abort) {
    // An absent or blank authorization endpoint selects the device flow.
    if (auto endpoint = non_blank_text(discovery.authorization_endpoint))
        co_return co_await interactive_sign_in(std::move(runtime), std::move(session), std::move(discovery),
                                               std::move(*endpoint), std::move(callbacks), std::move(abort));
    co_return co_await device_sign_in(std::move(runtime), std::move(session), std::move(discovery),
                                      std::move(callbacks), std::move(abort));
}

asio::awaitable<CloudResult<StoredTenant>> run_login(std::shared_ptr<const CloudRuntime> runtime,
                                                     SignInCallbacks callbacks, std::shared_ptr<AbortSignal> abort) {
    if (auto checked = check_login_abort(abort); !checked) co_return std::unexpected(checked.error());
    // held lives until this coroutine ends, so the lock also covers the user's time on the surface
    // and the device polling. Another login waits for all of it.
    auto held = co_await identity_lock(*runtime).acquire();
    if (!held.owns()) co_return std::unexpected(host_stopping_error());
    // The wait for the lock may have been long, so the abort is checked again before any work
    // starts.
    if (auto checked = check_login_abort(abort); !checked) co_return std::unexpected(checked.error());
    if (!callbacks.resolve_session)
        co_return std::unexpected(ApiError::make("E_INTERNAL", "Cloud host adapter is not installed for this JS context."));
    auto session = callbacks.resolve_session();
    if (!session) co_return std::unexpected(std::move(session.error()));
    // Done before the store is read, so that the active identity looked at below is the one the
    // finished switch leaves.
    if (auto completed = co_await complete_identity_switch(runtime, *session); !completed)
        co_return std::unexpected(completed.error());
    if (auto sent = emit_sign_in_status(callbacks, "started", 0); !sent) co_return std::unexpected(sent.error());
    auto data = co_await load_store_off_runtime(runtime, *session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    std::optional<StoredTenant> tenant;
    if (active_tenant(*data)) {
        SessionCheckHooks hooks;
        hooks.abort = abort;
        hooks.on_retry = callbacks.on_retry;
        // Copies status because the hooks move into the check while callbacks is still needed
        // afterwards. The hook returns nothing, so a result from status does not end the check.
        hooks.on_syncing = [status = callbacks.status] {
            if (status) (void)status("syncing", 0);
        };
        auto subscription = tenant_scope_subscribe(runtime);
        // A coroutine lambda reaches its captures through the closure object, so this one captures
        // nothing and takes what it needs as parameters. out refers to tenant, which outlives the
        // check because it is awaited here.
        auto check = [](std::shared_ptr<const CloudRuntime> runtime, CloudSession session, SessionCheckHooks hooks,
                        std::optional<StoredTenant>& out) -> asio::awaitable<CloudResult<void>> {
            auto checked = co_await ensure_session(std::move(runtime), std::move(session), std::nullopt, kInvokeBudget,
                                                   std::move(hooks));
            if (!checked) co_return std::unexpected(std::move(checked.error()));
            out = std::move(*checked);
            co_return CloudResult<void>{};
        };
        auto checked = co_await run_in_tenant_scope(subscription, check(runtime, *session, std::move(hooks), tenant));
        if (!checked) {
            // data dates from before the check, so the store is read again. If an identity is
            // still active, the check's own error is returned instead of starting a new sign-in
            // over it.
            auto again = co_await load_store_off_runtime(runtime, *session);
            if (!again) co_return std::unexpected(std::move(again.error()));
            if (active_tenant(*again)) co_return std::unexpected(std::move(checked.error()));
            tenant.reset();  // the check removed the identity: sign in afresh
        }
    }
    if (!tenant) {
        auto discovery = co_await resolve_discovery(runtime, *session, abort, std::nullopt, callbacks.on_retry);
        if (!discovery) co_return std::unexpected(std::move(discovery.error()));
        auto signed_in = co_await sign_in(runtime, *session, std::move(*discovery), callbacks, abort);
        if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
        tenant = std::move(*signed_in);
    }
    // By now the identity is in place; an error from this callback fails run_login but does not
    // undo the stored sign-in.
    if (auto sent = emit_sign_in_status(callbacks, "completed", 0); !sent) co_return std::unexpected(sent.error());
    co_return std::move(*tenant);
}

}  // namespace ostrel::cloud
