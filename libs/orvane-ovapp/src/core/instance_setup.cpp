// Construction and set-up of mini-app instances.
#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "orvane/app_context/service_env.h"
#include "orvane/app_context/utilities.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/siphash.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/registry_grants.h"
#include "orvane/update/provider.h"
#include "common/lossy_text.h"
#include "common/log_line.h"
#include "common/spawn.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

std::string_view channel_word(bool draft) { return draft ? "draft" : "release"; }

bool is_dev_path(const AppSourceOverride& source) { return source.kind == AppSourceOverride::Kind::DevPath; }

// Creates `dir` with its parents unless it exists; the system's text on failure.
std::expected<void, std::string> ensure_directory(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) return {};
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Deletes the directories of other sessions under the app's temporary root,
// except those still in use; files and names that are not UTF-8 stay.
void sweep_temp_root(const fs::path& temp_root, std::uint64_t session_id) {
    const auto own = std::to_string(session_id);
    std::error_code ec;
    fs::directory_iterator it(temp_root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        const auto name = entry.path().filename().native();
        if (!base::is_valid_utf8(name) || name == own) continue;
        std::error_code type_ec;
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
        if (path_registry_contains(entry.path())) continue;
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);
    }
}

GrantHolder setup_grants(const OvApp& app, asio::any_io_executor& executor) {
    const bool registry_applies = !app.is_home() || app_context::runner_mode_from_env();
    if (!registry_applies || !registry_provider()) return filled_grant_holder(default_grants());
    if (auto record = read_registry_record(app.app_id())) {
        if (auto fresh = stored_grant_for_channel(*record, app.is_draft(), true))
            return filled_grant_holder(grants_from_stored(*fresh));
    }
    auto [publisher, holder] = new_grant_holder();
    detail::spawn_detached(executor, registry_grant_lookup(app.app_id(), app.is_draft(), std::move(publisher)));
    return holder;
}

// Sets up a constructed instance; a failure is logged with `failure_text`
// before the error and the instance dropped.
std::expected<std::shared_ptr<OvApp>, OvAppError> finish_creation(std::shared_ptr<OvApp> app,
                                                                 asio::any_io_executor executor,
                                                                 std::string_view failure_text) {
    if (auto done = setup_ovapp(*app, std::move(executor)); !done) {
        detail::log_event(log::Level::Error, {app->app_id()}, "{}{}", failure_text, to_string(done.error()));
        return std::unexpected(done.error());
    }
    return app;
}

}  // namespace

std::string derive_fingermark(std::string_view app_id, bool draft) {
    std::string fingerprint;
    auto answer = update::registered_provider()->device_fingerprint(draft);
    if (answer) {
        fingerprint = std::move(*answer);
    } else {
        detail::log_event(log::Level::Warn, {app_id}, "Device fingerprint unavailable: {}",
                          update::to_string(answer.error()));
    }
    const std::string_view env = app_context::current_service_env() == app_context::ServiceEnv::Prod ? "prod" : "dev";
    auto text = fmt::format("{}|{}|{}|{}", app_id, channel_word(draft), fingerprint, env);
    text.push_back(static_cast<char>(0xFF));
    return fmt::format("{:x}", base::siphash_1_3(0, 0, text));
}

bool host_asset_has_manifest(std::string_view app_id) {
    auto platform = current_platform();
    if (!platform) return false;
    while (app_id.ends_with('/')) app_id.remove_suffix(1);
    return platform::open_asset_reader(platform->assets_dir, fmt::format("{}/ovapp.json", app_id)).has_value();
}

std::shared_ptr<OvApp> construct_ovapp(std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
                                       std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft,
                                       OvAppKind kind) {
    const auto session_id = detail::CoreStateRef()->next_session_id.fetch_add(1);
    auto source = app_source_override(app_id).value_or(AppSourceOverride::installed());
    if (draft && source.kind == AppSourceOverride::Kind::HostBundled) source = AppSourceOverride::installed();
    const bool is_draft = draft || is_dev_path(source);
    return std::make_shared<OvApp>(OvApp::Key{}, std::move(app_id), std::move(app_context), std::move(worker_pool),
                                   is_draft, kind, session_id, std::move(source));
}

std::expected<void, OvAppError> setup_ovapp(OvApp& app, asio::any_io_executor executor) {
    const fs::path data = app.app_context_ ? app.app_context_->data_dir : fs::path();
    const fs::path cache = app.app_context_ ? app.app_context_->cache_dir : fs::path();
    const auto& app_id = app.app_id_;
    const auto channel = app.is_draft_ ? ReleaseType::Draft : ReleaseType::Release;

    // Fingermark: the installed record's, else derived.
    std::optional<OvAppRecord> record;
    if (auto read = read_installed_record(app_id, channel); read && *read) record = std::move(**read);
    app.fingermark_ = record ? record->fingermark : derive_fingermark(app_id, app.is_draft_);
    const auto& fm = app.fingermark_;

    // Bundle directory by the source override.
    auto trimmed_install_path = [&]() -> std::optional<fs::path> {
        if (!record) return std::nullopt;
        const auto text = base::trim_white_space(record->install_path.native());
        if (text.empty()) return std::nullopt;
        return fs::path(std::string(text));
    };
    app.bundle_dir_ = data / "orvane" / "ovapps" / fm;
    switch (app.source_.kind) {
        case AppSourceOverride::Kind::Installed:
            if (auto path = trimmed_install_path()) app.bundle_dir_ = *path;
            break;
        case AppSourceOverride::Kind::DevPath:
            detail::log_event(log::Level::Info, {app_id}, "Using dev path for ovapp bundle: {}",
                              detail::lossy_path_text(app.source_.path));
            app.bundle_dir_ = app.source_.path;
            break;
        case AppSourceOverride::Kind::HostBundled:
        case AppSourceOverride::Kind::HostNative: {
            std::optional<fs::path> candidate;
            if (auto path = trimmed_install_path()) {
                std::error_code ec;
                if (fs::is_regular_file(*path / "ovapp.json", ec)) candidate = *path;
            }
            if (app.source_.kind == AppSourceOverride::Kind::HostBundled && candidate &&
                !host_asset_has_manifest(app_id)) {
                app.source_ = AppSourceOverride::installed();
                app.bundle_dir_ = *candidate;
            } else {
                app.bundle_dir_ = data / "orvane" / "builtin" / fm;
            }
            break;
        }
    }

    app.storage_file_ = data / "orvane" / "storage" / (fm + ".kvs");

    app.user_data_dir_ = data / "orvane" / "userdata" / fm;
    if (auto made = ensure_directory(app.user_data_dir_); !made)
        return std::unexpected(OvAppError::io_error(fmt::format("Failed to create user data directory: {}", made.error())));

    app.user_cache_dir_ = data / "orvane" / "usercache" / fm;
    app.user_cache_in_use_ = register_paths_in_use(app.user_cache_dir_);
    if (auto made = ensure_directory(app.user_cache_dir_); !made)
        return std::unexpected(OvAppError::io_error(fmt::format("Failed to create cache directory: {}", made.error())));

    const auto temp_root = cache / "orvane" / "ovapps" / "temp" / fm;
    {
        std::error_code ec;
        fs::create_directories(temp_root, ec);
    }
    sweep_temp_root(temp_root, app.session_id_);

    app.session_temp_dir_ = temp_root / std::to_string(app.session_id_);
    app.session_temp_in_use_ = register_paths_in_use(app.session_temp_dir_);
    if (auto made = ensure_directory(app.session_temp_dir_); !made)
        return std::unexpected(OvAppError::io_error(fmt::format("Failed to create temp directory: {}", made.error())));

    if (app.source_.kind == AppSourceOverride::Kind::HostNative) {
        app.lock_manifest()->logic_cleared = true;
        return {};
    }

    if (auto loaded = load_ovapp_config(app, true); !loaded) return std::unexpected(loaded.error());

    app.grants_ = setup_grants(app, executor);
    return {};
}

std::expected<std::shared_ptr<OvApp>, OvAppError> create_regular_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor) {
    return finish_creation(
        construct_ovapp(std::move(app_id), std::move(app_context), std::move(worker_pool), draft, OvAppKind::Regular),
        std::move(executor), "Setup failed: ");
}

std::expected<std::shared_ptr<OvApp>, OvAppError> create_home_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor) {
    auto app = construct_ovapp(std::move(app_id), std::move(app_context), std::move(worker_pool), draft, OvAppKind::Home);
    app->is_home_ = true;
    return finish_creation(std::move(app), std::move(executor), "Setup failed for home app: ");
}

std::expected<std::shared_ptr<OvApp>, OvAppError> create_control_surface_ovapp(
    std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
    std::shared_ptr<const WorkerPoolHandle> worker_pool, bool draft, asio::any_io_executor executor) {
    return finish_creation(construct_ovapp(std::move(app_id), std::move(app_context), std::move(worker_pool), draft,
                                           OvAppKind::ControlSurface),
                           std::move(executor), "Setup failed for control surface: ");
}

void register_instance_session(SessionTable& table, const InstanceMap& instances, std::shared_ptr<OvApp> app) {
    std::vector<std::shared_ptr<OvApp>> dropped;  // released after the lock
    std::lock_guard lock(table.mutex);
    for (auto it = table.sessions.begin(); it != table.sessions.end();) {
        const auto& entry = it->second;
        const bool mapped = lookup_instance(instances, entry->app_id()) == entry;
        const auto& gate = entry->shutdown_gate();
        const bool idle = !gate || gate->active_use_count() == 0;
        if (!mapped && ovapp_session_terminated(*entry) && idle) {
            dropped.push_back(std::move(it->second));
            it = table.sessions.erase(it);
        } else {
            ++it;
        }
    }
    const auto id = app->session_id();
    table.sessions.insert_or_assign(id, std::move(app));
}

}  // namespace orvane::ovapp
