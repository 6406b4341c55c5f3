/*
 * Connects the shell's open preparation to the process's mini-app manager, package store, registry
 * and update provider. The four port objects keep no state of their own and look up what they need
 * at each call, so they can be created before a manager exists. Work that would block is wrapped
 * in a closure and awaited on the blocking pool, while the other coroutines await the mini-app
 * layer directly. Failures are converted here to the error types the ports promise.
 */
#include "shell/open_preparation_host.h"

#include <functional>
#include <memory>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/asset_reader.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/update_errors.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/session/ensure_installed.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/update/provider.h"
#include "orvane/update/update_offer.h"

namespace orvane::windows {
namespace {

namespace rt = shell::runtime;
using ovapp::OvAppError;
using rt::OpenResult;
using Offer = std::expected<std::optional<update::UpdateInfo>, OvAppError>;

constexpr std::string_view kLogTarget = "orvane_windows_sdk::window_host";

ovapp::ReleaseType channel_of(bool draft) { return draft ? ovapp::ReleaseType::Draft : ovapp::ReleaseType::Release; }

ovapp::InstallStepRequest step_request(std::string app_id, bool draft) {
    const auto manager = ovapp::ovapps_manager();
    // Without a manager the request is still built, with a null platform.
    return {std::move(app_id), channel_of(draft), manager ? manager->platform : nullptr};
}

class HostConfiguration final : public rt::OpenHostPort {
public:
    std::optional<std::string> configured_home_app_id() override { return app_context::home_app_id(); }
};

class HostRegistry final : public rt::OpenRegistryPort {
public:
    bool has_provider() override { return ovapp::registry_provider() != nullptr; }
    std::optional<ovapp::RegistryRecord> read_record(std::string_view app_id) override {
        return ovapp::read_registry_record(app_id);
    }
    asio::awaitable<ovapp::RegistryFetch> refresh_record(std::string app_id, bool draft) override {
        return ovapp::refresh_registry_record(std::move(app_id), draft);
    }
    void spawn_icon_caching(std::string app_id, ovapp::RegistryEntry entry) override {
        // Detached: the caller does not wait and hears of no failure. The id and entry are moved
        // into the coroutine, so it does not refer to the caller's data.
        asio::co_spawn(ovapp::shared_runtime(), ovapp::cache_registry_icon(std::move(app_id), std::move(entry)),
                       asio::detached);
    }
    std::int64_t unix_now_seconds() override { return ovapp::unix_now_seconds(); }
};

class HostStore final : public rt::OpenStorePort {
public:
    asio::awaitable<void> before_open(std::string app_id) override {
        // The closure owns the id because it runs on a pool thread. Its bool carries no
        // information, as the await below discards the result.
        std::move_only_function<bool()> hook = [app_id = std::move(app_id)] {
            ovapp::prepare_app_start(app_id);
            return true;
        };
        // The open waits here until the start preparation has ended, but a preparation that gave
        // no result is not reported.
        auto running = messaging::on_blocking_pool(std::move(hook));
        (void)co_await std::move(running);
    }
    bool needs_install(std::string_view app_id) override { return ovapp::needs_install_check(app_id); }
    asio::awaitable<std::expected<bool, OvAppError>> ensure_installed(std::string app_id, bool draft) override {
        // False is a normal answer, meaning the installed copy is not usable; an error means the
        // check itself failed.
        auto checking = ovapp::is_installed_usable(step_request(std::move(app_id), draft));
        auto usable = co_await std::move(checking);
        // The check's error is an install outcome, and converting it gives an expected of its own.
        // Taking error() from that relies on the outcome mapping to a failure, not to a success.
        if (!usable) co_return std::unexpected(ovapp::ovapp_error_from_install_outcome(usable.error()).error());
        co_return *usable;
    }
    asio::awaitable<bool> install_shipped_copy(std::string app_id, bool draft) override {
        // The id is copied, not moved, because the source lookup, the install and the log line
        // below still use it.
        const auto request = step_request(app_id, draft);
        // A probe that gives nothing ends the step before the app's source is looked at.
        if (!ovapp::probe_installed_manifest(request)) co_return false;
        // A copy the host serves from its assets as it stands needs no install.
        using Kind = ovapp::AppSourceOverride::Kind;
        if (const auto source = ovapp::app_source_override(app_id);
            source && (source->kind == Kind::HostBundled || source->kind == Kind::HostNative))
            co_return true;
        const auto manager = ovapp::ovapps_manager();
        if (!manager) co_return false;
        // The closure holds its own copies of the manager pointer and the id, so the pool thread
        // depends on neither this frame nor a later change of manager.
        std::move_only_function<std::expected<void, OvAppError>()> install = [manager, app_id] {
            return ovapp::install_shipped_ovapp(*manager, app_id);
        };
        auto installing = messaging::on_blocking_pool(std::move(install));
        auto installed = co_await std::move(installing);
        // Two layers can fail: the pool may give no result, which ends quietly, or the install
        // itself may fail, which is logged. Both give false, so the caller cannot tell them from
        // an app that had nothing to install.
        if (!installed) co_return false;
        if (!*installed) {
            log::warn(kLogTarget, "failed to install shipped ovapp {}: {}", app_id,
                      ovapp::to_string(installed->error()));
            co_return false;
        }
        co_return true;
    }
    bool has_update_provider() override {
        const auto provider = update::current_offer_source().provider;
        // The built-in provider does not count: with it as the current source, or with no
        // provider, the answer is false.
        return provider && provider != update::builtin_provider();
    }
    asio::awaitable<Offer> first_install_update_check(std::string app_id, bool draft) override {
        const auto channel = channel_of(draft);
        // The request takes a copy of the id, and the next statement moves the original. Moving it
        // here would hand the fetch an emptied id.
        update::UpdateRequest ask{update::UpdateSubject::OvApp, update::LatestVersion{}, app_id, channel};
        auto fetching = update::fetch_update_offer(std::move(ask), std::move(app_id), channel);
        auto fetched = co_await std::move(fetching);
        if (!fetched) co_return std::unexpected(ovapp::to_ovapp_error(fetched.error()));
        // A success may still hold an empty optional, which means there is no offer; it is not an
        // error.
        co_return std::move(*fetched);
    }
    asio::awaitable<OpenResult> install_offer(std::string app_id, bool draft, update::UpdateInfo offer) override {
        auto installing = ovapp::install_offered_package(step_request(std::move(app_id), draft), std::move(offer));
        auto outcome = co_await std::move(installing);
        co_return ovapp::ovapp_error_from_install_outcome(outcome);
    }
};

class HostManager final : public rt::OpenManagerPort {
public:
    // Running means that the instance map holds the app at this moment.
    bool is_running(std::string_view app_id) override { return ovapp::lookup_ovapp(app_id) != nullptr; }
    bool effective_draft_channel(std::string_view app_id, std::optional<bool> requested) override {
        using ovapp::ChannelRequest;
        // An absent flag is a request of its own and not the same as false: no value gives None,
        // true gives Draft and false gives Release.
        const auto request = !requested  ? ChannelRequest::None
                             : *requested ? ChannelRequest::Draft
                                          : ChannelRequest::Release;
        return ovapp::effective_draft_channel(app_id, request);
    }
    asio::awaitable<OpenResult> switch_channel_and_open(std::string app_id, bool draft) override {
        auto switching = ovapp::switch_channel_and_open(std::move(app_id), draft);
        auto opened = co_await std::move(switching);
        if (!opened) co_return std::unexpected(opened.error());
        // A default-constructed OpenResult is the success value, so nothing but the error crosses
        // the port.
        co_return OpenResult{};
    }
    asio::awaitable<OpenResult> open_ovapp(std::string app_id, ovapp::StartupOptions options) override {
        auto opening = ovapp::open_ovapp(std::move(app_id), std::move(options));
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(opened.error());
        co_return OpenResult{};
    }
    void schedule_background_update_check(std::string_view app_id, bool draft) override {
        ovapp::schedule_background_update_check(app_id, draft);
    }
};

}  // namespace

rt::OpenPreparationPorts host_open_preparation_ports() {
    // Filled by position: configuration, registry, store, manager. The last member is left with
    // its empty value.
    return {std::make_shared<HostConfiguration>(), std::make_shared<HostRegistry>(), std::make_shared<HostStore>(),
            std::make_shared<HostManager>(), {}};
}

std::expected<void, std::string> install_open_preparation_host() {
    // A failed install returns before the hook is touched, so the previous registry-status handler
    // stays in place.
    if (auto installed = rt::install_open_preparation_ports(host_open_preparation_ports()); !installed)
        return std::unexpected(shell::to_string(installed.error()));
    *ovapp::lock_registry_status_hook() = std::make_shared<ovapp::RegistryStatusHandler>(
        [](ovapp::RegistryStatus status) { rt::show_registry_status_notice(static_cast<std::uint8_t>(status)); });
    return {};
}

}  // namespace orvane::windows
