#include "orvane/shell/runtime/open_preparation.h"

#include <mutex>
#include <utility>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/main_focus.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {
namespace {

using ovapp::OvAppError;
using Result = std::expected<void, OvAppError>;

std::mutex g_ports_mutex;
std::shared_ptr<OpenPreparationPorts> g_ports;

// The registry gate: a blocking status refuses; a time-out, a failure or no
// provider lets the app open.
asio::awaitable<Result> registry_gate(OpenPreparationPorts& ports, const std::string& app_id, bool draft) {
    if (!ports.has_registry_provider()) co_return Result{};
    ovapp::RegistryStatus status = ovapp::RegistryStatus::Unknown;
    auto cached = ports.read_registry_record(app_id);
    const auto now = ports.unix_now_seconds();
    if (cached && now >= cached->fetched_at && now - cached->fetched_at <= kRegistryStatusFreshSeconds) {
        status = ovapp::parse_app_listing_status(cached->status);
    } else {
        std::optional<ovapp::RegistryFetch> raced;
        if (!co_await ovapp::finishes_within(ovapp::result_into(ports.refresh_registry_record(app_id, draft), raced),
                                             ports.registry_timeout())) {
            log::warn(kRuntimeLogTarget, "Registry status check timed out for {}", app_id);
            co_return Result{};
        }
        auto& fetched = *raced;
        if (!fetched) {
            log::warn(kRuntimeLogTarget, "Registry status check failed for {}: {}", app_id,
                      ovapp::to_string(fetched.error()));
            co_return Result{};
        }
        if (!*fetched) co_return Result{};
        if ((*fetched)->icon_url) ports.spawn_registry_icon_caching(app_id, **fetched);
        status = (*fetched)->status;
    }
    if (status == ovapp::RegistryStatus::Maintain || status == ovapp::RegistryStatus::Suspended)
        co_return std::unexpected(registry_status_error(app_id, status));
    co_return Result{};
}

Result outcome_result(const InstallOutcome& outcome) {
    if (outcome.installed) return {};
    return std::unexpected(OvAppError::runtime(outcome.message));
}

asio::awaitable<Result> installation(OpenPreparationPorts& ports, const std::string& app_id, bool draft) {
    if (!ports.needs_install(app_id)) co_return Result{};
    auto outcome = co_await ports.ensure_installed(app_id, draft);
    if (outcome.installed) co_return Result{};
    if (!outcome.not_installed) co_return outcome_result(outcome);
    if (ports.probe_installed_ready(app_id)) co_return Result{};
    if (!ports.has_update_provider())
        co_return std::unexpected(
            OvAppError::runtime(fmt::format("ovapp '{}' is not installed; remote install unavailable", app_id)));
    const auto limit = ports.first_install_timeout();
    std::optional<FirstInstallCheck> raced;
    if (!co_await ovapp::finishes_within(ovapp::result_into(ports.first_install_update_check(app_id, draft), raced),
                                         limit))
        co_return std::unexpected(OvAppError::runtime(first_install_timeout_message(app_id, limit)));
    auto& check = *raced;
    switch (check.kind) {
        case FirstInstallCheck::Kind::NoPackage:
            co_return std::unexpected(OvAppError::runtime(
                fmt::format("ovapp '{}' package not found ({})", app_id, draft ? "draft" : "release")));
        case FirstInstallCheck::Kind::Failed:
            co_return std::unexpected(OvAppError::runtime(check.message));
        case FirstInstallCheck::Kind::Offer:
            break;
    }
    co_return outcome_result(co_await ports.install_offer(app_id, check.offer));
}

}  // namespace

std::string first_install_timeout_message(std::string_view app_id, std::chrono::milliseconds limit) {
    return fmt::format("first install update check for {} timed out after {}s", app_id,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

OvAppError registry_status_error(std::string_view app_id, ovapp::RegistryStatus status) {
    const std::string name(ovapp::registry_status_text(status));
    return OvAppError::vesk_js_host("3000", fmt::format("ovapp {} is {} and cannot be opened", app_id, name),
                                    nlohmann::json{{"bizCode", 3000}, {"code", name}, {"appId", app_id}});
}

asio::awaitable<ovapp::RegistryFetch> OpenPreparationPorts::refresh_registry_record(std::string app_id, bool draft) {
    co_return co_await ovapp::refresh_registry_record(std::move(app_id), draft);
}
asio::awaitable<void> OpenPreparationPorts::before_open(std::string) { co_return; }
asio::awaitable<InstallOutcome> OpenPreparationPorts::ensure_installed(std::string, bool) {
    co_return InstallOutcome{true, false, {}};
}
asio::awaitable<FirstInstallCheck> OpenPreparationPorts::first_install_update_check(std::string, bool) {
    co_return FirstInstallCheck{};
}
asio::awaitable<InstallOutcome> OpenPreparationPorts::install_offer(std::string, std::string) {
    co_return InstallOutcome{false, false, "update provider is not available"};
}
asio::awaitable<std::expected<BundleSelection, OvAppError>> OpenPreparationPorts::select_bundle(std::string, bool) {
    co_return BundleSelection{};
}
asio::awaitable<std::optional<Result>> OpenPreparationPorts::wait_worker_end(std::string, std::uint64_t) {
    co_return Result{};
}
asio::awaitable<Result> OpenPreparationPorts::open_ovapp_locked(std::string, bool) {
    co_return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
}

asio::awaitable<Result> OpenPreparationPorts::open_ovapp(std::string app_id, std::string page_path, bool draft) {
    auto options = ovapp::startup_options_from_path(page_path);
    options.channel = draft ? 1 : 0;
    auto opened = co_await ovapp::open_ovapp(std::move(app_id), std::move(options));
    if (!opened) co_return std::unexpected(opened.error());
    co_return Result{};
}

void install_open_preparation_ports(std::shared_ptr<OpenPreparationPorts> ports) {
    std::lock_guard lock(g_ports_mutex);
    g_ports = std::move(ports);
}

std::shared_ptr<OpenPreparationPorts> open_preparation_ports() {
    {
        std::lock_guard lock(g_ports_mutex);
        if (g_ports) return g_ports;
    }
    static const auto none = std::make_shared<OpenPreparationPorts>();
    return none;
}

std::expected<std::string, OvAppError> OpenPreparationPorts::resolve_configured_page(
    std::string_view, const std::optional<std::string>&, const std::optional<std::string>&) {
    return std::unexpected(OvAppError::invalid_parameter("page must be a non-empty configured page name"));
}

asio::awaitable<Result> prepare_ovapp_open(std::string app_id, bool draft) {
    auto ports = open_preparation_ports();
    auto home = ports->configured_home_app_id();
    if (!home) co_return std::unexpected(OvAppError::runtime("host app config is not initialized"));
    if (!ports->is_running(*home)) {
        if (app_id != *home)
            co_return std::unexpected(OvAppError::resource_not_found(fmt::format("home ovapp '{}'", *home)));
        co_return co_await switch_ovapp_channel(std::move(app_id), draft);
    }
    if (auto gate = co_await registry_gate(*ports, app_id, draft); !gate) co_return gate;
    co_await ports->before_open(app_id);
    if (auto installed = co_await installation(*ports, app_id, draft); !installed) co_return installed;
    co_return co_await switch_ovapp_channel(std::move(app_id), draft);
}

asio::awaitable<Result> switch_ovapp_channel(std::string app_id, bool draft) {
    auto ports = open_preparation_ports();
    if (!ports->manager_available()) co_return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
    const bool channel = ports->effective_draft_channel(app_id, draft);
    int attempts = 0;
    while (true) {
        if (attempts >= kChannelSwitchAttemptLimit)
            co_return std::unexpected(
                OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
        ++attempts;
        auto selection = co_await ports->select_bundle(app_id, channel);
        if (!selection) co_return std::unexpected(selection.error());
        if (!selection->previous_worker) break;
        const auto worker = *selection->previous_worker;
        auto ended = co_await ports->wait_worker_end(app_id, worker);
        Result result = ended ? *ended
                              : Result(std::unexpected(
                                    OvAppError::runtime("Worker termination completion channel closed")));
        ports->clear_pending_channel_switch(app_id, worker);
        if (!result)
            log::warn(kRuntimeLogTarget, "Switching channel without the previous worker: {}",
                      ovapp::to_string(result.error()));
    }
    co_return co_await ports->open_ovapp_locked(std::move(app_id), channel);
}

asio::awaitable<void> open_pinned_ovapp_task(std::string app_id) {
    auto ports = open_preparation_ports();
    const bool draft = ports->effective_draft_channel(app_id, std::nullopt);
    if (auto prepared = co_await prepare_ovapp_open(app_id, draft); !prepared) {
        ovapp::report_registry_status_error(prepared.error());
        co_return;
    }
    if (auto opened = co_await ports->open_ovapp(app_id, {}, draft); !opened) {
        log::warn(kRuntimeLogTarget, "failed to open pinned ovapp {}: {}", app_id, ovapp::to_string(opened.error()));
        co_return;
    }
    focus_main_ovapp(app_id);
}

asio::awaitable<void> open_main_ovapp_task(std::string app_id, std::string page_path, std::string owner_app_id,
                                           std::string main_surface_id) {
    auto ports = open_preparation_ports();
    const bool draft = ports->effective_draft_channel(app_id, std::nullopt);
    if (auto prepared = co_await prepare_ovapp_open(app_id, draft); !prepared) {
        ovapp::report_registry_status_error(prepared.error());
        co_return;
    }
    // The outcome is dropped: the caller already answered.
    if (auto opened = co_await ports->open_ovapp(app_id, std::move(page_path), draft); !opened) co_return;
    if (present_current_ovapp_main(app_id) && shell_services()->find_running_ovapp(owner_app_id))
        hide_inactive_native_mains(owner_app_id, main_surface_id);
}

}  // namespace orvane::shell::runtime
