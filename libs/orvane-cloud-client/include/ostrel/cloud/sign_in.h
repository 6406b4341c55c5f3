#pragma once
// Signing a user in: the interactive flow (the service's authorization page
// in a URL-callback surface, a nonce and a PKCE verifier tying the callback
// to this sign-in, the code exchanged at the token endpoint) and the
// device-bound flow (the device fingerprint as device code, the token
// endpoint polled until it grants tokens for a tenant bound to the device);
// then storing the new identity as the active one; and the login that checks
// the active identity or signs one in.
//
// Codes and tokens go only to https, loopback http or any endpoint in a
// development run, and no redirect is followed with them.
//
// Threads: everything runs on the caller's executor (the script context's
// loop); the identity lock is the caller's to hold around sign_in.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {

inline constexpr std::string_view kAuthCallbackUrl = "orvane-auth://callback";

// Where sign-in status goes (null: nowhere); an error it returns ends the
// step that sent the event.
using AuthStatusSink = std::function<CloudResult<void>(std::string_view phase, std::uint64_t attempt)>;

struct SignInCallbacks {
    AuthStatusSink status;
    // Told the count before each retry's wait; its outcome is ignored.
    std::function<void(std::uint64_t)> on_retry;
    // The caller's session resolved again (null: the session given stays).
    std::function<CloudResult<CloudSession>()> resolve_session;
};

// 43 base64url characters of two random version-4 UUIDs.
std::string make_sign_in_nonce();

// The PKCE pair: a 43-character random verifier and its S256 challenge.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
PkcePair make_pkce_pair();
std::string pkce_challenge(std::string_view verifier);

// The endpoint, "&" (it has a "?") or "?", then orvane_id, orvane_redirect_url,
// orvane_nonce, code_challenge and code_challenge_method, percent-encoded.
std::string build_authorization_url(std::string_view endpoint, std::string_view scope_key, std::string_view nonce,
                                    std::string_view code_challenge);

// The callback's query members the sign-in reads; "+" is a space, then
// percent-decoding, unless that gives no UTF-8 (then the value as written);
// the last of a repeated name wins; an empty language counts as absent.
struct CallbackParams {
    std::optional<std::string> code;
    std::optional<std::string> client_id;
    std::optional<std::string> orvane_nonce;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> language;
};
CallbackParams parse_callback_params(std::string_view url);

// Who the new token belongs to: the identity, none when the service binds no
// tenant to it yet (404), else the error (a 401 read as the identity
// request's error).
asio::awaitable<CloudResult<std::optional<IdInfoResponse>>> fetch_sign_in_identity(CloudSession session,
                                                                                   DiscoveryConfig discovery,
                                                                                   std::string access_token);

// Saves `record` as the active identity of the scope (a switch begun first
// when an identity was active), then the display cache, the sync mark and the
// sign-in mode (best effort).
asio::awaitable<CloudResult<StoredTenant>> store_signed_in_tenant(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, DiscoveryConfig discovery,
                                                                  StoredTenant record);

// The interactive flow when the discovery has an authorization endpoint,
// else the device-bound flow; the new identity stored and active.
asio::awaitable<CloudResult<StoredTenant>> sign_in(std::shared_ptr<const CloudRuntime> runtime, CloudSession session,
                                                   DiscoveryConfig discovery, SignInCallbacks callbacks,
                                                   std::shared_ptr<AbortSignal> abort);

// The login: abort check, the identity lock, abort check, the session, a
// pending switch completed, "started", then the active identity's session
// check (its "syncing" and "retrying" events) or, without an active identity
// (or when the check removed it), the discovery and sign_in; "completed".
// The identity lock is held to the end.
asio::awaitable<CloudResult<StoredTenant>> run_login(std::shared_ptr<const CloudRuntime> runtime,
                                                     SignInCallbacks callbacks, std::shared_ptr<AbortSignal> abort);

}  // namespace ostrel::cloud
