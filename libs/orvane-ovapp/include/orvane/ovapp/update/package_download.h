#pragma once
// Update package download: fetching an offered package archive ahead of use
// into the store's download directory, with a bounded number of attempts,
// resuming from a partial file, checking its SHA-256, and recording it as a
// downloaded update (`downloaded` table) for the next time the app is made
// ready (instance_ready.h).
//
// Files: <cache>/orvane/ovapps/download/<package_file_name(url)>, with the
// partial file beside it (download_part_path). A failed download deletes the
// destination but may leave the partial file for a later attempt.
//
// Attempts: at most 3; the second starts 2 seconds after the first failed, the
// third 5 seconds after the second. Each asks for a request time-out of 3600
// seconds and a connect time-out of 20 seconds. The transfer runs on the
// store's blocking pool; the waits are timer waits on the caller's executor.
// Only http and https URLs are fetched, redirects included.
//
// Threads: the coroutines run on the caller's Asio executor; everything else
// may be called from any thread (they block on the disk or the index).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/download/file_hash.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/update/update_info.h"

namespace orvane::ovapp {

class OvApp;
struct PlatformHandle;

inline constexpr unsigned kDownloadAttempts = 3;
inline constexpr std::chrono::seconds kFirstRetryWait{2};
inline constexpr std::chrono::seconds kLaterRetryWait{5};
inline constexpr std::chrono::seconds kPackageRequestTimeout{3600};
inline constexpr std::chrono::seconds kPackageConnectTimeout{20};

// ---- names and paths ----------------------------------------------------------

// <cache>/orvane/ovapps/download of the instance's host, created with its
// parents (a failure is ignored here and shows later); empty for an instance
// without a host.
std::filesystem::path ovapp_download_dir(const OvApp& app);
// The same for the host itself (the manager's platform handle), with no app running.
std::filesystem::path ovapp_download_dir(const PlatformHandle& platform);

// The file name of a package downloaded from `url`: 16 lowercase hexadecimal
// digits of SipHash-1-3 (keys 0, 0) over the service environment ("prod" or
// "dev"), 0xFF, the URL, 0xFF; then "_" and the URL's file name (the text
// after the last "/" before any "?" or "#") when that name is not empty and
// holds a "."; otherwise ".tar.zst".
std::string package_file_name(std::string_view url);

// `destination` with its extension replaced by "part" (x.tar.zst: x.tar.part).
std::filesystem::path download_part_path(const std::filesystem::path& destination);

// The size of the partial file of `destination` when it is a regular file.
std::optional<std::uint64_t> partial_file_size(const std::filesystem::path& destination);

// Whether a transfer's failure text is worth no retry: "http status: " texts
// are transient for 408, 429 and 500 to 599 and permanent otherwise; other
// texts are transient when they begin with "request failed", "request
// timeout", "read timeout", "read frame" or "stream task".
bool is_permanent_download_error(std::string_view text);

// ---- digests ------------------------------------------------------------------

// file_sha256_hex: download/file_hash.h.

// Success when the file's digest equals `expected` exactly (lowercase
// digests); IoError "checksum mismatch: expected {expected}, got {actual}", or
// IoError with the system's text when the file cannot be read.
std::expected<void, OvAppError> verify_file_sha256(const std::filesystem::path& path, std::string_view expected);

// ---- downloads ------------------------------------------------------------------

// Why download_package gave no file; `text` is the display text.
struct PackageDownloadError {
    enum class Kind : std::uint8_t {
        StartFailed,       // "failed to start download: {cause}"
        Cancelled,         // "download task cancelled"
        TransferFailed,    // "download failed: {cause}", the transfer's text
        ChecksumMismatch,  // "checksum mismatch: expected {}, got {}"
        HashFailed,        // "failed to hash download: {cause}"
    };
    Kind kind = Kind::TransferFailed;
    std::string text;
    std::string cause;  // the text after the prefix; empty for Cancelled and ChecksumMismatch
    friend bool operator==(const PackageDownloadError&, const PackageDownloadError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const PackageDownloadError& error) { return error.text; }

// Downloads `url` to `destination` (see the top of this file for attempts and
// waits) and checks its SHA-256 against `expected_sha256` ignoring ASCII case
// (no check when it is empty). The file may not grow past `expected_size`
// (the offer's `packageSize`), or base::kMaxDownloadBytes without one; the
// transfer's text for a longer body is "download larger than expected: more
// than {n} bytes". Failures: PackageDownloadError above. A retried attempt
// logs the warning "Update package download attempt {n}/3 failed: {text}"
// (the transfer's text or the checksum's display text; log target
// orvane_service::package_download).
asio::awaitable<std::expected<void, PackageDownloadError>> download_package(std::string url,
                                                                            std::filesystem::path destination,
                                                                            std::string expected_sha256,
                                                                            std::optional<std::uint64_t> expected_size = {});

// Downloads the offer's package for (app id, channel) into the instance's
// download directory (a complete file there is replaced, a partial one
// resumed; both paths are registered in use meanwhile) and records it in the
// `downloaded` table with the offer's version and lowercase `sha256` (left out
// when empty). Logs "Recorded downloaded update: appid={}, release_type={},
// version={}, archive={}". Errors: IoError "app runtime is not initialized"
// for an instance without a host; IoError with download_package's text;
// IoError "failed to record downloaded update: {}" (the version's
// InvalidParameter "Invalid semantic version: {}" or the write's error, as
// display text), the file then being deleted.
asio::awaitable<std::expected<void, OvAppError>> download_ovapp_update(std::shared_ptr<OvApp> app,
                                                                       std::string app_id, ReleaseType channel,
                                                                       update::UpdateInfo offer);

// download_ovapp_update into the download directory `dir` (which must
// exist), for a first install that has no instance yet.
asio::awaitable<std::expected<void, OvAppError>> download_update_package(std::filesystem::path dir,
                                                                         std::string app_id, ReleaseType channel,
                                                                         update::UpdateInfo offer);

// Whether the instance's downloaded update is the offered one: a record of the
// instance's app and channel with exactly this version text, whose archive
// exists, and whose checksum (the recorded one, else the archive's) equals
// the trimmed offered one byte for byte; a blank offered checksum needs no
// comparison.
// Errors: the record's read error.
std::expected<bool, OvAppError> find_downloaded_update(const OvApp& app, std::string_view offered_version,
                                                       std::string_view offered_sha256);

}  // namespace orvane::ovapp
