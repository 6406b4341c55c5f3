#include "orvane/host/dev_mode.h"

#include <atomic>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/host/app_config_loader.h"
#include "orvane/host/dev_bundle.h"
#include "orvane/log/event.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/manager/manager.h"
#include "host_names.h"
#include "process_state.h"

namespace orvane::host {
namespace {


// The environment variable's value; none when unset or not UTF-8.
std::optional<std::string> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

struct OvAppManifest {
    std::string app_id;
    std::string version;
};

std::expected<OvAppManifest, json::JsonError> parse_ovapp_manifest(std::string_view text) {
    static constexpr json::Field kFields[] = {{"appId", true}, {"version", true}};
    static constexpr json::RecordSpec kSpec{"OvAppManifest", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<OvAppManifest> {
        OvAppManifest manifest;
        auto status = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            return i == 0 ? json::read_into(manifest.app_id, r.read_string())
                          : json::read_into(manifest.version, r.read_string());
        });
        if (!status) return std::unexpected(status.error());
        return manifest;
    });
}

std::expected<ExplicitDevConfig, std::string> read_dev_config(const std::filesystem::path& root) {
    const auto file = root / "ovapp.json";
    auto text = base::read_file_bytes(file, base::kMaxManifestBytes);
    if (!text) return std::unexpected(fmt::format("failed to read {}: {}", file.string(), text.error().message()));
    auto manifest = parse_ovapp_manifest(*text);
    if (!manifest) return std::unexpected(fmt::format("invalid {}: {}", file.string(), manifest.error().to_string()));
    ExplicitDevConfig config{root, std::string(base::trim_white_space(manifest->app_id)),
                             std::string(base::trim_white_space(manifest->version))};
    if (config.app_id.empty()) return std::unexpected(fmt::format("\"appId\" must not be empty in {}", file.string()));
    if (config.version.empty()) {
        return std::unexpected(fmt::format("\"version\" must not be empty in {}", file.string()));
    }
    return config;
}

// Paths compared component by component: "a/b/", "a//b" and "a/./b" name "a/b".
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const auto text = part.string();
        if (text.empty() || (text == "." && !out.empty())) continue;
        out.push_back(text);
    }
    return out;
}

bool same_config(const ExplicitDevConfig& a, const ExplicitDevConfig& b) {
    return a.app_id == b.app_id && a.version == b.version && components(a.root) == components(b.root);
}

void install_dev_config(ExplicitDevConfig config) {
    const detail::StateRef state;
    auto& slot = state->dev_config;
    std::shared_ptr<const ExplicitDevConfig> installed = slot.load();
    if (!installed) {
        auto fresh = std::make_shared<const ExplicitDevConfig>(std::move(config));
        if (slot.compare_exchange_strong(installed, fresh)) {
            log::info(kBootstrapLogTarget, "Installed explicit ovapp dev config: appid={}, version={}, root={}", fresh->app_id,
                      fresh->version, fresh->root.string());
        } else {
            log::warn(kBootstrapLogTarget, "Ovapp dev config already set");
        }
        return;
    }
    if (same_config(*installed, config)) return;
    log::warn(kBootstrapLogTarget, "Ovapp dev config already set for appid={}, refusing conflicting appid={}", installed->app_id,
              config.app_id);
}

// The configuration of a development run: app.json when the assets have one,
// else host defaults with the given home app.
std::optional<app_context::AppConfig> dev_road(const WindowsAppConfig& config, std::string_view home_app_id,
                                               std::string_view home_app_version, bool explicit_mode) {
    auto reader = platform::open_asset_reader(config.assets_dir, kAppJsonFileName);
    if (reader) return load_app_config(config);
    if (reader.error().kind == platform::PlatformError::Kind::AssetNotFound) {
        if (explicit_mode) {
            log::info(kBootstrapLogTarget, "Bootstrapping host in explicit ovapp dev mode using host defaults for {}", kAppJsonFileName);
        }
        return dev_default_app_config(config.windows_app_id, home_app_id, home_app_version);
    }
    log::error(kBootstrapLogTarget, "Failed to read app.json: {}", platform::to_string(reader.error()));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> install_explicit_dev_config_from_env() {
    const auto value = env_text(kOvappPathVariable);
    if (!value) return std::nullopt;
    const std::string trimmed(base::trim_white_space(*value));
    if (trimmed.empty()) {
        log::warn(kBootstrapLogTarget, "{} is set but empty; ignoring", kOvappPathVariable);
        return std::nullopt;
    }
    const std::filesystem::path given(trimmed);
    std::error_code error;
    const auto root = std::filesystem::exists(given / "dist" / "ovapp.json", error) ? given / "dist" : given;
    if (!std::filesystem::exists(root, error)) {
        log::warn(kBootstrapLogTarget, "{} path does not exist: {}", kOvappPathVariable, root.string());
        return fmt::format("{} path does not exist: {}", kOvappPathVariable, root.string());
    }
    if (!std::filesystem::exists(root / "logic.js", error)) {
        log::warn(kBootstrapLogTarget, "{} logic.js not found in {} (continuing; build output may be incomplete)",
                  kOvappPathVariable, root.string());
    }
    auto config = read_dev_config(root);
    if (!config) {
        log::warn(kBootstrapLogTarget, "Failed to initialize ovapp dev config from {}={}: {}", kOvappPathVariable, trimmed,
                  config.error());
        return fmt::format("{}={}: {}", kOvappPathVariable, trimmed, config.error());
    }
    install_dev_config(std::move(*config));
    return std::nullopt;
}

std::shared_ptr<const ExplicitDevConfig> explicit_dev_config() { return detail::StateRef()->dev_config.load(); }

std::optional<app_context::AppConfig> choose_host_app_config(const WindowsAppConfig& config) {
    if (const auto dev = explicit_dev_config()) return dev_road(config, dev->app_id, dev->version, true);
    if (const auto runner = env_text(kRunnerWebUrlVariable); runner && !base::is_blank(*runner)) {
        return dev_road(config, {}, {}, false);
    }
    return load_app_config(config);
}

void run_dev_hooks() {
    static std::once_flag raise_once;
    std::call_once(raise_once, [] {
        if (ovapp::dev_ws_enabled() && !log::event_enabled(log::Level::Debug)) log::set_log_level(log::Level::Debug);
    });
    ovapp::install_dev_bundle_hook([](const std::string& app_id) { ensure_dev_bundle(app_id); });
    sync_home_dev_bundle();
    register_explicit_dev_source();
}

}  // namespace orvane::host
