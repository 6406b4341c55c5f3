#include "ostrel/cloud/request_runtime.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "client/cloud_http.h"
#include "client/runtime_state.h"
#include "client/service_text.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/oauth.h"

namespace ostrel::cloud {

namespace {

constexpr std::string_view kScopeTarget = "orvane_cloud_client::runtime::tenant_scope";
constexpr std::string_view kNoSession = R"({"code":"NO_SESSION"})";
constexpr auto kMemoLifetime = std::chrono::seconds(30);

std::string memo_key(std::string_view tenant_id, std::string_view scope) {
    std::string key(tenant_id);
    key.push_back('\0');
    key.append(scope);
    return key;
}

std::string marker_key(const CloudAppContext& context, std::string_view tenant_id) {
    std::string key = context.scope_key;
    key.push_back('\0');
    key.append(tenant_id);
    return key;
}

std::chrono::seconds back_off(std::uint32_t attempt) {
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt - 1, 3);
    return std::min(std::chrono::seconds(5 * (1 << exponent)), std::chrono::seconds(30));
}

// Wakes every subscription waiting for a change; called after a publication,
// outside the watch's lock.
void wake_watchers(std::vector<orvane::messaging::OneshotSender<bool>> waiters) {
    for (auto& waiter : waiters) (void)waiter.send(true);
}

// Puts the watch into the switching state; true when it was not.
bool begin_switching(const CloudRuntime& runtime) {
    auto& state = runtime.state();
    std::vector<orvane::messaging::OneshotSender<bool>> waiters;
    {
        std::lock_guard lock(state.watch_mutex);
        if (state.watch.value.switching) return false;
        state.watch.value.switching = true;
        ++state.watch.value.generation;
        ++state.watch.version;
        waiters.swap(state.watch_waiters);
    }
    wake_watchers(std::move(waiters));
    return true;
}

}  // namespace

// The closures and fallbacks are named before the co_await: g++ 12 destroys
// such temporaries of a co_await expression twice.
asio::awaitable<CloudResult<AuthStoreData>> load_store_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                                   CloudAppContext context) {
    auto job = [runtime, context] { return auth_store_with_lock(*runtime, context); };
    CloudResult<AuthStoreData> dropped = std::unexpected(pool_stopping());
    co_return co_await off_runtime(std::move(job), std::move(dropped));
}

asio::awaitable<CloudResult<void>> save_store_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudAppContext context, AuthStoreData data,
                                                          bool after_logout) {
    auto job = [runtime, context, data = std::move(data), after_logout] {
        return after_logout ? save_auth_store_after_logout(*runtime, context, data)
                            : save_auth_store(*runtime, context, data);
    };
    CloudResult<void> dropped = std::unexpected(pool_stopping());
    co_return co_await off_runtime(std::move(job), std::move(dropped));
}

asio::awaitable<bool> retry_persistent_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                   CloudAppContext context) {
    auto job = [runtime, context] { return discovery_retry_persistent(*runtime, context); };
    co_return co_await off_runtime(std::move(job), false);
}

asio::awaitable<void> store_discovery_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                  CloudAppContext context, DiscoveryConfig config) {
    auto job = [runtime, context, config = std::move(config)] {
        store_discovery(*runtime, context, config);
        return true;
    };
    (void)co_await off_runtime(std::move(job), false);
}

ApiError call_deadline_error() {
    return ApiError::with_data("E_TIMEOUT", "The call's deadline passed before its request could be sent.",
                               R"({"retryable":true,"outcome":"notRun"})");
}

ApiError login_aborted_error() { return ApiError::make("E_ABORT", "login aborted"); }

CloudResult<void> check_login_abort(const std::shared_ptr<AbortSignal>& abort) {
    if (abort && abort->fired()) return std::unexpected(login_aborted_error());
    return {};
}

asio::awaitable<void> abort_fired(std::shared_ptr<AbortSignal> abort) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    const auto hook = abort->add_hook([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
    std::error_code ec;
    while (!abort->fired() && !ec) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    abort->remove_hook(hook);
}

asio::awaitable<CloudResult<void>> retry_network_failures(std::shared_ptr<const CloudRuntime> runtime,
                                                          bool persistent, std::shared_ptr<AbortSignal> abort,
                                                          std::optional<CloudCallContext> call,
                                                          std::function<asio::awaitable<CloudResult<void>>()> attempt,
                                                          std::function<void(std::uint64_t)> on_retry) {
    std::uint32_t count = 0;
    for (;;) {
        auto done = co_await attempt();
        if (done) co_return done;
        const bool network = is_network_error(done.error());
        if (!persistent || !network) {
            orvane::log::warn(kRuntimeTarget, "[orvane-cloud] retry stop: persistent={} is_network={} err={}",
                              persistent, network, done.error().message);
            co_return done;
        }
        if (count < UINT32_MAX) ++count;
        const auto delay = back_off(count);
        // A call with a budget gives up instead of waiting past it.
        if (call && call->deadline && runtime->clock().now() + delay >= call->started + *call->deadline)
            co_return std::unexpected(call_deadline_error());
        orvane::log::warn(kRuntimeTarget, "[orvane-cloud] Network error: {}. Retrying in {}s (attempt {})...",
                          done.error().message, delay.count(), count);
        if (on_retry) on_retry(count);
        if (!co_await runtime->clock().sleep(delay, abort)) co_return std::unexpected(login_aborted_error());
    }
}

asio::awaitable<CloudResult<DiscoveryConfig>> resolve_discovery(std::shared_ptr<const CloudRuntime> runtime,
                                                                CloudAppContext context,
                                                                std::shared_ptr<AbortSignal> abort,
                                                                std::optional<CloudCallContext> call,
                                                                std::function<void(std::uint64_t)> on_retry) {
    if (auto cached = cached_discovery(*runtime, context.scope_key)) co_return std::move(*cached);
    const bool persistent = co_await retry_persistent_off_runtime(runtime, context);
    if (abort && abort->fired()) co_return std::unexpected(login_aborted_error());
    std::optional<DiscoveryConfig> found;
    std::function<asio::awaitable<CloudResult<void>>()> attempt = [&context, &found]() -> asio::awaitable<CloudResult<void>> {
        auto fetched = co_await fetch_discovery(context);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        found = std::move(*fetched);
        co_return CloudResult<void>{};
    };
    auto done = co_await retry_network_failures(runtime, persistent, abort, call, std::move(attempt), std::move(on_retry));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_await store_discovery_off_runtime(runtime, context, *found);
    co_return std::move(*found);
}

asio::awaitable<CloudResult<StoredTenant>> refresh_after_unauthorized(std::shared_ptr<const CloudRuntime> runtime,
                                                                      CloudAppContext context, StoredTenant used) {
    auto guard = co_await runtime->state().session_lock.acquire();
    if (!guard.owns()) co_return std::unexpected(host_stopping_error());
    auto data = co_await load_store_off_runtime(runtime, context);
    if (!data) co_return std::unexpected(std::move(data.error()));
    const StoredTenant* active = active_tenant(*data);
    if (!active) co_return std::unexpected(session_required_error());
    if (active->id != used.id)
        co_return std::unexpected(
            session_expired_error("active tenant changed while retrying an unauthorized request"));
    if (active->access_token != used.access_token) co_return *active;
    if (!active->refresh_token || orvane::base::is_blank(*active->refresh_token)) {
        auto dropped = co_await drop_tenant_session(runtime, context, used.id);
        if (!dropped) co_return std::unexpected(std::move(dropped.error()));
        co_return std::unexpected(
            session_expired_error("access token was rejected and no refresh token is available"));
    }
    auto discovery = co_await resolve_discovery(runtime, context);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    auto refreshed = co_await refresh_access_token(std::move(*discovery), *active);
    if (!refreshed) {
        if (!refreshed.error().invalid_grant) co_return std::unexpected(std::move(refreshed.error().error));
        auto dropped = co_await drop_tenant_session(runtime, context, used.id);
        if (!dropped) co_return std::unexpected(std::move(dropped.error()));
        co_return std::unexpected(session_expired_error(refreshed.error().error.message));
    }
    upsert_tenant(*data, *refreshed);
    data->active_tenant_id = refreshed->id;
    auto saved = co_await save_store_off_runtime(runtime, context, *data, false);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*refreshed);
}

bool is_refresh_rejected(const CloudRuntime& runtime, std::string_view scope, const StoredTenant& tenant) {
    const auto key = memo_key(tenant.id, scope);
    const auto digest = sha256(tenant.access_token);
    auto& state = runtime.state();
    std::lock_guard lock(state.memo_mutex);
    const auto found = state.memo.find(key);
    if (found == state.memo.end() || found->second.token_digest != digest) return false;
    if (runtime.clock().now() < found->second.expiry) return true;
    state.memo.erase(found);
    return false;
}

void record_rejected_refresh(const CloudRuntime& runtime, std::string_view scope, const StoredTenant& tenant) {
    const auto now = runtime.clock().now();
    auto& state = runtime.state();
    std::lock_guard lock(state.memo_mutex);
    std::erase_if(state.memo, [&](const auto& entry) { return entry.second.expiry <= now; });
    state.memo[memo_key(tenant.id, scope)] = RejectedRefresh{sha256(tenant.access_token), now + kMemoLifetime};
}

void forget_rejected_refresh(const CloudRuntime& runtime, std::string_view scope, std::string_view tenant_id) {
    auto& state = runtime.state();
    std::lock_guard lock(state.memo_mutex);
    state.memo.erase(memo_key(tenant_id, scope));
}

ApiError refreshed_token_rejected_error(std::string_view label, std::string_view body) {
    const std::string decoded = orvane::base::lossy_utf8(body.substr(0, kMaxServiceTextBytes));
    std::string detail = service_text(orvane::base::trim_white_space(decoded));
    if (detail.empty()) detail = "access token rejected";
    orvane::log::warn(kRuntimeTarget, "[orvane-cloud] {} rejected the refreshed access token: {}", label, detail);
    return ApiError::make("E_PERMISSION_DENIED",
                          "Cloud service could not verify the refreshed session. Try again later.");
}

ApiError session_required_error() {
    return ApiError::with_data("E_PERMISSION_DENIED", "Authentication required. Call ov.auth.login() first.",
                               std::string(kNoSession));
}

ApiError session_expired_error(std::string_view reason) {
    return ApiError::with_data("E_PERMISSION_DENIED",
                               fmt::format("Cloud session expired ({}). Call ov.auth.login() again.", reason),
                               std::string(kNoSession));
}

asio::awaitable<CloudResult<void>> drop_tenant_session(std::shared_ptr<const CloudRuntime> runtime,
                                                       CloudAppContext context, std::string tenant_id) {
    auto data = co_await load_store_off_runtime(runtime, context);
    if (!data) co_return std::unexpected(std::move(data.error()));
    const bool was_active = data->active_tenant_id && *data->active_tenant_id == tenant_id;
    if (was_active) {
        if (auto cleared = clear_active_tenant(*runtime, context); !cleared) co_return cleared;
        data->active_tenant_id.reset();
    }
    std::erase_if(data->tenants, [&](const StoredTenant& t) { return t.id == tenant_id; });
    auto saved = co_await save_store_off_runtime(runtime, context, *data, true);
    if (!saved) co_return saved;
    // The identity display cache joins with the identity information request.
    remove_identity_display(*runtime, context, tenant_id);
    forget_tenant_marker(*runtime, context, tenant_id);
    if (was_active) {
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, expired_identity_shutdown(runtime, context, tenant_watch(*runtime)), asio::detached);
    }
    co_return CloudResult<void>{};
}

CloudResult<void> clear_active_tenant(const CloudRuntime& runtime, const CloudAppContext& context) {
    begin_switching(runtime);
    return context.adapter->begin_ovapp_shutdown();
}

void forget_tenant_marker(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id) {
    auto& state = runtime.state();
    std::lock_guard lock(state.marker_mutex);
    state.tenant_markers.erase(marker_key(context, tenant_id));
}

void mark_tenant(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id) {
    auto& state = runtime.state();
    std::lock_guard lock(state.marker_mutex);
    state.tenant_markers.insert(marker_key(context, tenant_id));
}

bool tenant_marked(const CloudRuntime& runtime, const CloudAppContext& context, std::string_view tenant_id) {
    auto& state = runtime.state();
    std::lock_guard lock(state.marker_mutex);
    return state.tenant_markers.contains(marker_key(context, tenant_id));
}

CloudResult<std::string> require_functions_endpoint(const DiscoveryConfig& discovery) {
    auto endpoint = non_blank_quennet_endpoint(discovery);
    if (!endpoint) return std::unexpected(ApiError::make("E_NOT_FOUND", std::string(kCloudFunctionsUnavailable)));
    return std::move(*endpoint);
}

std::string functions_scope_text(std::string_view first, std::string_view second) {
    while (!second.empty() && second.back() == '/') second.remove_suffix(1);
    return fmt::format("quennet:{}:{}", first, second);
}

TenantWatchSnapshot tenant_watch(const CloudRuntime& runtime) {
    auto& state = runtime.state();
    std::lock_guard lock(state.watch_mutex);
    return state.watch;
}

bool tenant_scope_is_switching(const CloudRuntime& runtime) { return tenant_watch(runtime).value.switching; }

void settle_tenant_scope(const CloudRuntime& runtime, std::optional<std::string> tenant_key) {
    auto& state = runtime.state();
    std::vector<orvane::messaging::OneshotSender<bool>> waiters;
    {
        std::lock_guard lock(state.watch_mutex);
        state.watch.value.switching = false;
        state.watch.value.tenant_key = std::move(tenant_key);
        ++state.watch.version;
        waiters.swap(state.watch_waiters);
    }
    wake_watchers(std::move(waiters));
}

TenantScopeSubscription tenant_scope_subscribe(std::shared_ptr<const CloudRuntime> runtime) {
    const auto now = tenant_watch(*runtime);
    return TenantScopeSubscription{std::move(runtime), now.value, now.version};
}

void mark_seen(TenantScopeSubscription& subscription) {
    subscription.seen_version = tenant_watch(*subscription.runtime).version;
}

bool is_tenant_scope_current(const TenantScopeSubscription& subscription) {
    if (subscription.value.switching) return false;
    const auto now = tenant_watch(*subscription.runtime);
    // Settling another tenant keeps the generation: the key says so too.
    return !now.value.switching && now.value.generation == subscription.value.generation &&
           now.value.tenant_key == subscription.value.tenant_key;
}

ApiError tenant_changed_error() {
    return ApiError::make("E_ABORT", "Cloud tenant changed; discard the previous operation.");
}

CloudResult<void> check_tenant_scope_current(const TenantScopeSubscription& subscription) {
    if (is_tenant_scope_current(subscription)) return {};
    return std::unexpected(tenant_changed_error());
}

asio::awaitable<void> tenant_scope_changed(TenantScopeSubscription& subscription) {
    auto& state = subscription.runtime->state();
    for (;;) {
        orvane::messaging::OneshotReceiver<bool> woken;
        {
            std::lock_guard lock(state.watch_mutex);
            if (state.watch.version != subscription.seen_version) {
                subscription.seen_version = state.watch.version;
                co_return;
            }
            auto [sender, receiver] = orvane::messaging::oneshot<bool>();
            state.watch_waiters.push_back(std::move(sender));
            woken = std::move(receiver);
        }
        // A race this wait lost cancels it: it ends rather than wait again.
        auto woke = co_await orvane::messaging::async_receive(woken, asio::use_awaitable);
        if (!woke && woke.error() == orvane::messaging::RecvError::Cancelled) co_return;
    }
}

asio::awaitable<CloudResult<void>> run_in_tenant_scope(TenantScopeSubscription& subscription,
                                                       asio::awaitable<CloudResult<void>> operation) {
    mark_seen(subscription);
    if (auto current = check_tenant_scope_current(subscription); !current) co_return current;
    std::optional<CloudResult<void>> result;
    const auto winner = co_await orvane::ovapp::first_of(tenant_scope_changed(subscription),
                                                         orvane::ovapp::result_into(std::move(operation), result));
    if (winner == 0 || !result) co_return std::unexpected(tenant_changed_error());
    // Both may end in one step, in either order: the tenant is looked at first.
    if (auto current = check_tenant_scope_current(subscription); !current) co_return current;
    co_return std::move(*result);
}

asio::awaitable<CloudResult<LockedAuthState>> load_auth_state_locked(std::shared_ptr<const CloudRuntime> runtime,
                                                                     CloudAppContext context) {
    auto held = co_await runtime->state().session_lock.acquire();
    if (!held.owns()) co_return std::unexpected(host_stopping_error());
    auto guard = std::make_shared<orvane::messaging::AsyncLock::Guard>(std::move(held));
    auto data = co_await load_store_off_runtime(runtime, context);
    if (!data) co_return std::unexpected(std::move(data.error()));
    auto previous = data->active_tenant_id;
    co_return LockedAuthState{std::move(*data), std::move(previous), std::move(guard)};
}

asio::awaitable<CloudResult<void>> apply_auth_change(std::shared_ptr<const CloudRuntime> runtime,
                                                     CloudAppContext context, LockedAuthState state) {
    const auto& next = state.data.active_tenant_id;
    const bool switching = tenant_scope_is_switching(*runtime) ||
                           (state.previous_active_tenant_id && (!next || *next != *state.previous_active_tenant_id));
    auto save = [&] { return save_store_off_runtime(runtime, context, state.data, true); };
    if (!switching) {
        auto saved = co_await save();
        state.session_guard.reset();
        co_return saved;
    }
    if (auto cleared = clear_active_tenant(*runtime, context); !cleared) co_return cleared;
    if (auto down = co_await context.adapter->shutdown_ovapps(); !down) co_return down;
    state.session_guard.reset();
    {
        auto& shared = runtime->state();
        std::lock_guard lock(shared.manifest_mutex);
        shared.functions_manifest.reset();
    }
    if (auto saved = co_await save(); !saved) co_return saved;
    settle_tenant_scope(*runtime, next ? std::optional(tenant_digest(*next)) : std::nullopt);
    if (auto finished = context.adapter->end_ovapp_shutdown(); !finished) {
        (void)clear_active_tenant(*runtime, context);
        co_return finished;
    }
    co_return CloudResult<void>{};
}

asio::awaitable<void> expired_identity_shutdown(std::shared_ptr<const CloudRuntime> runtime, CloudAppContext context,
                                                TenantWatchSnapshot captured) {
    auto identity = co_await runtime->state().identity_lock.acquire();
    if (!identity.owns()) co_return;
    const auto now = tenant_watch(*runtime);
    if (now != captured) co_return;  // another change came first
    if (!now.value.switching) co_return;
    auto completed = [&]() -> asio::awaitable<CloudResult<void>> {
        if (auto cleared = clear_active_tenant(*runtime, context); !cleared) co_return cleared;
        auto locked = co_await load_auth_state_locked(runtime, context);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        co_return co_await apply_auth_change(runtime, context, std::move(*locked));
    };
    if (auto done = co_await completed(); !done)
        orvane::log::warn(kScopeTarget, "[orvane-cloud] expired identity shutdown remains blocked: {}",
                          done.error().message);
}

std::optional<ManifestCacheEntry> cached_functions_manifest(const CloudRuntime& runtime) {
    auto& state = runtime.state();
    std::lock_guard lock(state.manifest_mutex);
    return state.functions_manifest;
}

void store_functions_manifest(const CloudRuntime& runtime, ManifestCacheEntry entry) {
    auto& state = runtime.state();
    std::lock_guard lock(state.manifest_mutex);
    state.functions_manifest = std::move(entry);
}

orvane::messaging::AsyncLock& identity_lock(const CloudRuntime& runtime) { return runtime.state().identity_lock; }
orvane::messaging::AsyncLock& session_lock(const CloudRuntime& runtime) { return runtime.state().session_lock; }

}  // namespace ostrel::cloud
