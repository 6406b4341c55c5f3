#include "orvane/platform/host_update.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/platform/host_exit.h"
#include "orvane/platform/host_text.h"
#include "orvane/platform/update_card.h"
#include "orvane/update/self_update.h"
#include "orvane/update/update_helper.h"
#include "process_state.h"
#include "ostrel/pal/paths.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHostUpdateLog = "orvane_platform::host_update";

bool is_zip(const fs::path& package) {
    std::string ext = package.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".zip") return true;
    return base::read_file_head(package, 4).value_or(std::string()) == std::string_view("PK\x03\x04", 4);
}

// An install that Debian's package manager owns is updated by it, never by us.
bool owned_by_package_manager(const fs::path& executable) {
    std::error_code ec;
    for (fs::directory_iterator it("/var/lib/dpkg/info", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".list") continue;
        const auto list = base::read_file_bytes(it->path(), base::kMaxSystemFileBytes);
        if (!list) continue;
        for (const auto line : base::text_lines(*list))
            if (line == executable.native()) return true;
    }
    return false;
}


std::unexpected<PlatformError> invalid(std::string text) {
    return std::unexpected(PlatformError::invalid_parameter(std::move(text)));
}

// The portable kind: the payload's manifest names this install and the
// verified version, the payload carries "portable", and the launcher that
// started us is known. Gives the launcher's file and process.
std::expected<std::pair<fs::path, pid_t>, PlatformError> check_portable_update(const WindowsAppConfig& config,
                                                                                const fs::path& payload,
                                                                                const fs::path& executable,
                                                                                std::string_view description,
                                                                                pid_t host_pid) {
    const auto text = base::read_file_bytes(payload / ".orvane-update" / "manifest.json", base::kMaxManifestBytes);
    if (!text && text.error() == std::errc::file_too_large)
        return invalid("Invalid distribution manifest: larger than a manifest can be");
    if (!text)
        return invalid("Update has no distribution manifest: No such file or directory. Publish a package built "
                       "with --format portable.");
    const auto manifest = nlohmann::json::parse(*text, nullptr, false);
    if (manifest.is_discarded()) return invalid("Invalid distribution manifest: not valid JSON");
    const auto verified = nlohmann::json::parse(description, nullptr, false);
    if (verified.is_discarded()) return invalid("the verified update description is not valid JSON");
    if (!verified.is_object() || !verified.contains("version") || !verified["version"].is_string())
        return invalid("Missing verified update version");
    auto text_is = [&](const char* key, const std::string& want) {
        return manifest.is_object() && manifest.contains(key) && manifest[key].is_string() &&
               manifest[key].get<std::string>() == want;
    };
    const bool schema = manifest.is_object() && manifest.contains("schemaVersion") &&
                        manifest["schemaVersion"].is_number() && manifest["schemaVersion"] == 1;
    if (!schema || !text_is("appId", config.windows_app_id) || !text_is("architecture", "x64") ||
        !text_is("executable", executable.filename().string()) ||
        !text_is("version", verified["version"].get<std::string>()))
        return invalid("Update identity, architecture, executable or version does not match this installation/update");
    std::error_code ec;
    if (!fs::is_regular_file(payload / "portable", ec))
        return invalid("Update does not include portable; publish all supported formats together");
    const char* launcher = std::getenv("ORVANE_PORTABLE_EXECUTABLE");
    if (!launcher || !fs::path(launcher).is_absolute() || !fs::is_regular_file(launcher, ec))
        return invalid("Portable launcher path is unavailable");
    std::string_view pid_text = std::getenv("ORVANE_PORTABLE_LAUNCHER_PID") ? std::getenv("ORVANE_PORTABLE_LAUNCHER_PID") : "";
    if (pid_text.starts_with('+')) pid_text.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto [end, parsed] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (pid_text.empty() || parsed != std::errc{} || end != pid_text.data() + pid_text.size() || pid == 0 ||
        pid > std::uint32_t(std::numeric_limits<pid_t>::max()) || pid_t(pid) == host_pid)
        return invalid("Portable launcher process is unavailable");
    return std::pair{fs::path(launcher), pid_t(pid)};
}

}  // namespace

fs::path update_work_dir(const WindowsAppConfig& config) { return config.cache_dir / "Orvane" / "app_updates"; }

std::expected<void, PlatformError> apply_host_update(const WindowsAppConfig& config, const fs::path& package,
                                                     std::string_view description, std::string_view expected_sha256) {
    const fs::path executable = ostrel::pal::launcher_executable();
    if (executable.empty())
        return std::unexpected(PlatformError::platform("Failed to resolve current executable path"));
    return apply_host_update_for(config, package, description, expected_sha256, executable, ::getpid());
}

std::expected<void, PlatformError> apply_host_update_for(const WindowsAppConfig& config, const fs::path& package,
                                                         std::string_view description,
                                                         std::string_view expected_sha256,
                                                         const fs::path& executable, pid_t host_pid) {
    if (!is_unpackaged())
        return std::unexpected(PlatformError::not_supported("packaged installs are updated through their store"));
    std::error_code ec;
    if (!fs::exists(package, ec))
        return std::unexpected(
            PlatformError::invalid_parameter(fmt::format("Update package does not exist: {}", package.string())));
    if (!executable.has_parent_path() || executable.parent_path() == executable)
        return std::unexpected(PlatformError::platform(
            fmt::format("Current executable has no parent directory: {}", executable.string())));
    const fs::path exe_dir = executable.parent_path();
    if (owned_by_package_manager(executable))
        return std::unexpected(
            PlatformError::not_supported("this install belongs to the system's package manager; update it there"));
    // A folder carries no digest to check, so only a verified archive is staged.
    if (fs::is_directory(package, ec) || !is_zip(package))
        return std::unexpected(PlatformError::invalid_parameter(fmt::format(
            "Unsupported update package {}. Expected a .zip of the install directory.", package.string())));
    if (auto checked = update::verify_package_digest(package, expected_sha256); !checked)
        return std::unexpected(std::move(checked.error()));

    const fs::path work = update_work_dir(config);
    const fs::path staging = work / "staged" / update::update_run_id();
    if (auto extracted = update::extract_update_package(package, staging / "expanded"); !extracted)
        return std::unexpected(std::move(extracted.error()));
    auto payload = update::inspect_update_payload(staging / "expanded", executable.filename().string());
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto kind = update::read_distribution_kind(exe_dir);
    if (!kind) return std::unexpected(std::move(kind.error()));
    update::UpdateHelperPlan plan{host_pid, exe_dir, *payload, executable, staging, {}, 0};
    if (*kind == update::DistributionKind::Portable) {
        auto launcher = check_portable_update(config, *payload, executable, description, host_pid);
        if (!launcher) return std::unexpected(std::move(launcher.error()));
        plan.launcher = launcher->first;
        plan.launcher_pid = launcher->second;
    }

    const fs::path helper_dir = work / "helper";
    fs::create_directories(helper_dir, ec);
    if (ec)
        return std::unexpected(PlatformError::platform(
            fmt::format("Failed to create update helper directory {}: {}", helper_dir.string(), ec.message())));
    StagedUpdate staged;
    staged.helper_program = executable;
    staged.helper_arguments = update::update_helper_arguments(plan);
    staged.log_path = helper_dir / fmt::format("apply-host-update-{}.log", update::update_run_id());
    {
        const detail::StateRef slot_ref;
        auto& slot = slot_ref->staged;
        std::lock_guard lock(slot.mutex);
        slot.staged = std::move(staged);
        slot.runtime = config;
    }

    UpdateCardRequest request = parse_update_card_info(description);
    request.product_name = config.product_name;
    request.locale = config.user_locale_name;
    request.icon_path = find_update_card_icon(config.assets_dir);
    const auto size = fs::file_size(package, ec);
    request.size = ec ? std::nullopt : std::optional<std::uint64_t>(size);
    set_callout_identity(config.product_name, config.user_locale_name);
    present_update_prompt(std::move(request));
    return {};
}

bool launch_staged_update() {
    std::optional<StagedUpdate> staged;
    WindowsAppConfig runtime;
    {
        const detail::StateRef slot_ref;
        auto& slot = slot_ref->staged;
        std::lock_guard lock(slot.mutex);
        staged.swap(slot.staged);
        runtime = slot.runtime;
    }
    if (!staged) return false;
    std::error_code ec;
    fs::path cwd = fs::temp_directory_path(ec);
    if (ec) cwd = "/";
    auto started = update::spawn_detached(staged->helper_program, staged->helper_arguments, cwd, staged->log_path);
    if (!started) {
        log::warn(kHostUpdateLog, "Failed to apply staged update: {}",
                  to_string(PlatformError::platform(fmt::format("Failed to launch update helper {}: {}",
                                                                staged->helper_program.string(), started.error().text))));
        const detail::StateRef slot_ref;
        auto& slot = slot_ref->staged;
        std::lock_guard lock(slot.mutex);
        if (!slot.staged) slot.staged = std::move(staged);
        return false;
    }
    log::info(kHostUpdateLog, "update helper started (pid {}); the host exits", *started);
    (void)request_host_exit(runtime);
    return true;
}

std::optional<StagedUpdate> staged_update() {
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->staged;
    std::lock_guard lock(slot.mutex);
    return slot.staged;
}

bool is_unpackaged() {
    std::error_code ec;
    return !fs::exists("/.flatpak-info", ec) && std::getenv("SNAP") == nullptr;
}

bool is_store_package() { return !is_unpackaged(); }

bool open_store_listing_url(std::string_view url) {
    if (auto opened = open_with_system_handler(url); !opened) {
        log::warn(kHostUpdateLog, "[orvane] failed to open store listing: {}", to_string(opened.error()));
        return false;
    }
    return true;
}

std::optional<std::string> store_url_from_description(std::string_view description) {
    const auto json = nlohmann::json::parse(description, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto it = json.find("storeUrl");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    std::string url = std::string(base::trim_white_space(it->get_ref<const std::string&>()));
    if (url.empty()) return std::nullopt;
    return url;
}

}  // namespace orvane::platform
