// Cache clearing.
#include "orvane/ovapp/update/cache_clearing.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/storage_sweeps.h"

namespace orvane::ovapp {

std::expected<CacheClearReport, OvAppError> clear_ovapp_caches() {
    namespace fs = std::filesystem;
    const auto dirs = ovapp_storage_dirs();
    if (!dirs) return std::unexpected(OvAppError::runtime("app runtime is not initialized"));
    SweepReport sweep;

    for (const auto& dir : list_subdirectories(dirs->usercache, sweep)) remove_swept_path(dirs->usercache, dir, sweep);

    for (const auto& app_root : list_subdirectories(dirs->temp, sweep))
        for (const auto& session : list_subdirectories(app_root, sweep)) remove_swept_path(dirs->temp, session, sweep);

    for (const auto& entry : list_entries(dirs->icons, sweep)) remove_swept_path(dirs->icons, entry, sweep);

    std::vector<std::pair<fs::path, fs::path>> deletions;  // (root, path)
    std::vector<std::string> table_failures;
    if (auto installed = read_installed_records(); !installed) {
        table_failures.push_back(fmt::format("installed package metadata: {}", to_string(installed.error())));
    } else {
        // The display icons live beside the packages; display records name them.
        const auto display_icons = display_icons_dir();
        for (auto& dir : list_subdirectories(dirs->ovapps, sweep)) {
            if (display_icons && dir == *display_icons) continue;
            if (is_stale_entry(dir, *installed)) deletions.emplace_back(dirs->ovapps, std::move(dir));
        }
    }
    if (auto downloaded = read_downloaded_records(); !downloaded) {
        table_failures.push_back(fmt::format("staged update metadata: {}", to_string(downloaded.error())));
    } else {
        for (auto& entry : list_entries(dirs->download, sweep)) {
            std::error_code ec;
            if (fs::symlink_status(entry, ec).type() == fs::file_type::regular && is_stale_entry(entry, *downloaded))
                deletions.emplace_back(dirs->download, std::move(entry));
        }
    }
    for (const auto& [root, path] : deletions) remove_swept_path(root, path, sweep);

    CacheClearReport report;
    report.failures = std::move(sweep.errors);
    report.failures.insert(report.failures.end(), table_failures.begin(), table_failures.end());
    report.freed_bytes = sweep.freed_bytes;
    report.skipped_active_paths = sweep.skipped_in_use;
    return report;
}

}  // namespace orvane::ovapp
