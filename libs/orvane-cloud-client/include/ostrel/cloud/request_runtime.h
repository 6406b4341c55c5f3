#pragma once
// The request runtime: discovery with its back-off, the repair of a request
// answered 401 (under the runtime's session lock: reuse a token refreshed
// meanwhile, else refresh once and save), the 30-second memo of refreshed
// tokens the service rejected again, the session errors, dropping a tenant's
// session, and the tenant switch with its admission barrier.
//
// Locks, in the order they may be taken: identity lock, session lock (both
// asynchronous, FIFO), the auth store lock, the request identity's lock.
//
// Threads: the asynchronous operations run on the caller's executor; the
// secure store is reached on the blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/delegate_manifest.h"
#include "ostrel/cloud/discovery.h"

namespace orvane::messaging {
class AsyncLock;
}

namespace ostrel::cloud {

// The budget of one cloud call: when a deadline is set, discovery retries
// stop once waiting would pass it.
struct CloudCallContext {
    std::optional<std::chrono::milliseconds> deadline;
    std::chrono::steady_clock::time_point started;
};

// E_TIMEOUT "The call's deadline passed before its request could be sent.",
// data {"retryable":true,"outcome":"notRun"}.
ApiError call_deadline_error();

// Cached, else fetched; E_NETWORK failures retried after 5, 10, 20, then 30 s
// while retries are persistent. `abort` (sign-in only) fails with E_ABORT
// "login aborted"; `call` with a deadline stops with call_deadline_error();
// `on_retry` is told the count before each wait.
asio::awaitable<CloudResult<DiscoveryConfig>> resolve_discovery(std::shared_ptr<const CloudRuntime> runtime,
                                                                CloudAppContext context,
                                                                std::shared_ptr<AbortSignal> abort = nullptr,
                                                                std::optional<CloudCallContext> call = std::nullopt,
                                                                std::function<void(std::uint64_t)> on_retry = {});

ApiError login_aborted_error();
// login_aborted_error() once `abort` is set; none or a clear one passes.
CloudResult<void> check_login_abort(const std::shared_ptr<AbortSignal>& abort);
// Completes once `abort` fires (an event, not a time); a cancelled wait ends too.
asio::awaitable<void> abort_fired(std::shared_ptr<AbortSignal> abort);

// The network retry policy: `attempt` again after 5, 10, 20, then every 30 s
// while `persistent` and it fails with E_NETWORK (`on_retry` told the count
// before each wait); any other failure is logged and returned. `abort` ends a
// wait with login_aborted_error(); `call` with a deadline stops with
// call_deadline_error() rather than wait past it.
asio::awaitable<CloudResult<void>> retry_network_failures(std::shared_ptr<const CloudRuntime> runtime,
                                                          bool persistent, std::shared_ptr<AbortSignal> abort,
                                                          std::optional<CloudCallContext> call,
                                                          std::function<asio::awaitable<CloudResult<void>>()> attempt,
                                                          std::function<void(std::uint64_t)> on_retry = {});

// The record to resend with after a 401 carried `used`, or why there is none.
asio::awaitable<CloudResult<StoredTenant>> refresh_after_unauthorized(std::shared_ptr<const CloudRuntime> runtime,
                                                                      CloudAppContext context, StoredTenant used);

bool is_refresh_rejected(const CloudRuntime& runtime, std::string_view scope, const StoredTenant& tenant);
void record_rejected_refresh(const CloudRuntime& runtime, std::string_view scope, const StoredTenant& tenant);
void forget_rejected_refresh(const CloudRuntime& runtime, std::string_view scope, std::string_view tenant_id);
// Logs a short clean detail of the body; E_PERMISSION_DENIED "Cloud service
// could not verify the refreshed session. Try again later.".
ApiError refreshed_token_rejected_error(std::string_view label, std::string_view body);
ApiError session_required_error();
ApiError session_expired_error(std::string_view reason);

// Removes the tenant from the store; an active tenant starts the switch
// (clear_active_tenant now, expired_identity_shutdown in the background).
asio::awaitable<CloudResult<void>> drop_tenant_session(std::shared_ptr<const CloudRuntime> runtime,
                                                       CloudAppContext context, std::string tenant_id);
// Marks the tenant scope switching (one version step when it was not) and
// begins the mini-app shutdown.
CloudResult<void> clear_active_tenant(const CloudRuntime& runtime, const CloudAppContext& context);
void forget_tenant_marker(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id);
void mark_tenant(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id);
bool tenant_marked(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id);

CloudResult<std::string> require_functions_endpoint(const DiscoveryConfig& discovery);
std::string functions_scope_text(std::string_view first, std::string_view second);

// The tenant watch: every switch that begins bumps `generation`; every
// publication (a switch beginning, a switch settling) bumps the version and
// wakes every waiting subscription.
struct TenantWatchValue {
    bool switching = false;
    std::uint64_t generation = 0;
    std::optional<std::string> tenant_key;  // digest of the active tenant
    friend bool operator==(const TenantWatchValue&, const TenantWatchValue&) = default;
};
struct TenantWatchSnapshot {
    TenantWatchValue value;
    std::uint64_t version = 0;
    friend bool operator==(const TenantWatchSnapshot&, const TenantWatchSnapshot&) = default;
};
TenantWatchSnapshot tenant_watch(const CloudRuntime& runtime);
bool tenant_scope_is_switching(const CloudRuntime& runtime);
// Switching off, the active tenant's key set, always one version step.
void settle_tenant_scope(const CloudRuntime& runtime, std::optional<std::string> tenant_key);

// What an operation holds to notice that the active tenant changed under it.
struct TenantScopeSubscription {
    std::shared_ptr<const CloudRuntime> runtime;
    TenantWatchValue value;     // when it was taken
    std::uint64_t seen_version = 0;
};
TenantScopeSubscription tenant_scope_subscribe(std::shared_ptr<const CloudRuntime> runtime);
// Only publications after this count as changes.
void mark_seen(TenantScopeSubscription& subscription);
// Not switching then or now, and no switch begun since.
bool is_tenant_scope_current(const TenantScopeSubscription& subscription);
// E_ABORT "Cloud tenant changed; discard the previous operation.".
ApiError tenant_changed_error();
CloudResult<void> check_tenant_scope_current(const TenantScopeSubscription& subscription);
// Completes at the next publication after the last seen one (at once when one
// came meanwhile) and marks it seen.
asio::awaitable<void> tenant_scope_changed(TenantScopeSubscription& subscription);
// Runs `operation` unless the scope changed first; a publication while it
// runs drops it, and a change noticed after it succeeded drops its result;
// both fail with tenant_changed_error(). Its own failure passes unchanged.
asio::awaitable<CloudResult<void>> run_in_tenant_scope(TenantScopeSubscription& subscription,
                                                       asio::awaitable<CloudResult<void>> operation);

// The session lock held with the data loaded under it.
struct LockedAuthState {
    AuthStoreData data;
    std::optional<std::string> previous_active_tenant_id;
    std::shared_ptr<void> session_guard;  // releases the session lock when dropped
};
asio::awaitable<CloudResult<LockedAuthState>> load_auth_state_locked(std::shared_ptr<const CloudRuntime> runtime,
                                                                     CloudAppContext context);
// Saves `state.data`; when the active tenant changes (or a switch is pending)
// first clears the tenant, shuts the mini-apps down, releases the session
// lock and empties the functions manifest cache, then settles and reopens
// admission. Always releases the session lock.
asio::awaitable<CloudResult<void>> apply_auth_change(std::shared_ptr<const CloudRuntime> runtime,
                                                     CloudAppContext context, LockedAuthState state);
// Completes the switch an expired identity left pending, unless the watch
// changed since `captured`. Failures are logged only.
asio::awaitable<void> expired_identity_shutdown(std::shared_ptr<const CloudRuntime> runtime, CloudAppContext context,
                                                TenantWatchSnapshot captured);

// The functions manifest cache, emptied by every switch. One entry: the last
// manifest fetched, for one session and target.
struct ManifestCacheEntry {
    std::string session_key;
    std::string target_app_id;
    DelegateManifest manifest;
    std::optional<std::string> entity_tag;
};
std::optional<ManifestCacheEntry> cached_functions_manifest(const CloudRuntime& runtime);
void store_functions_manifest(const CloudRuntime& runtime, ManifestCacheEntry entry);

// The runtime's asynchronous locks, for the identity and sign-in operations.
orvane::messaging::AsyncLock& identity_lock(const CloudRuntime& runtime);
orvane::messaging::AsyncLock& session_lock(const CloudRuntime& runtime);

}  // namespace ostrel::cloud
