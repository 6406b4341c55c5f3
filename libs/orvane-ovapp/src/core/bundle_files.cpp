/*
 * Finds and reads the files an app may use, from its bundle, the host's assets or a configured
 * plug-in. resolve_bundle_file picks the source and read_app_json_file parses what it returns.
 * Plug-in files go through resolve_plugin_resource, which checks the real path on disk, and bundle
 * directories go through the confined reader. Reads take a byte limit from the caller, and nearly
 * all failures are reported as a missing resource with the reason in the message.
 */
#include "orvane/ovapp/core/bundle_files.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/service_env.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/appservice/plugin_loader.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/lossy_text.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

// A file of a bundle directory, opened confined to it (no "..", no link out).
std::expected<std::string, OvAppError> read_confined(const fs::path& dir, std::string_view path, std::size_t max_bytes) {
    auto not_found = [&](std::string_view why, const fs::path& resolved) {
        return std::unexpected(OvAppError::resource_not_found(
            fmt::format("{}: {} (resolved: {})", path, why, detail::lossy_path_text(resolved))));
    };
    // Used for messages only; the file is opened from `dir` and `path`. relative_path() drops a
    // leading root, because joining an absolute path would otherwise replace `dir` in the text.
    const fs::path joined = dir / fs::path(std::string(path)).relative_path();
    if (path.starts_with('/') || path.starts_with('\\')) return not_found("path must be relative", joined);
    auto reader = platform::open_asset_reader(dir, path);
    if (!reader) {
        if (reader.error().kind == platform::PlatformError::Kind::AssetNotFound)
            return not_found(std::make_error_code(std::errc::no_such_file_or_directory).message(), joined);
        if (reader.error().kind == platform::PlatformError::Kind::InvalidParameter)
            return not_found("path leaves the bundle", joined);
        return not_found(platform::to_string(reader.error()), joined);
    }
    auto bytes = reader->read_all(max_bytes);
    if (!bytes) return not_found(bytes.error().message(), joined);
    return std::move(*bytes);
}

}  // namespace

std::expected<nlohmann::json, OvAppError> read_app_json_file(const OvApp& app, std::string_view path,
                                                            std::size_t max_bytes) {
    auto bytes = resolve_bundle_file(app, path, max_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    // Bytes that are not valid UTF-8 are replaced before parsing, so they alone do not reject the
    // file. The last argument turns parse exceptions off, and a syntax error shows as a discarded
    // value instead.
    auto parsed = nlohmann::json::parse(base::lossy_utf8(*bytes), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(OvAppError::invalid_json_file(std::string(path)));
    return parsed;
}

std::optional<std::pair<std::string, std::string>> parse_plugin_path(std::string_view path) {
    return appservice::parse_plugin_path(path);
}

// Each service environment has its own tree, so a version installed for dev is not found when
// running as prod: <data_dir>/orvane/plugins/dev against .../plugins/prod.
fs::path plugin_root_dir(const PlatformHandle& context) {
    const bool prod = app_context::current_service_env() == app_context::ServiceEnv::Prod;
    return context.data_dir / "orvane" / "plugins" / (prod ? "prod" : "dev");
}

fs::path plugin_version_dir(const PlatformHandle& context, std::string_view name, std::string_view version) {
    return plugin_root_dir(context) / std::string(name) / std::string(version);
}

// Gives the real path of a plug-in file, or of its version directory when `inner` is empty. A name
// missing from `plugins` has its own error; every later failure gives the same "not found",
// whichever check failed.
std::expected<fs::path, OvAppError> resolve_plugin_resource(const PlatformHandle& context,
                                                            const std::map<std::string, OvPlugin>& plugins,
                                                            std::string_view name, std::string_view inner) {
    const auto entry = plugins.find(std::string(name));
    if (entry == plugins.end()) return std::unexpected(OvAppError::plugin_not_configured(std::string(name)));
    auto missing = [&] {
        return std::unexpected(OvAppError::resource_not_found(
            inner.empty() ? fmt::format("Plugin directory not found: {}", name)
                          : fmt::format("Plugin resource not found: plugin/{}/{}", name, inner)));
    };
    std::error_code ec;
    // canonical() resolves links and ".." and fails if the path does not exist. Both sides must be
    // canonical for path_is_under to compare real locations, so a version directory that links out
    // of the root is refused.
    const auto root = fs::canonical(plugin_root_dir(context), ec);
    if (ec) return missing();
    const auto version = fs::canonical(plugin_version_dir(context, name, entry->second.version), ec);
    if (ec || !path_is_under(version, root)) return missing();
    // Only an install marked with this app's plug-in id is its plug-in.
    const auto& plugin = entry->second;
    // A plug-in configured without an id is expected to carry its name as the marker's id.
    const std::string_view id = plugin.ov_plugin_id.empty() ? name : std::string_view(plugin.ov_plugin_id);
    const auto marker = appservice::read_plugin_marker(version);
    if (!marker || marker->ov_plugin_id != id) return missing();
    if (inner.empty()) return version;
    // An absolute `inner` replaces `version` in this join, and "../other" climbs out of it. The
    // check after it refuses both unless the real file lies under the version directory.
    const auto file = fs::canonical(version / fs::path(std::string(inner)), ec);
    if (ec || !path_is_under(file, version)) return missing();
    return file;
}

// The first match decides, with no fallback to a later source: host-native apps have no files,
// then come plug-in paths, the active bundle directory, host assets for a host-bundled app, and
// last the app's own bundle directory.
std::expected<std::string, OvAppError> resolve_bundle_file(const OvApp& app, std::string_view path,
                                                           std::size_t max_bytes) {
    const auto kind = app.source().kind;
    if (kind == AppSourceOverride::Kind::HostNative) {
        return std::unexpected(OvAppError::resource_not_found(
            fmt::format("{}: synthetic ovapp host {} has no on-disk content", path, app.app_id())));
    }
    std::map<std::string, OvPlugin> plugins;
    std::optional<fs::path> override_dir;
    {
        // The manifest state is copied in this scope so that it is let go before any file is read.
        auto state = app.lock_manifest();
        plugins = state->manifest.plugins;
        override_dir = state->active_bundle_dir;
    }
    if (auto plugin = parse_plugin_path(path)) {
        // The plug-in root hangs off the context's data directory, so without a context there is
        // nowhere to look.
        if (!app.app_context()) return std::unexpected(OvAppError::resource_not_found(
            fmt::format("Plugin resource not found: {}", path)));
        auto resolved = resolve_plugin_resource(*app.app_context(), plugins, plugin->first, plugin->second);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = base::read_file_bytes(*resolved, max_bytes);
        if (!bytes) {
            return std::unexpected(OvAppError::resource_not_found(fmt::format(
                "{}: {} (resolved: {})", path, bytes.error().message(), detail::lossy_path_text(*resolved))));
        }
        return std::move(*bytes);
    }
    if (override_dir) return read_confined(*override_dir, path, max_bytes);
    if (kind == AppSourceOverride::Kind::HostBundled) {
        // Slashes are trimmed on both sides so that the asset path has exactly one at the join: id
        // "home/" and path "/a.js" give "home/a.js".
        std::string_view id = app.app_id();
        while (id.ends_with('/')) id.remove_suffix(1);
        std::string_view relative = path;
        while (relative.starts_with('/')) relative.remove_prefix(1);
        const auto asset_path = fmt::format("{}/{}", id, relative);
        // The app's own context is preferred over the current platform. With neither, the reader
        // is given an empty assets directory.
        const auto platform = app.app_context() ? app.app_context() : current_platform();
        const fs::path assets = platform ? platform->assets_dir : fs::path();
        auto reader = platform::open_asset_reader(assets, asset_path);
        if (!reader) {
            return std::unexpected(OvAppError::resource_not_found(
                fmt::format("{}: {} (asset: {})", path, platform::to_string(reader.error()), asset_path)));
        }
        auto bytes = reader->read_all(max_bytes);
        if (!bytes) {
            return std::unexpected(OvAppError::resource_not_found(
                fmt::format("{}: {} (asset: {})", path, bytes.error().message(), asset_path)));
        }
        return std::move(*bytes);
    }
    return read_confined(app.bundle_dir(), path, max_bytes);
}

}  // namespace orvane::ovapp
