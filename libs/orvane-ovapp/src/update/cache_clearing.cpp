// Cache clearing.
#include "orvane/ovapp/update/cache_clearing.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvane/ovapp/common/paths_in_use.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/storage_sweeps.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::ovapp {

namespace {

namespace fs = std::filesystem;

// What a clean-up removes, in order, as (root, path): the user caches, the
// second-level temp folders, the icon cache's entries, stale package folders
// and stale staged files. A table that cannot be read is a failure line and
// its step is skipped.
struct CacheTargets {
    std::vector<std::pair<fs::path, fs::path>> paths;
    std::vector<std::string> table_failures;
};

// Builds the list that measuring and clearing both walk, so the two follow the same selection
// rules. Nothing is removed here.
CacheTargets cache_targets(const OvAppStorageDirs& dirs, SweepReport& sweep) {
    CacheTargets out;
    for (auto& dir : list_subdirectories(dirs.usercache, sweep)) out.paths.emplace_back(dirs.usercache, std::move(dir));
    // Targets sit two levels down: for temp/a/s1 the target is s1, while the folder a itself is
    // not listed.
    for (const auto& app_root : list_subdirectories(dirs.temp, sweep))
        for (auto& session : list_subdirectories(app_root, sweep)) out.paths.emplace_back(dirs.temp, std::move(session));
    for (auto& entry : list_entries(dirs.icons, sweep)) out.paths.emplace_back(dirs.icons, std::move(entry));

    // Staleness is judged against these records, so without them no package folder becomes a
    // target; the steps before and after still run.
    if (auto installed = read_installed_records(); !installed) {
        out.table_failures.push_back(fmt::format("installed package metadata: {}", to_string(installed.error())));
    } else {
        // The display icons live beside the packages; display records name them.
        const auto display_icons = display_icons_dir();
        for (auto& dir : list_subdirectories(dirs.ovapps, sweep)) {
            if (display_icons && dir == *display_icons) continue;
            if (is_stale_entry(dir, *installed)) out.paths.emplace_back(dirs.ovapps, std::move(dir));
        }
    }
    if (auto downloaded = read_downloaded_records(); !downloaded) {
        out.table_failures.push_back(fmt::format("staged update metadata: {}", to_string(downloaded.error())));
    } else {
        for (auto& entry : list_entries(dirs.download, sweep)) {
            std::error_code ec;
            // symlink_status does not follow links, so a link to a regular file is not a target.
            // On an error the type is not regular either, and the entry stays.
            if (fs::symlink_status(entry, ec).type() == fs::file_type::regular && is_stale_entry(entry, *downloaded))
                out.paths.emplace_back(dirs.download, std::move(entry));
        }
    }
    return out;
}

}  // namespace

std::uint64_t measure_ovapp_caches() {
    const auto dirs = ovapp_storage_dirs();
    if (!dirs) return 0;
    // Whatever the listing records here is dropped, as are the table failures, so the caller gets
    // a number with no sign of a partial listing.
    SweepReport unused;
    std::uint64_t total = 0;
    for (const auto& [root, path] : cache_targets(*dirs, unused).paths) {
        // Paths in use do not count towards the total.
        if (path_registry_contains(path)) continue;
        const auto size = transfer::path_size(path);
        // The sum stops at the maximum: with total 10 below it, a size of 11 gives the maximum
        // instead of wrapping round to 0.
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

std::expected<CacheClearReport, OvAppError> clear_ovapp_caches() {
    const auto dirs = ovapp_storage_dirs();
    if (!dirs) return std::unexpected(OvAppError::runtime("app runtime is not initialized"));
    SweepReport sweep;
    auto targets = cache_targets(*dirs, sweep);
    // The loop has no early exit, so one path that stays behind does not keep the later ones from
    // being tried; the results gather in sweep.
    for (const auto& [root, path] : targets.paths) remove_swept_path(root, path, sweep);

    CacheClearReport report;
    report.failures = std::move(sweep.errors);
    // Table failures follow the sweep's own errors in the same list, so a skipped step shows up in
    // the report although the call succeeds.
    report.failures.insert(report.failures.end(), targets.table_failures.begin(), targets.table_failures.end());
    report.freed_bytes = sweep.freed_bytes;
    report.skipped_active_paths = sweep.skipped_in_use;
    return report;
}

}  // namespace orvane::ovapp
