/*
 * Switches the service environment that the next launch will use, by writing or removing an
 * override file in the data folder. The target is the opposite of the environment now running; the
 * build's own environment is expressed by having no override. Checks, comparison with the stored
 * value, the change and the new state all happen under one file lock.
 */
#include "orvane/logic/service_env_switch.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::logic {
namespace {

namespace stdfs = std::filesystem;
using app_context::ServiceEnv;
using app_context::ServiceEnvError;
using Status = std::expected<void, ServiceEnvError>;

// Gives texts of the form "<action> <path>: <system message>".
ServiceEnvError io_error(std::string_view action, const stdfs::path& path, const std::error_code& error) {
    return ServiceEnvError::io(fmt::format("{} {}: {}", action, path.string(), error.message()));
}

Status write_override(const stdfs::path& path, ServiceEnv env) {
    const stdfs::path dir = path.parent_path();
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return std::unexpected(io_error("create", dir, ec));

    // Doubled braces are fmt's escape for a single one, so the result is a JSON object with one
    // member.
    const std::string content = fmt::format("{{\n  \"serviceEnv\": \"{}\"\n}}", app_context::to_string(env));
    // A directory in the file's place is moved aside for the write.
    if (auto written = base::write_file_atomic(path, content, {.displace_folder = true}); !written)
        return std::unexpected(io_error("write", path, written.error()));
    return {};
}

Status remove_override(const stdfs::path& path) {
    std::error_code ec;
    // `remove` returns false without an error when the file does not exist, so a missing override
    // counts as success.
    if (!stdfs::remove(path, ec) && ec) return std::unexpected(io_error("remove", path, ec));
    (void)ostrel::pal::fsync_directory(path.parent_path());  // durability only; the removal itself happened
    return {};
}

}  // namespace

std::expected<app_context::ServiceEnvState, ServiceEnvError> toggle_service_env() {
    auto installed = app_context::installed_service_env();
    if (!installed) return std::unexpected(std::move(installed.error()));
    return toggle_service_env(*installed);
}

std::expected<app_context::ServiceEnvState, ServiceEnvError> toggle_service_env(
    const app_context::InstalledServiceEnv& installed) {
    const auto& state = installed.state;
    const ServiceEnv build = state.build_env;
    const ServiceEnv current = state.current_env;
    // Derived from the running environment, not the stored one: toggling twice before a restart
    // aims at the same target again and finds the file up to date.
    const ServiceEnv target = current == ServiceEnv::Dev ? ServiceEnv::Prod : ServiceEnv::Dev;
    const auto selectable = [&](ServiceEnv env) { return std::ranges::find(state.selectable_envs, env) != state.selectable_envs.end(); };

    // Held until return, so no other holder of the lock can change the file between the load below
    // and the write.
    auto lock = app_context::lock_service_env_file();
    // A dev build that runs Prod gets past this check, as its target is then its own environment.
    if (build == ServiceEnv::Dev && current == ServiceEnv::Dev) {
        return std::unexpected(ServiceEnvError::invalid("only a prod build can switch the service environment"));
    }
    // Tested before the target, so this message wins when neither environment is configured.
    if (target != build && !selectable(build)) {
        return std::unexpected(ServiceEnvError::invalid("the build environment has no configured Orvane server"));
    }
    if (!selectable(target)) {
        return std::unexpected(ServiceEnvError::invalid(
            fmt::format("service environment '{}' is not configured in this build", app_context::to_string(target))));
    }

    // The build's own environment needs no override.
    const bool override_wanted = target != build;
    const stdfs::path path = app_context::service_env_file_path(installed.data_dir);
    // Stays false when loading fails, so an unreadable override is rewritten or removed rather
    // than kept.
    bool up_to_date = false;
    if (auto stored = app_context::load_service_env(installed.data_dir)) {
        auto value = *stored;
        // A stored environment that cannot be selected counts as no override.
        if (value && !selectable(*value)) value.reset();
        // For a prod build running Prod the target is Dev, and a stored Dev needs no write.
        // Running Dev the target is Prod, and a stored Dev must be removed.
        up_to_date = override_wanted ? value == target : !value.has_value();
    }
    if (!up_to_date) {
        auto changed = override_wanted ? write_override(path, target) : remove_override(path);
        if (!changed) return std::unexpected(std::move(changed.error()));
    }
    return app_context::with_next_launch_env(installed.data_dir, state);
}

}  // namespace orvane::logic
