// Making an instance ready, and applying a downloaded update with rollback.
#include "orvane/ovapp/session/instance_ready.h"

#include <chrono>

#include <fmt/format.h>

#include "common/log_line.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/archive/package_archive.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "common/lossy_text.h"
#include "session/session_internal.h"
#include "update/store_paths.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

ReleaseType channel_of(bool draft) { return draft ? ReleaseType::Draft : ReleaseType::Release; }

std::int64_t unix_nanoseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : ns;
}

// A running instance of the other channel goes for good: retired, out of the
// navigation stack and the instance map, its session shut down.
void retire_instance(OvApps& manager, const std::shared_ptr<OvApp>& app) {
    app->mark_terminated();
    ovapp_stack_remove(manager, app->app_id());
    remove_instance(manager, app->app_id(), false);
}

std::expected<std::shared_ptr<OvApp>, OvAppError> create_instance(OvApps& manager, const std::string& app_id,
                                                                  bool draft, OvAppKind kind) {
    switch (kind) {
        case OvAppKind::Regular: return create_regular_ovapp(app_id, manager.platform, manager.worker_pool, draft);
        case OvAppKind::Home: return create_home_ovapp(app_id, manager.platform, manager.worker_pool, draft);
        case OvAppKind::ControlSurface: {
            const auto source = app_source_override(app_id);
            const bool bundled = source && (source->kind == AppSourceOverride::Kind::DevPath ||
                                            source->kind == AppSourceOverride::Kind::HostBundled);
            if (!bundled)
                return std::unexpected(
                    OvAppError::invalid_parameter("control surface replacement must remain host-bundled"));
            return create_control_surface_ovapp(app_id, manager.platform, manager.worker_pool, draft);
        }
    }
    return std::unexpected(OvAppError::invalid_parameter("unknown instance kind"));
}

// Removes the update directory of a failed application; a failure is logged.
void remove_update_dir(const PlatformHandle& app_context, const fs::path& dir, std::string_view app_id, bool invalid) {
    auto removed = detail::remove_below(detail::installs_root(app_context), dir);
    if (removed) return;
    const auto shown = detail::lossy_path_text(dir);
    if (invalid) {
        detail::log_event(Level::Error, {app_id}, "Failed to rollback invalid downloaded update at {}: {}", shown,
                          removed.error());
    } else {
        detail::log_event(Level::Error, {app_id}, "Failed to rollback downloaded update at {}: {}", shown,
                          removed.error());
    }
}

}  // namespace

std::expected<std::shared_ptr<OvApp>, OvAppError> ensure_ovapp_ready(OvApps& manager, std::string app_id,
                                                                     ChannelRequest requested, OvAppKind kind) {
    if (!lookup_instance(manager.instances, app_id)) prepare_app_start(app_id);

    const bool draft = effective_draft_channel(app_id, requested);
    if (draft && kind == OvAppKind::ControlSurface && !has_dev_source_path(app_id))
        return std::unexpected(OvAppError::invalid_parameter("host control surfaces cannot select a downloaded draft"));

    if (auto record = find_channel_switch(manager.channel_switches, app_id)) {
        if (!record->finished())
            return std::unexpected(
                OvAppError::resource_exhausted("channel switch is waiting for the previous Logic worker"));
        remove_finished_channel_switch(manager.channel_switches, app_id, record);
    }

    if (auto mapped = lookup_instance(manager.instances, app_id); mapped && mapped->terminated()) {
        auto& shard = manager.instances.shard_for(app_id);
        std::shared_ptr<OvApp> removed;  // released after the lock
        {
            std::unique_lock write(shard.mutex);
            auto it = shard.entries.find(app_id);
            if (it != shard.entries.end() && it->second == mapped) {
                removed = std::move(it->second);
                shard.entries.erase(it);
            }
        }
        ovapp_stack_remove(manager, app_id);
    }

    auto running = lookup_instance(manager.instances, app_id);
    if (running && running->is_draft() != draft) {
        if (has_logic_entry(*running))
            return std::unexpected(
                OvAppError::resource_exhausted("a live Logic channel switch requires ensure_ovapp_ready"));
        retire_instance(manager, running);
        running.reset();
    }

    std::optional<PendingUpdateRecord> pending;
    if (auto read = read_downloaded_record(app_id, channel_of(draft)); read && *read) pending = std::move(**read);

    if (!pending) {
        if (running) return running;
    } else {
        if (running && session_in_use(running->session_state())) return running;
        running.reset();
        remove_instance(manager, app_id, false);
        if (auto applied = apply_downloaded_update(*manager.platform, app_id, draft); !applied) {
            detail::log_event(Level::Error, {app_id}, "Failed to apply downloaded update; trying the existing bundle: {}",
                              to_string(applied.error()));
        }
    }

    auto created = create_instance(manager, app_id, draft, kind);
    if (!created) return std::unexpected(created.error());
    std::shared_ptr<OvApp> instance = std::move(*created);
    instance->set_shutdown_gate(manager.gate);
    register_instance_session(manager.sessions, manager.instances, instance);
    start_instance_services(instance);
    return insert_instance_if_absent(manager.instances, app_id, instance);
}

std::expected<void, OvAppError> apply_downloaded_update(const PlatformHandle& app_context, std::string_view app_id,
                                                        bool draft) {
    const auto channel = channel_of(draft);
    auto read = read_downloaded_record(app_id, channel);
    if (!read) return std::unexpected(read.error());
    if (!*read) return {};
    const PendingUpdateRecord pending = std::move(**read);

    std::error_code ec;
    if (!fs::exists(pending.zip_path, ec)) return delete_downloaded_update(app_id, channel);

    // The archive may have changed since it was verified.
    if (pending.checksum_sha256 && !pending.checksum_sha256->empty()) {
        if (auto verified = verify_file_sha256(pending.zip_path, *pending.checksum_sha256); !verified) {
            (void)delete_downloaded_update(app_id, channel);
            return std::unexpected(verified.error());
        }
    }

    std::optional<fs::path> previous_install;
    if (auto installed = read_installed_record(app_id, channel); installed && *installed)
        previous_install = (*installed)->install_path;

    const auto version = update::version_text(pending.version);
    const auto update_dir = detail::installs_root(app_context) /
                            fmt::format("{}-{}-{}", derive_fingermark(app_id, draft), version, unix_nanoseconds_now());
    const auto update_dir_in_use = register_paths_in_use(update_dir);

    if (auto extracted = extract_package_archive(pending.zip_path, update_dir); !extracted) {
        remove_update_dir(app_context, update_dir, app_id, false);
        (void)delete_downloaded_update(app_id, channel);
        return std::unexpected(extracted.error());
    }
    touch_modified_time(update_dir);

    auto roll_back_invalid = [&](OvAppError error) -> std::expected<void, OvAppError> {
        remove_update_dir(app_context, update_dir, app_id, true);
        (void)delete_downloaded_update(app_id, channel);
        return std::unexpected(std::move(error));
    };

    auto manifest = read_installed_manifest(update_dir);
    if (!manifest) return roll_back_invalid(manifest.error());
    if (manifest->app_id != app_id)
        return roll_back_invalid(OvAppError::invalid_parameter(
            fmt::format("package ovapp.json appId '{}' does not match '{}'", manifest->app_id, app_id)));
    if (auto parsed = parse_semantic_version(manifest->version); !parsed || *parsed != pending.version)
        return roll_back_invalid(OvAppError::invalid_parameter(fmt::format(
            "package ovapp.json version '{}' does not match '{}' for {}", manifest->version, version, app_id)));
    if (auto floor = check_runtime_floor(*manifest, app_id); !floor) return roll_back_invalid(floor.error());

    std::optional<std::string> checksum = pending.checksum_sha256;
    if (!checksum) {
        if (auto digest = file_sha256_hex(pending.zip_path)) checksum = std::move(*digest);
    }
    const auto checksum_view = checksum ? std::optional<std::string_view>(*checksum) : std::nullopt;
    if (auto recorded = record_installed_package(app_id, channel, version, update_dir, checksum_view); !recorded) {
        remove_update_dir(app_context, update_dir, app_id, false);
        return std::unexpected(recorded.error());
    }

    if (previous_install && !previous_install->empty() && *previous_install != update_dir &&
        fs::exists(*previous_install, ec)) {
        (void)detail::remove_below(detail::installs_root(app_context), *previous_install);
    }
    (void)delete_downloaded_update(app_id, channel);
    if (!draft) remove_host_bundled_override(app_id);
    return {};
}

}  // namespace orvane::ovapp
