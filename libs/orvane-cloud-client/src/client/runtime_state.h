#pragma once
// The members of CloudRuntime that the cloud operations share. Each has its
// own short-held lock; the two asynchronous locks are held across awaits.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/messaging/async_lock.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

struct RejectedRefresh {
    std::array<unsigned char, 32> token_digest{};
    std::chrono::steady_clock::time_point expiry;
};

struct RuntimeState {
    // Serialises every read-modify-write of the host's auth store.
    std::mutex auth_store_mutex;

    std::mutex discovery_mutex;
    std::optional<std::pair<std::string, DiscoveryConfig>> discovery;

    orvane::messaging::AsyncLock identity_lock;
    orvane::messaging::AsyncLock session_lock;

    std::mutex memo_mutex;
    std::unordered_map<std::string, RejectedRefresh> memo;

    std::mutex marker_mutex;
    std::set<std::string> tenant_markers;

    std::mutex manifest_mutex;
    std::optional<ManifestCacheEntry> functions_manifest;

    // Identity displays by scope, server and tenant (NUL-separated), the
    // cached avatars presented to each scope, and the avatar transport.
    std::mutex display_mutex;
    std::unordered_map<std::string, IdentityDisplay> displays;
    std::unordered_map<std::string, std::string> presented_avatars;
    AvatarFetch avatar_fetch;

    std::mutex watch_mutex;
    TenantWatchSnapshot watch;
    std::vector<orvane::messaging::OneshotSender<bool>> watch_waiters;

    // The scripts' operations under way, and the host's stop that ends them.
    std::mutex work_mutex;
    std::condition_variable work_ended;
    std::size_t work_running = 0;
    bool work_stopped = false;
    std::shared_ptr<AbortSignal> work_stop = std::make_shared<AbortSignal>();
};

// Held while one of the scripts' operations runs, settling included, so that
// CloudRuntime::stop_work waits for it. Taken where the operation is spawned.
class WorkTicket {
public:
    WorkTicket() = default;
    WorkTicket(WorkTicket&& other) noexcept : runtime_(std::move(other.runtime_)) {}
    WorkTicket& operator=(WorkTicket&&) = delete;
    ~WorkTicket();
    // None once the host stops.
    static WorkTicket begin(std::shared_ptr<const CloudRuntime> runtime);
    bool held() const { return runtime_ != nullptr; }

private:
    std::shared_ptr<const CloudRuntime> runtime_;
};

// "the host is stopping" (E_ABORT).
ApiError host_stopping_error();

namespace detail {
// `operation`'s result, or what it threw, kept for after the race.
template <class T>
asio::awaitable<void> result_or_thrown(asio::awaitable<CloudResult<T>> operation, std::optional<CloudResult<T>>& out,
                                       std::exception_ptr& thrown) {
    try {
        out.emplace(co_await std::move(operation));
    } catch (...) {
        thrown = std::current_exception();
    }
}
}  // namespace detail

// `operation` unless the host stopped; cut short with host_stopping_error()
// when the stop comes while it runs. What it throws before the stop comes is
// thrown on.
template <class T>
asio::awaitable<CloudResult<T>> unless_host_stops(std::shared_ptr<AbortSignal> stop,
                                                  asio::awaitable<CloudResult<T>> operation) {
    if (stop->fired()) co_return std::unexpected(host_stopping_error());
    std::optional<CloudResult<T>> out;
    std::exception_ptr thrown;
    const auto first = co_await orvane::ovapp::first_of(detail::result_or_thrown(std::move(operation), out, thrown),
                                                        abort_fired(stop));
    if (first == 0 && thrown) std::rethrow_exception(thrown);
    if (first != 0 || !out) co_return std::unexpected(host_stopping_error());
    co_return std::move(*out);
}

// SHA-256 of `bytes`.
std::array<unsigned char, 32> sha256(std::string_view bytes);

// The auth store and the sign-in mode off the async runtime, on the blocking pool.
asio::awaitable<CloudResult<AuthStoreData>> load_store_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                                   CloudAppContext context);
asio::awaitable<CloudResult<void>> save_store_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudAppContext context, AuthStoreData data,
                                                          bool after_logout);
asio::awaitable<bool> retry_persistent_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                   CloudAppContext context);
asio::awaitable<void> store_discovery_off_runtime(std::shared_ptr<const CloudRuntime> runtime,
                                                  CloudAppContext context, DiscoveryConfig config);

// The log target of the runtime's lines.
inline constexpr std::string_view kRuntimeTarget = "orvane_cloud_client::runtime";

}  // namespace ostrel::cloud
