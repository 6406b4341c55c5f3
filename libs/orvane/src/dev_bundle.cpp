#include "orvane/host/dev_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/host/dev_mode.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/transfer/http_client.h"
#include "process_state.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDevtoolLogTarget = "orvane::devtool";

// One request to the development server, which speaks plain http only.
std::expected<transfer::HttpResponse, std::string> dev_get(std::string_view url) {
    if (!url.starts_with("http://")) return std::unexpected(fmt::format("dev bundle URL must use http://, got {}", url));
    auto got = transfer::http_get({std::string(url), base::kMaxDevelopmentFileBytes, kDevHttpConnectTimeout,
                                   kDevHttpReadTimeout, kDevHttpTransferTimeout});
    if (!got) return std::unexpected(std::move(got.error().text));
    return std::move(*got);
}

struct DevManifestFile {
    std::string path;
    std::string hash;
    std::uint64_t size = 0;
};

struct DevManifest {
    std::string app_id;
    std::string version;
    std::string dist_hash;
    std::vector<DevManifestFile> files;
};

json::Result<DevManifestFile> read_manifest_file(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"path", true}, {"hash", true}, {"size", true}};
    static constexpr json::RecordSpec kSpec{"DevManifestFile", kFields};
    DevManifestFile file;
    auto status = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return json::read_into(file.path, r.read_string());
            case 1: return json::read_into(file.hash, r.read_string());
            default: return json::read_into(file.size, r.read_unsigned());
        }
    });
    if (!status) return std::unexpected(status.error());
    return file;
}

std::expected<DevManifest, json::JsonError> parse_dev_manifest(std::string_view text) {
    static constexpr json::Field kFields[] = {{"appId", true}, {"version", true}, {"distHash", true}, {"files", true}};
    static constexpr json::RecordSpec kSpec{"DevManifest", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<DevManifest> {
        DevManifest manifest;
        auto status = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return json::read_into(manifest.app_id, r.read_string());
                case 1: return json::read_into(manifest.version, r.read_string());
                case 2: return json::read_into(manifest.dist_hash, r.read_string());
                default: return json::read_list_into(r, manifest.files, [&] { return read_manifest_file(r); });
            }
        });
        if (!status) return std::unexpected(status.error());
        return manifest;
    });
}

std::string manifest_text(const DevManifest& manifest) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : manifest.files) {
        files.push_back({{"path", file.path}, {"hash", file.hash}, {"size", file.size}});
    }
    const nlohmann::ordered_json document = {{"appId", manifest.app_id},
                                             {"version", manifest.version},
                                             {"distHash", manifest.dist_hash},
                                             {"files", std::move(files)}};
    return document.dump(2);
}

// The app's local folder: the id with every character but ASCII letters,
// digits, "-", "." and "_" replaced by "_", so it is always one path part.
std::string dev_folder_name(std::string_view app_id) { return base::plain_name(app_id); }

// A name that is safe as one folder name: it can neither climb out nor hide.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain) return false;
    }
    return true;
}

bool is_relative_file_path(std::string_view path) {
    if (path.empty() || path.starts_with('/') || path.starts_with('\\')) return false;
    if (path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A checked relative path ("a/b.js") below `root`.
fs::path below(const fs::path& root, std::string_view relative) {
    fs::path out = root;
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        const auto length = end == std::string_view::npos ? std::string_view::npos : end - start;
        out /= std::string(relative.substr(start, length));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::optional<std::string> check_manifest(const DevManifest& manifest, std::string_view app_id) {
    if (manifest.app_id != app_id) {
        return fmt::format("dev manifest appId '{}' does not match requested appId '{}'", manifest.app_id, app_id);
    }
    if (base::is_blank(manifest.version) || base::is_blank(manifest.dist_hash)) {
        return "dev manifest missing version or distHash";
    }
    // The build's hash names the staging folder.
    if (!is_plain_name(manifest.dist_hash)) return fmt::format("invalid dev manifest distHash: {}", manifest.dist_hash);
    std::set<std::string_view> seen;
    bool has_ovapp_json = false;
    for (const auto& file : manifest.files) {
        if (!is_relative_file_path(file.path)) return fmt::format("invalid relative dev file path: {}", file.path);
        if (base::is_blank(file.hash)) return fmt::format("dev manifest file missing hash: {}", file.path);
        if (!seen.insert(file.path).second) return fmt::format("duplicate dev manifest file: {}", file.path);
        has_ovapp_json = has_ovapp_json || file.path == "ovapp.json";
    }
    if (!has_ovapp_json) return "dev manifest does not include ovapp.json";
    return std::nullopt;
}

std::optional<DevManifest> read_local_manifest(const fs::path& current) {
    auto text = base::read_file_bytes(current / kLocalDevManifestName, base::kMaxManifestBytes);
    if (!text) return std::nullopt;
    auto manifest = parse_dev_manifest(*text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Whether this run may fetch development bundles at all.
bool development_run() {
    return app_context::current_service_env() == app_context::ServiceEnv::Dev || explicit_dev_config() != nullptr ||
           ovapp::dev_ws_enabled();
}

void record_source(const std::string& app_id, const fs::path& dir) {
    ovapp::set_app_source_override_value(app_id, ovapp::AppSourceOverride::dev_path(dir));
}

DevBundleSync fill_and_publish(const std::string& app_id, const std::string& base_url, const fs::path& app_dir,
                               const DevManifest& manifest, const std::optional<DevManifest>& local) {
    const fs::path current = app_dir / "current";
    const fs::path previous = app_dir / "previous";
    const fs::path staging = app_dir / fmt::format("staging-{}", manifest.dist_hash);
    std::error_code error;

    fs::create_directories(app_dir, error);
    if (error) return DevBundleSync::failed(fmt::format("failed to create {}: {}", app_dir.string(), error.message()));
    if (entry_exists(staging)) {
        if (auto removed = base::remove_tree_below(app_dir, staging); !removed) {
            return DevBundleSync::failed(
                fmt::format("failed to clear {}: {}", staging.string(), removed.error().message()));
        }
    }
    fs::create_directory(staging, error);
    if (error) return DevBundleSync::failed(fmt::format("failed to create {}: {}", staging.string(), error.message()));

    std::map<std::string_view, const DevManifestFile*> cached;
    if (local) {
        for (const auto& file : local->files) cached.emplace(file.path, &file);
    }
    const std::string encoded_app = base::percent_encode(app_id);
    for (const auto& file : manifest.files) {
        const fs::path target = below(staging, file.path);
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return DevBundleSync::failed(
                fmt::format("failed to create {}: {}", target.parent_path().string(), error.message()));
        }
        const auto known = cached.find(file.path);
        const fs::path cached_file = below(current, file.path);
        if (known != cached.end() && known->second->hash == file.hash && known->second->size == file.size &&
            is_file(cached_file)) {
            fs::copy_file(cached_file, target, fs::copy_options::overwrite_existing, error);
            if (error) {
                return DevBundleSync::failed(fmt::format("failed to copy cached dev file {} to {}: {}",
                                                         cached_file.string(), target.string(), error.message()));
            }
            const auto length = fs::file_size(target, error);
            if (error) {
                return DevBundleSync::failed(fmt::format("failed to inspect {}: {}", target.string(), error.message()));
            }
            if (length != file.size) {
                return DevBundleSync::failed(fmt::format("cached dev file size mismatch for {}: expected {}, got {}",
                                                         file.path, file.size, length));
            }
            continue;
        }
        const std::string url = join_dev_url(
            base_url, fmt::format("ovapp/{}/files/{}", encoded_app, base::percent_encode(file.path)));
        auto response = dev_get(url);
        if (!response) return DevBundleSync::failed(std::move(response.error()));
        if (response->status != 200) {
            return DevBundleSync::failed(fmt::format("GET {} returned HTTP {}", url, response->status));
        }
        if (response->body.size() != file.size) {
            return DevBundleSync::failed(fmt::format("dev file size mismatch for {}: expected {}, got {}", file.path,
                                                     file.size, response->body.size()));
        }
        if (auto written = base::write_json_buffer(target, response->body); !written) {
            return DevBundleSync::failed(fmt::format("failed to write {}: {}", target.string(), written.error().message()));
        }
    }
    if (auto written = base::write_json_buffer(staging / kLocalDevManifestName, manifest_text(manifest)); !written) {
        return DevBundleSync::failed(fmt::format("failed to write local dev manifest: {}", written.error().message()));
    }

    if (entry_exists(previous)) (void)base::remove_tree_below(app_dir, previous);
    bool moved_current = false;
    if (entry_exists(current)) {
        fs::rename(current, previous, error);
        if (error) {
            return DevBundleSync::failed(
                fmt::format("failed to move {} to {}: {}", current.string(), previous.string(), error.message()));
        }
        moved_current = true;
    }
    fs::rename(staging, current, error);
    if (error) {
        // Without this the app would be left with no bundle at all.
        std::error_code ignored;
        if (moved_current) fs::rename(previous, current, ignored);
        return DevBundleSync::failed(
            fmt::format("failed to publish {} to {}: {}", staging.string(), current.string(), error.message()));
    }
    if (entry_exists(previous)) (void)base::remove_tree_below(app_dir, previous);

    record_source(app_id, current);
    log::info(kDevtoolLogTarget, "Synced dev ovapp bundle for {} ({})", app_id, manifest.dist_hash);
    return DevBundleSync::ready(current);
}

DevBundleSync sync(const service::NativeRuntime& runtime, std::string_view requested_id) {
    const auto* config = app_context::installed_app_config();
    if (config == nullptr || !config->dev_bundle_base_url || config->dev_bundle_base_url->empty()) {
        return DevBundleSync::skipped();
    }
    const std::string app_id(base::trim_white_space(requested_id));
    if (app_id.empty()) return DevBundleSync::skipped();
    if (!development_run()) {
        static std::once_flag warned;
        std::call_once(warned, [] { log::warn(kDevtoolLogTarget, "devBundleBaseUrl is ignored outside a development run"); });
        return DevBundleSync::skipped();
    }
    // The id names the app's folder; only "." and ".." could leave it.
    const std::string folder = dev_folder_name(app_id);
    if (folder == "." || folder == "..") return DevBundleSync::failed(fmt::format("invalid dev app id: {}", app_id));
    const std::string& base_url = *config->dev_bundle_base_url;

    const std::string url =
        join_dev_url(base_url, fmt::format("ovapp/{}/manifest.json", base::percent_encode(app_id)));
    auto response = dev_get(url);
    if (!response) return DevBundleSync::failed(std::move(response.error()));
    if (response->status == 404) return DevBundleSync::not_found();
    if (response->status != 200) {
        return DevBundleSync::failed(fmt::format("GET {} returned HTTP {}", url, response->status));
    }
    auto manifest = parse_dev_manifest(response->body);
    if (!manifest) {
        return DevBundleSync::failed(
            fmt::format("invalid dev manifest from {}: {}", url, manifest.error().to_string()));
    }
    if (auto problem = check_manifest(*manifest, app_id)) return DevBundleSync::failed(std::move(*problem));

    const fs::path app_dir = runtime.data_dir / "orvane" / "dev-ovapps" / folder;
    const fs::path current = app_dir / "current";
    const auto local = read_local_manifest(current);
    if (local && local->dist_hash == manifest->dist_hash && is_file(current / "ovapp.json")) {
        record_source(app_id, current);
        log::info(kDevtoolLogTarget, "Using cached dev ovapp bundle for {}", app_id);
        return DevBundleSync::ready(current);
    }
    return fill_and_publish(app_id, base_url, app_dir, *manifest, local);
}

// ---- the hook's state -------------------------------------------------------

bool is_absent(std::string_view app_id) {
    const detail::StateRef state;
    auto& memory = state->dev_bundle;
    std::lock_guard lock(memory.mutex);
    return memory.absent.contains(app_id);
}

void mark_absent(std::string_view app_id, bool absent) {
    const detail::StateRef state;
    auto& memory = state->dev_bundle;
    std::lock_guard lock(memory.mutex);
    if (absent) {
        memory.absent.emplace(app_id);
    } else if (const auto found = memory.absent.find(app_id); found != memory.absent.end()) {
        memory.absent.erase(found);
    }
}

bool backing_off() {
    const detail::StateRef state;
    auto& memory = state->dev_bundle;
    std::lock_guard lock(memory.mutex);
    return memory.retry_at && Clock::now() < *memory.retry_at;
}

void back_off() {
    const detail::StateRef state;
    auto& memory = state->dev_bundle;
    std::lock_guard lock(memory.mutex);
    memory.retry_at = Clock::now() + kDevSyncRetryDelay;
}

}  // namespace

DevBundleSync sync_dev_bundle(const service::NativeRuntime& runtime, std::string_view app_id) {
    try {
        return sync(runtime, app_id);
    } catch (const std::exception& e) {
        return DevBundleSync::failed(e.what());
    } catch (...) {
        return DevBundleSync::failed("dev bundle sync failed");
    }
}

namespace {

// Syncs `app_id` when the runtime is up, remembering a missing bundle and
// backing off after a failure; the failure's message, if there was one.
std::optional<std::string> sync_and_remember(std::string_view app_id) {
    const auto runtime = service::native_runtime();
    if (!runtime) return std::nullopt;
    auto result = sync_dev_bundle(**runtime, app_id);
    if (result.kind == DevBundleSync::Kind::NotFound) {
        mark_absent(app_id, true);
    } else if (result.kind == DevBundleSync::Kind::Failed) {
        back_off();
        return std::move(result.message);
    }
    return std::nullopt;
}

}  // namespace

void ensure_dev_bundle(std::string_view app_id) {
    if (ovapp::has_dev_source_path(app_id) || is_absent(app_id) || backing_off()) return;
    if (const auto failure = sync_and_remember(app_id)) {
        log::warn(kDevtoolLogTarget, "Failed to sync dev ovapp bundle for {}: {}", app_id, *failure);
    }
}

void sync_home_dev_bundle() {
    const auto home = app_context::home_app_id();
    if (!home) return;
    const std::string app_id(base::trim_white_space(*home));
    if (app_id.empty()) return;
    if (const auto failure = sync_and_remember(app_id)) {
        log::warn(kDevtoolLogTarget, "Failed to sync dev home ovapp bundle: {}", *failure);
    }
}

std::expected<void, DevResyncError> resync_dev_bundle(std::string_view app_id) {
    using Kind = DevResyncError::Kind;
    const auto runtime = service::native_runtime();
    if (!runtime) return std::unexpected(DevResyncError{Kind::NoRuntime, runtime.error().text});
    const auto result = sync_dev_bundle(**runtime, app_id);
    const std::string trimmed(base::trim_white_space(app_id));
    switch (result.kind) {
        case DevBundleSync::Kind::Failed: return std::unexpected(DevResyncError{Kind::SyncFailed, result.message});
        case DevBundleSync::Kind::Skipped: return {};
        case DevBundleSync::Kind::NotFound: {
            const auto home = app_context::home_app_id();
            if (home && base::trim_white_space(*home) == trimmed) {
                return std::unexpected(
                    DevResyncError{Kind::NoHomeBundle, fmt::format("dev server has no bundle manifest for {}", trimmed)});
            }
            return {};
        }
        case DevBundleSync::Kind::Ready: break;
    }
    mark_absent(app_id, false);
    if (trimmed != app_id) mark_absent(trimmed, false);
    if (const auto app = ovapp::lookup_ovapp(trimmed)) app->lock_manifest()->active_bundle_dir = result.dir;
    return {};
}

void register_explicit_dev_source() {
    if (const auto config = explicit_dev_config()) record_source(config->app_id, config->root);
}

std::string join_dev_url(std::string_view base, std::string_view path) {
    const auto question = base.find('?');
    std::string_view prefix = base.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : base.substr(question + 1);
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string url = fmt::format("{}/{}", prefix, path);
    if (!query.empty()) url += fmt::format("?{}", query);
    return url;
}

}  // namespace orvane::host
