// The home mini-app: what is installed, the install from the assets
// directory and the set-up of its instance.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/tree_removal.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "orvane/ovapp/session/session.h"
#include "common/log_line.h"
#include "common/lossy_text.h"
#include "manager_internal.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

std::expected<void, OvAppError> copy_asset_tree(const fs::path& assets_dir, std::string_view app_id,
                                                const fs::path& target) {
    const auto source = platform::resolve_asset_path(assets_dir, app_id);
    if (!source) return std::unexpected(OvAppError::io_error(platform::to_string(source.error())));
    std::vector<platform::AssetEntry> entries;
    platform::list_asset_tree(*source, *source, entries);
    for (auto& entry : entries) {
        if (!entry) return std::unexpected(OvAppError::io_error(platform::to_string(entry.error())));
        // Listed paths are relative with "/" separators; keep them inside the target.
        auto destination = platform::resolve_asset_path(target, entry->path);
        if (!destination) return std::unexpected(OvAppError::io_error(platform::to_string(destination.error())));
        auto bytes = entry->reader.read_all();
        if (!bytes) return std::unexpected(OvAppError::io_error(bytes.error().message()));
        // Named below the app store, with the system's cause ("No space left
        // on device"): the host's own folders are not the script's to see.
        const auto shown = [&] {
            return detail::lossy_path_text(target.filename() / fs::path(entry->path).relative_path());
        };
        std::error_code ec;
        fs::create_directories(destination->parent_path(), ec);
        if (ec)
            return std::unexpected(
                OvAppError::io_error(fmt::format("cannot create the folder of {}: {}", shown(), ec.message())));
        if (auto written = base::write_json_buffer(*destination, *bytes); !written)
            return std::unexpected(
                OvAppError::io_error(fmt::format("cannot write {}: {}", shown(), written.error().message())));
    }
    return {};
}

}  // namespace

std::optional<SemanticVersion> inspect_installed_home(std::string_view home_app_id) {
    auto warn = [&](const OvAppError& error) {
        detail::log_event(Level::Warn, {home_app_id}, "Failed to inspect installed home ovapp version: {}",
                          to_string(error));
    };
    auto record = read_installed_record(home_app_id, ReleaseType::Release);
    if (!record) {
        warn(record.error());
        return std::nullopt;
    }
    if (!*record) return std::nullopt;
    const auto& dir = (*record)->install_path;
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "ovapp.json", ec)) {
        (void)delete_installed_record(home_app_id, ReleaseType::Release);
        return std::nullopt;
    }
    auto manifest = read_installed_manifest(dir);
    if (!manifest) {
        warn(manifest.error());
        return std::nullopt;
    }
    if (manifest->pages.empty() || base::is_blank(manifest->pages.front().path)) {
        detail::log_event(Level::Warn, {home_app_id},
                          "Installed home ovapp manifest has no pages: {}; reinstalling bundled home app",
                          detail::lossy_path_text(dir / "ovapp.json"));
        (void)delete_installed_record(home_app_id, ReleaseType::Release);
        return std::nullopt;
    }
    auto version = parse_semantic_version(manifest->version);
    if (!version) {
        warn(OvAppError::invalid_parameter(std::string(update::to_string(version.error()))));
        return std::nullopt;
    }
    return *version;
}

std::expected<void, OvAppError> install_home_from_assets(const OvApps& manager, std::string_view home_app_id,
                                                         std::string_view version) {
    const auto& platform = *manager.platform;
    const auto installs = platform.data_dir / "orvane" / "ovapps";
    const auto target = installs / derive_fingermark(home_app_id, false);
    const auto guard = register_paths_in_use(target);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        if (auto removed = base::remove_tree_below(installs, target); !removed)
            return std::unexpected(OvAppError::io_error(removed.error().message()));
    }
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(OvAppError::io_error(ec.message()));

    if (auto copied = copy_asset_tree(platform.assets_dir, home_app_id, target); !copied) return copied;
    touch_modified_time(target);
    if (auto manifest = read_installed_manifest(target); !manifest) {
        (void)base::remove_tree_below(installs, target);
        return std::unexpected(manifest.error());
    }
    return record_installed_package(home_app_id, ReleaseType::Release, version, target, std::nullopt);
}

std::expected<std::shared_ptr<OvApp>, OvAppError> setup_home_instance(OvApps& manager, std::string_view home_app_id) {
    auto guard = check_opening_allowed(manager.gate, home_app_id);
    if (!guard) return std::unexpected(guard.error());

    std::shared_ptr<OvApp> instance;
    auto lock = per_app_lock(manager.app_locks, home_app_id);
    {
        std::lock_guard held(*lock);
        auto running = lookup_instance(manager.instances, home_app_id);
        if (running && running->is_home()) {
            instance = std::move(running);
        } else {
            if (running) remove_instance(manager, home_app_id, true);
            prepare_app_start(home_app_id);
            auto built = create_home_ovapp(std::string(home_app_id), manager.platform, manager.worker_pool, false);
            if (!built) return std::unexpected(built.error());
            instance = std::move(*built);
            instance->set_shutdown_gate(manager.gate);
            instance->lock_instance_state()->options.path = entry_page_path(*instance);
            register_instance_session(manager.sessions, manager.instances, instance);
            start_instance_services(instance);
            auto& shard = manager.instances.shard_for(home_app_id);
            std::shared_ptr<OvApp> replaced;
            {
                std::unique_lock write(shard.mutex);
                auto& slot = shard.entries[std::string(home_app_id)];
                replaced = std::exchange(slot, instance);
            }
        }
    }
    lock.reset();
    per_app_lock_remove(manager.app_locks, home_app_id);
    return instance;
}

std::expected<void, OvAppError> install_shipped_ovapp(const OvApps& manager, std::string_view app_id) {
    const auto manifest_path = std::string(app_id) + "/ovapp.json";
    auto reader = platform::open_asset_reader(manager.platform->assets_dir, manifest_path);
    if (!reader) return std::unexpected(OvAppError::io_error(platform::to_string(reader.error())));
    auto text = reader->read_all();
    if (!text) return std::unexpected(OvAppError::io_error(text.error().message()));
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    auto config = json.is_discarded() ? std::unexpected(OvAppError::invalid_parameter("not JSON")) : parse_ovapp_config(json);
    if (!config)
        return std::unexpected(OvAppError::invalid_json_file(fmt::format("{}: {}", manifest_path, config.error().message)));
    return install_home_from_assets(manager, app_id, config->version);
}

}  // namespace orvane::ovapp
