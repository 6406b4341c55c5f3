#pragma once
// What installing a mini-app package needs around its extraction: marking a
// fresh bundle directory, reading a bundle's manifest, recording an installed
// package and removing a downloaded update. Used by the application of
// downloaded updates (instance_ready.h) and by the install of the home app
// from the host's assets.
//
// Threads: any thread; every call blocks on the disk or the index database
// (one transaction each), so keep them off the UI thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/manifest/manifest.h"

namespace orvane::ovapp {

// Sets the last-write time of `path` (a file or a directory) to now. Every
// failure is ignored.
void touch_modified_time(const std::filesystem::path& path);

// The manifest "ovapp.json" at the top of `bundle_dir`, read and checked.
// Errors: InvalidJsonFile "{manifest path}: {reason}", the reason being the
// system's error text (missing or unreadable file), the JSON reader's or the
// manifest check's.
std::expected<OvAppConfig, OvAppError> read_installed_manifest(const std::filesystem::path& bundle_dir);

// Writes the installed record of (app id, channel): the version read from
// `version` ("major.minor.patch"), the fingermark derive_fingermark gives,
// `install_path`, the last-open time now (Unix seconds, 0 before 1970) and
// the checksum in lower case (left out when none is given or it is not
// UTF-8). Errors: InvalidParameter "Invalid semantic version: {version}"
// (nothing written); the write's errors (index_tables.h).
std::expected<void, OvAppError> record_installed_package(std::string_view app_id, ReleaseType channel,
                                                         std::string_view version,
                                                         const std::filesystem::path& install_path,
                                                         std::optional<std::string_view> checksum);

// Removes the downloaded update of (app id, channel): first its archive file,
// then its row of the `downloaded` table. The archive is deleted only when it
// lies below the download directory (<cache>/orvane/ovapps/download); a
// deletion that fails or is refused is logged "Failed to remove archive file
// at {path}: {reason}. Disk space may be wasted." and the row is deleted all
// the same. No row: success, nothing changed.
// Errors: the row's read error unchanged; Runtime "metadata database not
// initialized", or "metadata database {step} failed: {error}" with the steps
// "begin write transaction", "open downloaded table", "delete downloaded
// record", "commit downloaded delete".
std::expected<void, OvAppError> delete_downloaded_update(std::string_view app_id, ReleaseType channel);

}  // namespace orvane::ovapp
