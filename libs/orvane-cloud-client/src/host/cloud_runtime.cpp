#include "ostrel/cloud/cloud_runtime.h"

#include <utility>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "client/registered_client.h"
#include "client/runtime_state.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {
namespace {

class SteadyCloudClock final : public CloudClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

    asio::awaitable<bool> sleep(std::chrono::nanoseconds delay, std::shared_ptr<AbortSignal> abort) override {
        if (abort && abort->fired()) co_return false;
        auto executor = co_await asio::this_coro::executor;
        auto timer = std::make_shared<asio::steady_timer>(executor, delay);
        std::uint64_t hook = 0;
        if (abort)
            hook = abort->add_hook([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
        std::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (abort) abort->remove_hook(hook);
        co_return !(abort && abort->fired());
    }
};

// While no switch has happened since it was taken, its tenant stays active.
class WatchedTenantScope final : public TenantScope {
public:
    WatchedTenantScope(std::shared_ptr<const CloudRuntime> runtime, TenantWatchSnapshot taken)
        : runtime_(std::move(runtime)), taken_(std::move(taken)) {}
    bool is_current() const override {
        const auto now = tenant_watch(*runtime_);
        return !now.value.switching && now.version == taken_.version;
    }

private:
    std::shared_ptr<const CloudRuntime> runtime_;
    TenantWatchSnapshot taken_;
};

}  // namespace

void AbortSignal::fire() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (fired_.exchange(true)) return;
        hooks.swap(hooks_);
    }
    for (auto& [id, hook] : hooks) hook();
}

std::uint64_t AbortSignal::add_hook(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!fired_.load()) {
            hooks_.emplace_back(next_id_, std::move(hook));
            return next_id_++;
        }
    }
    hook();
    return 0;
}

void AbortSignal::remove_hook(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [id](const auto& entry) { return entry.first == id; });
}

// Holds no state: each holder may have its own.
std::shared_ptr<CloudClock> steady_cloud_clock() { return std::make_shared<SteadyCloudClock>(); }

std::string to_string(const CloudIdentityError& error) {
    switch (error.state) {
        case CloudIdentityState::NotInitialized: return "Cloud is not initialized.";
        case CloudIdentityState::Unavailable: return fmt::format("Cloud identity is unavailable: {}", error.detail);
        case CloudIdentityState::SignedOut: return "No identity is signed in.";
        case CloudIdentityState::Switching: return "Cloud identity is switching.";
    }
    return "Cloud is not initialized.";
}

std::expected<FunctionsBinding, CloudClientError> make_functions_binding(const std::optional<std::string>& orvane_id,
                                                                         std::string_view target) {
    const std::string_view trimmed = orvane::base::trim_white_space(target);
    if (trimmed.empty())
        return std::unexpected(CloudClientError{CloudClientError::Kind::EmptyTarget, "Quennet ovappId cannot be empty."});
    if (!orvane_id || orvane::base::trim_white_space(*orvane_id).empty())
        return std::unexpected(CloudClientError{CloudClientError::Kind::NotConfigured,
                                                "orvaneId is not configured for the current host app"});
    return FunctionsBinding{*orvane_id, std::string(trimmed)};
}

CloudRuntime::CloudRuntime(CloudRuntimeConfig config, std::shared_ptr<CloudClock> clock)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : steady_cloud_clock()),
      state_(std::make_unique<RuntimeState>()) {}

CloudRuntime::~CloudRuntime() = default;

std::expected<std::shared_ptr<const TenantScope>, CloudIdentityError> CloudRuntime::active_tenant_scope(
    const FunctionsBinding& binding) const {
    // Before the host publishes its platform there is no store to sign in to.
    if (!orvane::ovapp::current_platform())
        return std::unexpected(CloudIdentityError{CloudIdentityState::SignedOut, {}});
    auto self = weak_from_this().lock();
    if (!self)
        return std::unexpected(CloudIdentityError{CloudIdentityState::Unavailable, "the cloud runtime is not shared"});
    auto context = build_host_cloud_session(binding.orvane_id);
    if (!context) return std::unexpected(CloudIdentityError{CloudIdentityState::Unavailable, context.error().message});
    // Taken before the load: a switch that lands meanwhile makes the scope stale.
    const auto taken = tenant_watch(*this);
    if (taken.value.switching) return std::unexpected(CloudIdentityError{CloudIdentityState::Switching, {}});
    auto data = auth_store_with_lock(*this, *context);
    if (!data) return std::unexpected(CloudIdentityError{CloudIdentityState::Unavailable, data.error().message});
    if (!active_tenant(*data)) return std::unexpected(CloudIdentityError{CloudIdentityState::SignedOut, {}});
    return std::make_shared<const WatchedTenantScope>(std::move(self), taken);
}

bool CloudRuntime::stop_work(std::chrono::milliseconds grace) const {
    {
        std::lock_guard lock(state_->work_mutex);
        state_->work_stopped = true;
    }
    state_->work_stop->fire();
    std::unique_lock lock(state_->work_mutex);
    return state_->work_ended.wait_for(lock, grace, [this] { return state_->work_running == 0; });
}

WorkTicket WorkTicket::begin(std::shared_ptr<const CloudRuntime> runtime) {
    WorkTicket ticket;
    if (!runtime) return ticket;
    auto& state = runtime->state();
    std::lock_guard lock(state.work_mutex);
    if (state.work_stopped) return ticket;
    ++state.work_running;
    ticket.runtime_ = std::move(runtime);
    return ticket;
}

WorkTicket::~WorkTicket() {
    if (!runtime_) return;
    auto& state = runtime_->state();
    {
        std::lock_guard lock(state.work_mutex);
        --state.work_running;
    }
    state.work_ended.notify_all();
}

ApiError host_stopping_error() { return ApiError::make("E_ABORT", "the host is stopping"); }

bool stop_installed_cloud_runtime(std::chrono::milliseconds grace) {
    auto runtime = installed_cloud_runtime();
    return !runtime || runtime->stop_work(grace);
}

bool install_cloud_runtime(std::shared_ptr<const CloudRuntime> runtime) {
    auto client = registered_cloud_client();
    return client && client->install_runtime(std::move(runtime));
}

std::shared_ptr<const CloudRuntime> installed_cloud_runtime() {
    auto client = registered_cloud_client();
    return client ? client->runtime() : nullptr;
}

}  // namespace ostrel::cloud
