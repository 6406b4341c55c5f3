// Installed-package bookkeeping.
#include "orvane/ovapp/update/package_bookkeeping.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log_line.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "common/lossy_text.h"
#include "update/store_paths.h"

namespace orvane::ovapp {

namespace fs = std::filesystem;
using log::Level;

// The error_code overload keeps a missing or read-only path from throwing. The error is then
// dropped, so a caller can't tell whether the time was changed, and a missing file is not created.
void touch_modified_time(const fs::path& path) {
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

std::expected<OvAppConfig, OvAppError> read_installed_manifest(const fs::path& bundle_dir) {
    const auto path = bundle_dir / "ovapp.json";
    const auto shown = detail::lossy_path_text(path);
    // Gives each failure below the same error type, with the manifest's full path in front of the
    // reason.
    auto failed = [&](std::string_view reason) {
        return std::unexpected(OvAppError::invalid_json_file(fmt::format("{}: {}", shown, reason)));
    };
    // Confined to the bundle: a linked manifest that leads out is refused.
    auto reader = platform::open_asset_reader(bundle_dir, "ovapp.json");
    if (!reader) {
        using Kind = platform::PlatformError::Kind;
        if (reader.error().kind == Kind::AssetNotFound)
            return failed(std::make_error_code(std::errc::no_such_file_or_directory).message());
        if (reader.error().kind == Kind::InvalidParameter) return failed("path leaves the bundle");
        return failed(platform::to_string(reader.error()));
    }
    // The size limit is handed to the read, so it applies before any JSON is parsed.
    auto text = reader->read_all(base::kMaxManifestBytes);
    if (!text) return failed(text.error().message());
    nlohmann::json value;
    // nlohmann's parse throws on malformed text; the catch turns that into an error result like
    // the others.
    try {
        value = nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    auto config = parse_ovapp_config(value);
    if (!config) return failed(config.error().message);
    return std::move(*config);
}

std::expected<void, OvAppError> record_installed_package(std::string_view app_id, ReleaseType channel,
                                                         std::string_view version, const fs::path& install_path,
                                                         std::optional<std::string_view> checksum) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const bool draft = channel == ReleaseType::Draft;

    OvAppRecord record;
    record.fingermark = derive_fingermark(app_id, draft);
    auto parsed = parse_semantic_version(version);
    // Returns before the write, so a version that does not parse leaves the stored row as it was.
    if (!parsed) return std::unexpected(OvAppError::invalid_parameter(fmt::format("Invalid semantic version: {}", version)));
    record.ovappid = std::string(app_id);
    record.release_type = channel;
    record.version = *parsed;
    record.install_path = install_path;
    // A clock set before 1970 gives a negative count, which is stored as 0.
    record.last_open_at = now < 0 ? 0 : now;
    // A checksum that is not valid UTF-8 is left out of the record and does not fail the call.
    // Only ASCII letters are lowered, so "AB12" is stored as "ab12"; length and hex digits are not
    // checked here.
    if (checksum && base::is_valid_utf8(*checksum)) {
        std::string lower(*checksum);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        record.checksum_sha256 = std::move(lower);
    }
    return write_installed_record(record);
}

std::expected<void, OvAppError> delete_downloaded_update(std::string_view app_id, ReleaseType channel) {
    auto record = read_downloaded_record(app_id, channel);
    // An unreadable row ends the call here, before either the archive or the row is touched.
    if (!record) return std::unexpected(record.error());

    if (*record) {
        const auto& zip = (*record)->zip_path;
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link still counts as present and
        // is removed.
        if (fs::exists(fs::symlink_status(zip, ec))) {
            // Starts out as an error, so having no platform handle ends in the same warning as a
            // failed removal.
            std::expected<void, std::string> removed = std::unexpected(std::string("the host has not started"));
            if (auto platform = current_platform()) removed = detail::remove_below(detail::download_root(*platform), zip);
            if (!removed) {
                detail::log_event(Level::Warn, {app_id}, "Failed to remove archive file at {}: {}. Disk space may be wasted.",
                                  detail::lossy_path_text(zip), removed.error());
            }
        }
    }

    // Reached whether the archive was removed, was already gone or could not be removed, and also
    // when no row was found. A stuck file costs disk space but does not keep the row alive.
    return delete_metadata_row({kDownloadedTable, "open downloaded table", "delete downloaded record", "commit downloaded delete"},
                               channel_record_key(app_id, channel));
}

}  // namespace orvane::ovapp
