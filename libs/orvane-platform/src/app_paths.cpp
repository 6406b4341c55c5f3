/*
 * Builds the host's start configuration from app.json and the environment. The product name and
 * app id are read leniently, replaced by defaults where absent, and then checked strictly, because
 * both become folder names in the state path. The state root comes from an override or from a
 * folder under the data home, and the data and cache folders hang off it. Working out that root
 * can rename an existing folder on disk, so loading the configuration is not a pure read.
 */
#include "orvane/platform/app_paths.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/json_text.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "ostrel/pal/locale.h"
#include "ostrel/pal/paths.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvane_platform::app_paths";

// A missing or non-string member gives none, so the caller's default applies. A blank string gives
// an engaged empty value, which no default replaces and check_app_identity then rejects.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::string(base::trim_white_space(it->get_ref<const std::string&>()));
}

// One folder name directly under its parent: nothing that climbs or descends.
bool names_one_folder(std::string_view name) {
    if (base::is_blank(name) || name == "." || name == "..") return false;
    for (const char c : name) {
        // Compared as unsigned: where char is signed, the bytes of non-ASCII UTF-8 are negative
        // and would fall below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// Looks at the entry itself without following links, so a dangling symlink counts as present.
bool exists_as_anything(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

AppJsonIdentity read_app_json_identity(const fs::path& assets_dir) {
    const auto text = base::read_file_bytes(assets_dir / "app.json", base::kMaxManifestBytes);
    if (!text) return {};
    const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // A failed parse yields a discarded value, which is no object either, so this one test covers
    // bad syntax as well as arrays and scalars.
    if (!json.is_object()) return {};
    return {string_member(json, "productName"), string_member(json, "windowsAppId")};
}

std::expected<void, PlatformError> check_app_identity(std::string_view product_name, std::string_view app_id) {
    for (const auto& [key, name] : {std::pair{"productName", product_name}, std::pair{"windowsAppId", app_id}}) {
        if (!names_one_folder(name))
            return std::unexpected(PlatformError::invalid_parameter(
                fmt::format("{} {} in app.json cannot name a state folder", key, json::debug_quote(name))));
    }
    return {};
}

// With app id "demo.app" and product "Demo", an existing base/demo.app wins; otherwise base/Demo
// is renamed to it, but only if it holds the marker file. The default app id stays in the
// product-named folder.
fs::path resolve_state_root(const fs::path& base, std::string_view app_id, std::string_view product_name) {
    const fs::path legacy = base / fs::path(std::string(product_name));
    if (app_id == kDefaultAppId) return legacy;

    const fs::path candidate = base / fs::path(std::string(app_id));
    if (exists_as_anything(candidate)) return candidate;
    if (legacy == candidate) return candidate;
    std::error_code ec;
    // Without the marker, a folder that merely shares the product's name is left alone.
    if (!fs::is_regular_file(legacy / fs::path(std::string(kLegacyStateMarker)), ec)) return candidate;

    // One rename, no copy: a half-moved state folder would be worse than either.
    fs::rename(legacy, candidate, ec);
    if (ec) {
        log::warn(kLogTarget, "keeping app state at {}; could not move it to {}: {}", legacy.string(),
                  candidate.string(), ec.message());
        // The existing state stays in use, and a later start tries the move again while the
        // candidate is still absent.
        return legacy;
    }
    log::info(kLogTarget, "moved app state from {} to {}", legacy.string(), candidate.string());
    return candidate;
}

fs::path default_assets_dir() {
    const fs::path exe = ostrel::pal::launcher_executable();
    if (!exe.has_parent_path()) return fs::path(std::string(kAssetsDirName));
    return exe.parent_path() / fs::path(std::string(kAssetsDirName));
}

std::expected<WindowsAppConfig, PlatformError> windows_app_config_for_assets(const fs::path& assets_dir,
                                                                             const ostrel::pal::EnvLookup& env) {
    const AppJsonIdentity identity = read_app_json_identity(assets_dir);
    WindowsAppConfig config;
    config.assets_dir = assets_dir;
    config.product_name = identity.product_name.value_or(std::string(kDefaultProductName));
    config.windows_app_id = identity.app_id.value_or(std::string(kDefaultAppId));
    // Must come before any path is joined: appending an absolute name such as "/x" would discard
    // the base altogether.
    if (auto checked = check_app_identity(config.product_name, config.windows_app_id); !checked)
        return std::unexpected(std::move(checked.error()));

    fs::path state_root;
    // An override is the state root as it stands: no app id folder is added and no earlier state
    // is moved.
    if (auto override_root = ostrel::pal::state_root_override(env)) {
        state_root = std::move(*override_root);
    } else {
        std::error_code ec;
        fs::path base;
        if (auto data_home = ostrel::pal::xdg_data_home(env)) {
            base = std::move(*data_home);
        } else {
            base = fs::temp_directory_path(ec);
        }
        state_root = resolve_state_root(base, config.windows_app_id, config.product_name);
    }
    config.data_dir = state_root / "data";
    config.cache_dir = state_root / "cache";
    config.user_locale_name = ostrel::pal::user_locale_name(env);
    return config;
}

std::expected<WindowsAppConfig, PlatformError> windows_app_config_for_assets(const fs::path& assets_dir) {
    return windows_app_config_for_assets(assets_dir, ostrel::pal::system_env);
}

std::expected<WindowsAppConfig, PlatformError> load_windows_app_config() {
    return windows_app_config_for_assets(default_assets_dir());
}

}  // namespace orvane::platform
