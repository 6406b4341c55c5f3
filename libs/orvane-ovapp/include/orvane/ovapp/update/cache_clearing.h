#pragma once
// Cache clearing: frees the disk space the mini-app runtime can rebuild, for
// the script API's cache clean-up. Removed, unless a live instance uses the
// path (paths_in_use.h, counted as skipped):
//   1. <data>/orvane/usercache/*           every app's user cache
//   2. <cache>/orvane/ovapps/temp/*/*      every session temporary directory
//   3. <cache>/orvane/ovapps/icons/*       the registry icon cache
//   4. <data>/orvane/ovapps/*              stale package directories that no
//                                          installed record names
//   5. <cache>/orvane/ovapps/download/*    stale regular files that no
//                                          downloaded record names
// Stale: untouched for at least 3600 seconds (a future or unreadable time
// keeps it). The display-icons directory inside <data>/orvane/ovapps is kept:
// display records still name its files. Without its table, step 4 or 5 is
// skipped. Nothing is followed through a symbolic link: a link is removed as
// one entry.
//
// Threads: blocking; run it on a blocking pool.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

struct CacheClearReport {
    std::vector<std::string> failures;   // "{path}: {error}" and table failures, in order
    std::string webview;                 // empty here; the API layer fills it
    std::uint64_t freed_bytes = 0;       // sizes of everything removed
    std::uint64_t skipped_active_paths = 0;
};

// Runs the clean-up. Every problem becomes one line of `failures` ("{path}:
// {error}", "installed package metadata: {error}", "staged update metadata:
// {error}") and the job goes on. Errors: Runtime "app runtime is not
// initialized" before start-up (no platform handle).
std::expected<CacheClearReport, OvAppError> clear_ovapp_caches();

// The bytes a clean-up would free now: the sizes of the same paths
// (transfer::path_size), those in use left out, saturating; 0 before
// start-up. Unreadable folders and entries add nothing.
std::uint64_t measure_ovapp_caches();

}  // namespace orvane::ovapp
