#include "orvane/ovapp/session/ensure_installed.h"

#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "common/blocking_pool.h"
#include "common/log_line.h"
#include "common/lossy_text.h"
#include "session/process_state.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/update_errors.h"
#include "orvane/ovapp/session/instance_ready.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/update/channel.h"
#include "update/store_paths.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;
using Kind = InstallOutcome::Kind;

InstallOutcome outcome_from_update_error(const update::UpdateError& error) {
    using UK = update::UpdateError::Kind;
    switch (error.kind) {
        case UK::InvalidParameter: return InstallOutcome::of(Kind::InvalidParameter, error.message);
        case UK::UnsupportedOperation: return InstallOutcome::of(Kind::Unsupported, error.message);
        case UK::ResourceNotFound: return InstallOutcome::of(Kind::NotFound, error.message);
        case UK::Io: return InstallOutcome::of(Kind::Io, error.message);
        case UK::Message:
            return {Kind::StoreError, {}, OvAppError::vesk_js_host(std::string(update::kRuntimeTooOldCode), error.message)};
        case UK::Runtime: break;
    }
    return InstallOutcome::of(Kind::Runtime, error.message);
}

}  // namespace

InstallOutcome install_outcome_from_error(const OvAppError& error) {
    using EK = OvAppError::Kind;
    switch (error.kind) {
        case EK::ResourceNotFound: return InstallOutcome::of(Kind::NotFound, error.message);
        case EK::InvalidParameter: return InstallOutcome::of(Kind::InvalidParameter, error.message);
        case EK::UnsupportedOperation:
        case EK::SurfaceRoleLocked: return InstallOutcome::of(Kind::Unsupported, error.message);
        case EK::IoError: return InstallOutcome::of(Kind::Io, error.message);
        case EK::VeskJSHost:
            if (error.code == update::kRuntimeTooOldCode) return {Kind::StoreError, {}, error};
            break;
        default: break;
    }
    return InstallOutcome::of(Kind::Runtime, error.kind == EK::VeskJSHost ? to_string(error) : error.message);
}

std::expected<void, OvAppError> ovapp_error_from_install_outcome(const InstallOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::Ready: return {};
        case Kind::InvalidParameter: return std::unexpected(OvAppError::invalid_parameter(outcome.message));
        case Kind::Unsupported: return std::unexpected(OvAppError::unsupported_operation(outcome.message));
        case Kind::StoreError:
            return std::unexpected(outcome.store.value_or(OvAppError::runtime(outcome.message)));
        case Kind::NotFound: return std::unexpected(OvAppError::resource_not_found(outcome.message));
        case Kind::Io: return std::unexpected(OvAppError::io_error(outcome.message));
        case Kind::Runtime: break;
    }
    return std::unexpected(OvAppError::runtime(outcome.message));
}

namespace {

ShippedInstaller shipped_installer() {
    const detail::SessionStateRef owned;
    std::lock_guard lock(owned->shipped_installer.mutex);
    return owned->shipped_installer.installer;
}

}  // namespace

void install_shipped_installer(ShippedInstaller installer) {
    ShippedInstaller replaced;  // released after the lock
    const detail::SessionStateRef owned;
    std::lock_guard lock(owned->shipped_installer.mutex);
    replaced = std::exchange(owned->shipped_installer.installer, std::move(installer));
}

bool needs_install_check(std::string_view app_id) { return !has_dev_source_path(app_id); }

asio::awaitable<std::expected<bool, InstallOutcome>> is_installed_usable(InstallStepRequest request) {
    using Answer = std::expected<bool, InstallOutcome>;
    std::move_only_function<Answer()> check = [app_id = request.app_id, channel = request.channel]() -> Answer {
        auto record = read_installed_record(app_id, channel);
        if (!record) return std::unexpected(install_outcome_from_error(record.error()));
        if (!*record) return false;
        const std::string path((base::trim_white_space((*record)->install_path.string())));
        std::error_code ec;
        if (!path.empty() && fs::is_directory(path, ec) && fs::is_regular_file(fs::path(path) / "ovapp.json", ec)) {
            return true;
        }
        detail::log_event(Level::Warn, {app_id},
                          "Stale installed metadata detected (release_type={}, install_path={}); treating as not "
                          "installed",
                          update::channel_text(channel), detail::lossy_path_text((*record)->install_path));
        (void)delete_installed_record(app_id, channel);
        return false;
    };
    auto answer = co_await detail::on_blocking_pool(std::move(check));
    if (!answer) co_return std::unexpected(InstallOutcome::of(Kind::Runtime, "installed record check was abandoned"));
    co_return std::move(*answer);
}

bool probe_installed_manifest(const InstallStepRequest& request) {
    if (request.channel == ReleaseType::Draft || !request.platform) return false;
    auto reader = platform::open_asset_reader(request.platform->assets_dir, request.app_id + "/ovapp.json");
    return reader.has_value();
}

namespace {

// The store's flow for (app id, channel) and `target`: offer, download, record, apply.
asio::awaitable<InstallOutcome> install_from_store(InstallStepRequest request, update::UpdateTarget target,
                                                   update::OfferSource source) {
    if (!request.platform) co_return InstallOutcome::of(Kind::Io, "app runtime is not initialized");
    const std::string app_id = request.app_id;
    update::UpdateRequest ask{update::UpdateSubject::OvApp, std::move(target), app_id, request.channel};
    // Awaitables are named first: g++ 12 may destroy temporaries of a co_await expression twice.
    auto asking = update::check_update_offer(std::move(ask), app_id, request.channel, std::move(source));
    auto offer = co_await std::move(asking);
    if (!offer) co_return outcome_from_update_error(offer.error());
    if (!*offer) co_return InstallOutcome::of(Kind::NotFound, fmt::format("ovapp '{}' not found on server", app_id));
    auto installing = install_offered_package(std::move(request), std::move(**offer));
    co_return co_await std::move(installing);
}

}  // namespace

asio::awaitable<InstallOutcome> install_offered_package(InstallStepRequest request, update::UpdateInfo offer) {
    if (!request.platform) co_return InstallOutcome::of(Kind::Io, "app runtime is not initialized");
    const std::string app_id = request.app_id;
    auto dir = detail::download_root(*request.platform);
    std::error_code ec;
    fs::create_directories(dir, ec);
    auto downloading = download_update_package(std::move(dir), app_id, request.channel, std::move(offer));
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return install_outcome_from_error(downloaded.error());

    using Applied = std::expected<void, OvAppError>;
    std::move_only_function<Applied()> apply = [platform = request.platform, app_id,
                                                draft = request.channel == ReleaseType::Draft] {
        return apply_downloaded_update(*platform, app_id, draft);
    };
    auto applied = co_await detail::on_blocking_pool(std::move(apply));
    if (!applied) co_return InstallOutcome::of(Kind::Runtime, "first install was abandoned");
    if (!*applied) co_return install_outcome_from_error(applied->error());
    co_return InstallOutcome::ready();
}

asio::awaitable<InstallOutcome> first_install(InstallStepRequest request, update::OfferSource source) {
    auto installing = install_from_store(std::move(request), update::LatestVersion{}, std::move(source));
    co_return co_await std::move(installing);
}

asio::awaitable<InstallOutcome> store_version_step(InstallStepRequest request, std::string version,
                                                   update::OfferSource source) {
    auto installing =
        install_from_store(std::move(request), update::TargetVersion{std::move(version)}, std::move(source));
    co_return co_await std::move(installing);
}

asio::awaitable<InstallOutcome> ensure_app_installed(InstallStepRequest request, update::OfferSource source) {
    if (!needs_install_check(request.app_id)) co_return InstallOutcome::ready();
    auto checking = is_installed_usable(request);
    auto usable = co_await std::move(checking);
    if (!usable) co_return std::move(usable.error());
    if (*usable) co_return InstallOutcome::ready();
    if (probe_installed_manifest(request)) {
        // A copy the host serves from its assets as it stands needs no install;
        // any other shipped copy is installed before it can be loaded.
        using SourceKind = AppSourceOverride::Kind;
        const auto served = app_source_override(request.app_id);
        const auto installer = shipped_installer();
        if (!installer || (served && (served->kind == SourceKind::HostBundled || served->kind == SourceKind::HostNative)))
            co_return InstallOutcome::ready();
        std::move_only_function<std::expected<void, OvAppError>()> install = [installer, app_id = request.app_id] {
            return installer(app_id);
        };
        auto installed = co_await detail::on_blocking_pool(std::move(install));
        if (!installed) co_return InstallOutcome::of(Kind::Io, "shipped ovapp install was cancelled");
        if (!*installed) co_return InstallOutcome::of(Kind::Io, installed->error().message);
        co_return InstallOutcome::ready();
    }
    if (source.provider && source.provider != update::builtin_provider()) {
        detail::log_event(Level::Info, {request.app_id}, "first install update check for {}", request.app_id);
        auto installing = first_install(std::move(request), std::move(source));
        co_return co_await std::move(installing);
    }
    co_return InstallOutcome::of(
        Kind::Unsupported, fmt::format("ovapp '{}' is not installed; remote install unavailable", request.app_id));
}

}  // namespace orvane::ovapp
