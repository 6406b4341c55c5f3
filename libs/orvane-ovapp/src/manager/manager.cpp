// The mini-app manager: its process-wide slots, its start-up and the
// bookkeeping of running instances.
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/ensure_installed.h"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/tree_removal.h"
#include "ostrel/pal/paths.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/storage_sweeps.h"
#include "orvane/ovapp/session/instance_ready.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/restart.h"
#include "orvane/ovapp/update/plugin_install.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/settings/settings.h"
#include "common/log_line.h"
#include "common/lossy_text.h"
#include "bridge/process_state.h"
#include "manager_internal.h"
#include "session/session_internal.h"
#include "common/blocking_pool.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

std::vector<fs::path> all_test_profile_roots() {
    const detail::BridgeStateRef owned;
    auto& profiles = owned->test_profiles;
    std::lock_guard lock(profiles.mutex);
    std::vector<fs::path> roots;
    for (const auto& [id, root] : profiles.roots) roots.push_back(root);
    return roots;
}

std::terminate_handler g_previous_terminate = nullptr;

// The fatal-fault hook: one error line for a failure that ends a thread.
void log_fatal_fault() noexcept {
    std::string message = "unknown panic message";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    detail::log_event(Level::Error, {}, "Fatal fault in the mini-app runtime: {} at {}", message, "unknown location");
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void install_fatal_fault_hook() {
    auto previous = std::set_terminate(log_fatal_fault);
    if (previous != log_fatal_fault) g_previous_terminate = previous;
}

// <data>/app_state/settings.json's download folder when it is an absolute
// path, else the system's download folder.
fs::path default_download_dir(const fs::path& data_dir) {
    if (auto chosen = settings::load_download_dir_setting(data_dir); chosen && *chosen && (*chosen)->is_absolute())
        return **chosen;
    if (auto system = ostrel::pal::downloads_dir()) return *system;
    return data_dir / "Downloads";
}

std::expected<void, OvAppError> create_directory_tree(const PlatformHandle& platform) {
    const auto orvane_data = platform.data_dir / "orvane";
    const fs::path directories[] = {
        orvane_data / "ovapps",   orvane_data / "plugins", orvane_data / "userdata",
        orvane_data / "usercache", default_download_dir(platform.data_dir), orvane_data / "storage",
        platform.cache_dir / "orvane" / "ovapps" / "temp",
    };
    for (const auto& dir : directories) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(OvAppError::io_error(ec.message()));
    }
    return {};
}

// Deletes every entry of <data>/orvane/test-profiles that no test profile of
// the map uses; an unlistable directory is skipped silently.
void sweep_test_profiles(const PlatformHandle& platform) {
    const auto root = platform.data_dir / "orvane" / "test-profiles";
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    const auto in_use = all_test_profile_roots();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto path = it->path();
        const bool used = std::any_of(in_use.begin(), in_use.end(), [&](const fs::path& p) {
            return p.lexically_normal() == path.lexically_normal();
        });
        if (used) continue;
        if (auto removed = base::remove_tree_below(root, path); !removed) {
            detail::log_event(Level::Warn, {}, "failed to sweep test profile {}: {}", detail::lossy_path_text(path),
                              removed.error().message());
        }
    }
}

std::expected<void, OvAppError> open_metadata(const PlatformHandle& platform) {
    if (metadata_database()) return {};
    const auto file = platform.data_dir / "orvane" / std::string(kMetadataFileName);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(OvAppError::io_error(ec.message()));
    auto opened = open_metadata_database(file);
    if (!opened) return std::unexpected(opened.error());
    install_metadata_database(std::move(*opened));
    return {};
}

std::expected<void, OvAppError> install_resolvers(NativeResourceGrantResolver app_resource,
                                                  NativeResourceGrantResolver devtools) {
    if (native_app_resource_grant_resolver_installed() || (devtools && native_devtools_grant_resolver_installed()))
        return std::unexpected(OvAppError::runtime("native resource grant resolvers were already installed"));
    if (app_resource && !install_native_app_resource_grant_resolver(std::move(app_resource)))
        return std::unexpected(OvAppError::runtime("native app resource grant resolver was already installed"));
    if (devtools && !install_native_devtools_grant_resolver(std::move(devtools)))
        return std::unexpected(OvAppError::runtime("native devtools grant resolver was already installed"));
    return {};
}

std::shared_ptr<const PlatformHandle> handle_from(const platform::WindowsAppConfig& config) {
    auto handle = std::make_shared<PlatformHandle>();
    handle->data_dir = config.data_dir;
    handle->cache_dir = config.cache_dir;
    handle->assets_dir = config.assets_dir;
    handle->locale = config.user_locale_name;
    handle->app_id = config.windows_app_id;
    handle->product_name = config.product_name;
    return handle;
}

std::optional<std::pair<std::string, std::string>> configured_home_app() {
    const auto id = app_context::home_app_id();
    const auto* config = app_context::installed_app_config();
    if (!id || id->empty() || !config || config->home_app_version.empty()) return std::nullopt;
    return std::pair{*id, config->home_app_version};
}

// Steps 13 to 21 of the start-up: the home mini-app.
std::expected<OvAppsInit, OvAppError> start_home_app(const std::shared_ptr<OvApps>& manager, OvAppsInit result,
                                                     const std::string& home_id, const std::string& version_text) {
    const detail::LogTags home{home_id};
    auto asset_version = parse_semantic_version(version_text);
    if (!asset_version) {
        const auto reason = update::to_string(asset_version.error());
        detail::log_event(Level::Error, home, "Invalid bundled home ovapp version '{}': {}", version_text, reason);
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("invalid bundled home ovapp version '{}': {}", version_text, reason)));
    }
    const auto installed = inspect_installed_home(home_id);
    std::optional<std::string> install_reason;
    if (dev_ws_enabled()) {
        install_reason = "dev session active; refreshing from bundled assets";
    } else if (!installed) {
        install_reason = "home ovapp is not installed or install is invalid";
    } else if (*installed < *asset_version) {
        install_reason = fmt::format("bundled version {} is newer than installed {}", version_text,
                                     update::version_text(*installed));
    }

    const auto source = app_source_override(home_id);
    if (source && source->kind == AppSourceOverride::Kind::DevPath) {
        detail::log_event(Level::Info, home,
                          "Home ovapp is dev-sourced; serving from dev root, skipping bundled-asset install");
    } else if (install_reason) {
        detail::log_event(Level::Info, home, "Installing home ovapp from bundled assets: {}", *install_reason);
        if (auto done = install_home_from_assets(*manager, home_id, version_text); !done) {
            detail::log_event(Level::Error, {}, "Failed to install home OvApp: {}", to_string(done.error()));
            return std::unexpected(done.error());
        }
    } else if (auto pending = read_downloaded_record(home_id, ReleaseType::Release); pending && *pending) {
        if (auto applied = apply_downloaded_update(*manager->platform, home_id, false); applied) {
            detail::log_event(Level::Info, home, "Applied pending home ovapp update before startup");
        } else {
            detail::log_event(Level::Warn, home, "Failed to apply pending home ovapp update: {}",
                              to_string(applied.error()));
        }
    }

    auto instance = setup_home_instance(*manager, home_id);
    if (!instance) {
        detail::log_event(Level::Error, home, "Failed to setup home OvApp: {}", to_string(instance.error()));
        return std::unexpected(instance.error());
    }
    if (auto started = ensure_instance_worker(*instance); !started) {
        detail::log_event(Level::Error, home, "Failed to trigger home app service: {}", to_string(started.error()));
    }
    detail::log_message(Level::Info, {}, "OvApps initialized successfully");
    start_cache_cleanup(manager->platform);
    result.started_home_app_id = home_id;
    return result;
}

}  // namespace

std::expected<OvAppsInit, OvAppError> init_ovapps(platform::WindowsAppConfig config,
                                                  NativeResourceGrantResolver app_resource_resolver,
                                                  NativeResourceGrantResolver devtools_resolver,
                                                  NativeControlAuthoritiesInstaller install_authorities) {
    install_fatal_fault_hook();
    bridge::install_page_bridge_endpoints();

    const auto published = install_platform_handle(handle_from(config));

    if (auto installed = install_resolvers(std::move(app_resource_resolver), std::move(devtools_resolver));
        !installed)
        return std::unexpected(installed.error());

    if (install_authorities) {
        if (auto done = install_authorities(std::weak_ptr<const PlatformHandle>(published)); !done)
            return std::unexpected(done.error());
    }

    auto prepared = create_directory_tree(*published);
    if (prepared) {
        sweep_test_profiles(*published);
        prepared = open_metadata(*published);
    }
    if (!prepared) {
        detail::log_event(Level::Error, {}, "Failed to prepare directory structure: {}", to_string(prepared.error()));
        return std::unexpected(prepared.error());
    }

    auto runtime = appservice::start_script_runtime(kScriptWorkerCount);
    if (!runtime) return std::unexpected(runtime.error());
    appservice::install_plugin_store(make_plugin_store());

    auto manager = std::make_shared<OvApps>(handle_from(config),
                                            std::make_shared<const WorkerPoolHandle>(std::move(*runtime)));
    if (!install_ovapps_manager(manager, &bridge::revoke_page_document)) {
        detail::log_message(Level::Error, {}, "OvApps manager singleton had been initialized by another instance");
        return std::unexpected(
            OvAppError::runtime("OvApps manager singleton had been initialized by another instance"));
    }
    install_restart_runner(spawn_restart_transition);
    // Opens by id install a shipped copy as the home app's is installed.
    install_shipped_installer([weak = std::weak_ptr<OvApps>(manager)](std::string_view app_id) -> std::expected<void, OvAppError> {
        const auto held = weak.lock();
        if (!held) return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
        return install_shipped_ovapp(*held, app_id);
    });

    OvAppsInit result;
    result.host_record.platform = manager->platform;
    result.platform = manager->platform;

    auto home = configured_home_app();
    if (!home) {
        detail::log_message(Level::Info, {}, "OvApps initialized without a home ovapp");
        start_cache_cleanup(manager->platform);
        return result;
    }
    return start_home_app(manager, std::move(result), home->first, home->second);
}

void set_test_profile_root(std::string_view app_id, fs::path root) {
    const detail::BridgeStateRef owned;
    auto& profiles = owned->test_profiles;
    std::lock_guard lock(profiles.mutex);
    profiles.roots.insert_or_assign(std::string(app_id), std::move(root));
}

std::optional<fs::path> test_profile_root(std::string_view app_id) {
    const detail::BridgeStateRef owned;
    auto& profiles = owned->test_profiles;
    std::lock_guard lock(profiles.mutex);
    auto found = profiles.roots.find(app_id);
    if (found == profiles.roots.end()) return std::nullopt;
    return found->second;
}

void start_cache_cleanup(std::shared_ptr<const PlatformHandle> platform) {
    const auto limit = app_context::cache_max_size_bytes();
    if (limit == 0) {
        detail::log_message(Level::Info, {}, "Cache cleanup disabled (cacheMaxSizeMB=0)");
        return;
    }
    // Walking and pruning the cache trees blocks: it runs beside the runtime.
    detail::post_blocking([platform = std::move(platform), limit] { run_cache_cleanup(*platform, limit); });
}

void run_cache_cleanup(const PlatformHandle& platform, std::uint64_t limit) {
    SweepReport ignored;  // a cache that cannot be listed is left for the next start
    for (const auto& dir : list_subdirectories(platform.data_dir / "orvane" / "usercache", ignored))
        base::evict_to_size_limit(dir, limit);
}

}  // namespace orvane::ovapp
