#pragma once
// The ensure-installed step: before an app is opened by id, its caller makes
// sure a usable copy exists for the requested channel (development source,
// installed copy, built-in copy, or a first install from the store), and a
// stale installed record (its files are gone) is deleted on the way.
//
// Threads: the coroutines run on the caller's executor; index reads and
// writes and the package's unpacking run on the blocking pool. The step keeps
// no state and takes no lock of its own: two callers may run it at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/update/update_offer.h"

namespace orvane::ovapp {

// What the step is asked for.
struct InstallStepRequest {
    std::string app_id;
    ReleaseType channel = ReleaseType::Release;
    // The manager's host context (assets, data and cache directories).
    std::shared_ptr<const PlatformHandle> platform;
};

// The step's result, in this order.
struct InstallOutcome {
    enum class Kind : std::uint8_t { InvalidParameter, Unsupported, StoreError, NotFound, Io, Runtime, Ready };
    Kind kind = Kind::Ready;
    std::string message;               // all but StoreError and Ready
    std::optional<OvAppError> store;   // StoreError: the store's own error

    static InstallOutcome ready() { return {}; }
    static InstallOutcome of(Kind kind, std::string message) { return {kind, std::move(message), std::nullopt}; }
    friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// ResourceNotFound -> NotFound, InvalidParameter -> InvalidParameter,
// UnsupportedOperation and SurfaceRoleLocked -> Unsupported, IoError -> Io, a
// host error with code "6002" -> StoreError (kept whole), anything else ->
// Runtime; each keeps its message.
InstallOutcome install_outcome_from_error(const OvAppError& error);

// Ready is success; the others become InvalidParameter, UnsupportedOperation,
// the store's own error, ResourceNotFound, IoError and Runtime with their message.
std::expected<void, OvAppError> ovapp_error_from_install_outcome(const InstallOutcome& outcome);

// False when a development source path is registered for the app.
bool needs_install_check(std::string_view app_id);

// Whether the installed record of (app id, channel) points at a usable copy:
// its trimmed `install_path` is an existing directory holding a regular file
// "ovapp.json". A record that does not is stale: the warning "Stale installed
// metadata detected (release_type={channel}, install_path={path}); treating
// as not installed" is logged (with the app id), the record is deleted (a
// failed deletion is ignored) and the answer is false. No record: false. An
// unreadable index: its outcome.
asio::awaitable<std::expected<bool, InstallOutcome>> is_installed_usable(InstallStepRequest request);

// Whether the host's assets directory ships "{app id}/ovapp.json" (opened
// through open_asset_reader); always false for the draft channel.
bool probe_installed_manifest(const InstallStepRequest& request);

// Installs the copy of an app the host ships in its assets; the manager
// fills it at start-up. Without one a shipped copy counts as installed as it
// stands (ensure_app_installed).
using ShippedInstaller = std::function<std::expected<void, OvAppError>(std::string_view app_id)>;
void install_shipped_installer(ShippedInstaller installer);

// The store's first install: the provider's newest offer for the app and
// channel (checked against its signed manifest), downloaded into the store's
// download directory, recorded and applied (apply_downloaded_update). No
// offer: NotFound "ovapp '{app id}' not found on server".
asio::awaitable<InstallOutcome> first_install(InstallStepRequest request, update::OfferSource source);

// The second half of the store's install: the offered package downloaded
// into the store's download directory, recorded and applied
// (apply_downloaded_update). IoError "app runtime is not initialized" without
// a host context.
asio::awaitable<InstallOutcome> install_offered_package(InstallStepRequest request, update::UpdateInfo offer);

// The store's install of exactly `version` (a `targetVersion` request): as
// first_install, with the signed manifest required to name that version.
asio::awaitable<InstallOutcome> store_version_step(InstallStepRequest request, std::string version,
                                                   update::OfferSource source = update::current_offer_source());

// The step, in order: Ready for a development source; Ready for a usable
// installed copy (or the index's outcome); Ready for a built-in copy on the
// release channel (installed first through the shipped installer when one
// is set and the host does not serve the copy itself); with a registered
// provider (`source.provider` is not the built-in one), the first install,
// logged as "first install update check for {app id}"; otherwise Unsupported "ovapp '{app id}' is not installed;
// remote install unavailable".
asio::awaitable<InstallOutcome> ensure_app_installed(InstallStepRequest request,
                                                     update::OfferSource source = update::current_offer_source());

}  // namespace orvane::ovapp
