#pragma once
// The mini-app runtime's shared storage directories and the building blocks of
// the sweeps that measure and clear them: listing subdirectories, telling a
// stale entry, removing an entry with a report, and the protected paths the
// metadata database names (install paths of `installed`, package paths of
// `downloaded`).
//
//   usercache  <data>/orvane/usercache          one directory per app
//   temp       <cache>/orvane/ovapps/temp       per app, entries below it
//   icons      <cache>/orvane/ovapps/icons      cached registry icons
//   ovapps     <data>/orvane/ovapps             installed packages
//   download   <cache>/orvane/ovapps/download   packages waiting to be applied
//
// Sweeps never fail as a whole: every problem is one "{path}: {error}" line of
// the report and the sweep goes on. Nothing is followed through a link; paths
// that come from database rows are removed only below their own root.
//
// Threads: blocking; run on the blocking pool. The readers take one read
// transaction each; remove_swept_path holds the paths-in-use registry across
// its check, measurement and removal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

struct OvAppStorageDirs {
    std::filesystem::path usercache;
    std::filesystem::path temp;
    std::filesystem::path icons;
    std::filesystem::path ovapps;
    std::filesystem::path download;
};

// The five directories (nothing is created); none before start-up.
std::optional<OvAppStorageDirs> ovapp_storage_dirs();

struct SweepReport {
    std::vector<std::string> errors;  // "{path}: {error}"
    std::uint64_t freed_bytes = 0;
    std::uint64_t skipped_in_use = 0;
};

// Paths a sweep must not remove, compared as texts.
using ProtectedPaths = std::set<std::string>;

// The non-blank install paths of the `installed` table (as stored). Errors:
// metadata_database's; Runtime "metadata database {context} failed: {error}"
// with "begin read transaction", "open installed table", "iterate installed
// records"; Bridge "JSON Processing Error: {error}" for a row that does not
// read (the rows read so far are dropped).
std::expected<ProtectedPaths, OvAppError> read_installed_records();
// The same for the package paths of `downloaded` ("open downloaded table",
// "iterate downloaded records").
std::expected<ProtectedPaths, OvAppError> read_downloaded_records();

// The real subdirectories of `dir` (links skipped), as full paths. A missing
// directory is empty; other failures are report lines.
std::vector<std::filesystem::path> list_subdirectories(const std::filesystem::path& dir, SweepReport& report);
// Every entry of `dir` (files, directories, links), as full paths.
std::vector<std::filesystem::path> list_entries(const std::filesystem::path& dir, SweepReport& report);

// Whether a sweep may remove `entry`: not protected, not in use, its metadata
// readable, and last modified at least 3600 whole seconds ago (a future time
// keeps it).
bool is_stale_entry(const std::filesystem::path& entry, const ProtectedPaths& protected_paths);

// Removes `path` (strictly below `root`) unless it is in use, which counts
// one skipped_in_use: a real directory with everything below it, anything
// else (file, link) as one entry; adds its size (transfer::path_size: links
// count 0) to freed_bytes. A path that is gone already is no error.
void remove_swept_path(const std::filesystem::path& root, const std::filesystem::path& path, SweepReport& report);

}  // namespace orvane::ovapp
