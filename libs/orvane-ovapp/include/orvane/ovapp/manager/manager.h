#pragma once
// OvApps: the process-wide mini-app manager, and its start-up init_ovapps.
//
// The bootstrap calls init_ovapps once, late in start-up, on the main thread.
// It publishes the platform handle and the native grant resolvers, runs the
// native control authorities installer, lays out the directory tree
//
//   <data>/orvane/ovapps            installed packages, one directory each
//   <data>/orvane/plugins           installed plugins
//   <data>/orvane/userdata          per-app user data roots (ov://userdata)
//   <data>/orvane/usercache         per-app cache roots (ov://usercache)
//   the user's downloads directory
//   <data>/orvane/storage           storage databases of apps
//   <cache>/orvane/ovapps/temp      per-app temporary roots (ov://temp)
//   <data>/orvane/test-profiles     swept of profiles no test uses (not created)
//   <data>/orvane/ovapp-index.kvs   the metadata database
//
// opens the metadata database, starts the script worker pool's executor
// thread, installs the manager, installs or updates the home mini-app from
// `assets/<home app id>` (or applies its pending update, or leaves a
// development-sourced home alone), sets up its instance, starts its logic and
// starts the cache clean-up. From then on every part of the framework reaches
// running mini-apps through ovapps_manager() (session/ovapps.h) and
// lookup_ovapp() (core/instance_maps.h).
//
// Lock order: the opening gate first (check_opening_allowed), then the
// per-app operation lock, then shard locks of `instances`.
//
// Threads: init_ovapps on the bootstrap's thread; everything else from any
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/channel_switches.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/display_language.h"  // dev_ws_enabled
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::ovapp {

// The script worker pool has this many workers.
inline constexpr std::size_t kScriptWorkerCount = 5;
// What init_ovapps hands back to the bootstrap.
struct HostRecord {
    std::weak_ptr<const PlatformHandle> platform;
};
struct OvAppsInit {
    std::optional<std::string> started_home_app_id;  // none without a home mini-app
    HostRecord host_record;
    std::shared_ptr<const PlatformHandle> platform;
};

// Installs the native control authorities; called once with weak references
// to the platform handle. Its error ends init_ovapps unchanged.
using NativeControlAuthoritiesInstaller =
    std::move_only_function<std::expected<void, OvAppError>(std::weak_ptr<const PlatformHandle>)>;

// The manager's start-up (see the top of this file for what it does, in
// order). Errors, in the order they can happen:
//  - Runtime "native resource grant resolvers were already installed" (a
//    slot is filled before anything is installed), "native app resource grant
//    resolver was already installed", "native devtools grant resolver was
//    already installed";
//  - the installer's error, unchanged;
//  - IoError (a directory cannot be created) or Runtime "metadata database
//    {context} failed: {error}", both logged "Failed to prepare directory
//    structure: {error}";
//  - Runtime "failed to start the OvApp executor: ..." or the pool's reason;
//  - Runtime "OvApps manager singleton had been initialized by another
//    instance";
//  - InvalidParameter "invalid bundled home ovapp version '{version}':
//    {reason}";
//  - the error of the install from the assets directory, or of the home
//    instance's set-up (each logged).
// A failure after the manager was installed leaves it installed and its
// executor running. A failed logic start of the home app is only logged.
std::expected<OvAppsInit, OvAppError> init_ovapps(platform::WindowsAppConfig config,
                                                  NativeResourceGrantResolver app_resource_resolver,
                                                  NativeResourceGrantResolver devtools_resolver,
                                                  NativeControlAuthoritiesInstaller install_authorities);

// The test-profile map: app id -> root of the app's test profile.
void set_test_profile_root(std::string_view app_id, std::filesystem::path root);
std::optional<std::filesystem::path> test_profile_root(std::string_view app_id);


// ---- the home mini-app ---------------------------------------------------

// The installed home app's version: none (after a warning "Failed to inspect
// installed home ovapp version: {error}") when its record cannot be read or
// its manifest not read; none, after deleting the record, when the install
// directory or its ovapp.json is gone, or when the manifest configures no
// page ("Installed home ovapp manifest has no pages: {path}; reinstalling
// bundled home app").
std::optional<SemanticVersion> inspect_installed_home(std::string_view home_app_id);

// Copies `<assets>/<home app id>` into the home app's release install
// directory (replacing what was there), checks its ovapp.json and records the
// installation with `version`. Errors: IoError for file system failures, the
// asset reader's refusals as IoError, InvalidJsonFile "{path}: {message}" for
// a manifest that does not read (the directory is then removed), the
// record's write error.
std::expected<void, OvAppError> install_home_from_assets(const OvApps& manager, std::string_view home_app_id,
                                                         std::string_view version);

// The copy of `app_id` the host ships in its assets, installed like the home
// app's at its manifest's version. Errors: the asset reader's as IoError,
// InvalidJsonFile "{id}/ovapp.json: {message}", install_home_from_assets's.
std::expected<void, OvAppError> install_shipped_ovapp(const OvApps& manager, std::string_view app_id);

// The home app's running instance, or a new one built, registered and
// inserted (an instance of the id that is not the home app is removed first).
// Errors: the opening gate's, the instance build's.
std::expected<std::shared_ptr<OvApp>, OvAppError> setup_home_instance(OvApps& manager, std::string_view home_app_id);

// ---- cache clean-up --------------------------------------------------------

// Prunes every per-app cache root under <data>/orvane/usercache to the cache
// limit of app.json, on the store's blocking pool; returns at once. A limit of 0 only
// logs "Cache cleanup disabled (cacheMaxSizeMB=0)".
void start_cache_cleanup(std::shared_ptr<const PlatformHandle> platform);

}  // namespace orvane::ovapp
