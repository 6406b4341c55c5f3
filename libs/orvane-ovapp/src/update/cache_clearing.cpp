// Cache clearing.
#include "orvane/ovapp/cache_clearing.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/index_tables.h"
#include "orvane/ovapp/metadata_database.h"
#include "orvane/ovapp/paths_in_use.h"
#include "orvane/ovapp/platform_handle.h"
#include "ovapp/lossy_text.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStaleSeconds = 3600;

struct StorageDirs {
    fs::path user_cache;  // <data>/orvane/usercache
    fs::path temp;        // <cache>/orvane/ovapps/temp
    fs::path icons;       // <cache>/orvane/ovapps/icons
    fs::path installs;    // <data>/orvane/ovapps
    fs::path downloads;   // <cache>/orvane/ovapps/download
};

std::optional<StorageDirs> ovapp_storage_dirs() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    const auto cache = platform->cache_dir / "orvane" / "ovapps";
    return StorageDirs{platform->data_dir / "orvane" / "usercache", cache / "temp", cache / "icons",
                       platform->data_dir / "orvane" / "ovapps", cache / "download"};
}

void add_failure(CacheClearReport& report, const fs::path& path, std::string_view error) {
    report.failures.push_back(fmt::format("{}: {}", detail::lossy_path_text(path), error));
}

struct Entry {
    fs::path path;
    fs::file_type type = fs::file_type::none;  // not following links
};

// The entries of `dir`; a missing directory lists as empty, other errors add a
// failure line.
std::vector<Entry> list_entries(const fs::path& dir, CacheClearReport& report) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) add_failure(report, dir, ec.message());
        return entries;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            add_failure(report, dir, ec.message());
            break;
        }
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) {
            add_failure(report, it->path(), type_ec.message());
            continue;
        }
        entries.push_back({it->path(), status.type()});
    }
    return entries;
}

std::vector<fs::path> list_subdirectories(const fs::path& dir, CacheClearReport& report) {
    std::vector<fs::path> out;
    for (auto& entry : list_entries(dir, report))
        if (entry.type == fs::file_type::directory) out.push_back(std::move(entry.path));
    return out;
}

// The size of a file, or of the regular files of a tree (links not followed);
// 0 when it cannot be measured.
std::uint64_t measure(const fs::path& path, fs::file_type type) {
    std::error_code ec;
    if (type == fs::file_type::regular) {
        const auto size = fs::file_size(path, ec);
        return ec ? 0 : size;
    }
    if (type != fs::file_type::directory) return 0;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) return 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return 0;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
        const auto size = fs::file_size(it->path(), type_ec);
        if (!type_ec) total += size;
    }
    return total;
}

// Removes `path` (below `root`) unless a live instance uses it.
void remove_unless_in_use(const fs::path& root, const fs::path& path, CacheClearReport& report) {
    const bool ran = run_unless_in_use(path, [&] {
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            if (ec && ec != std::errc::no_such_file_or_directory) add_failure(report, path, ec.message());
            return;
        }
        const auto size = measure(path, status.type());
        if (auto removed = base::remove_tree_below(root, path); !removed) {
            add_failure(report, path, removed.error().message());
            return;
        }
        report.freed_bytes += size;
    });
    if (!ran) ++report.skipped_active_paths;
}

// Not kept, not in use, and untouched for at least an hour (a future or
// unreadable time keeps it).
bool is_stale_orphan(const fs::path& path, const std::set<std::string>& keep) {
    if (keep.contains(path.native()) || path_registry_contains(path)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (modified > now) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() >= kStaleSeconds;
}

// Every value of `table`, parsed; the first failure ends the read.
template <class Record, class Parse>
std::expected<std::vector<Record>, OvAppError> read_all(std::string_view table_name, std::string_view open_step,
                                                        Parse parse) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    auto txn = (*db)->begin_read();
    if (!txn) return std::unexpected(metadata_store_error("begin read transaction", txn.error()));
    auto table = (*db)->table(table_name);
    if (!table) return std::unexpected(metadata_store_error(open_step, table.error()));
    std::vector<Record> records;
    std::optional<std::string> bad_row;
    auto walked = txn->for_each(*table, [&](std::string_view, std::string_view value) {
        auto record = parse(value);
        if (!record) {
            bad_row = record.error();
            return false;
        }
        records.push_back(std::move(*record));
        return true;
    });
    if (!walked) return std::unexpected(metadata_store_error("iterate records", walked.error()));
    if (bad_row) return std::unexpected(json_processing_error(*bad_row));
    return records;
}

std::expected<std::set<std::string>, OvAppError> read_installed_records() {
    auto records = read_all<OvAppRecord>(kInstalledTable, "open installed table", parse_installed_record);
    if (!records) return std::unexpected(records.error());
    std::set<std::string> paths;
    for (const auto& record : *records)
        if (!base::is_blank(record.install_path.native())) paths.insert(record.install_path.native());
    return paths;
}

std::expected<std::set<std::string>, OvAppError> read_downloaded_records() {
    auto records = read_all<PendingUpdateRecord>(kDownloadedTable, "open downloaded table", parse_pending_update_record);
    if (!records) return std::unexpected(records.error());
    std::set<std::string> paths;
    for (const auto& record : *records) paths.insert(record.zip_path.native());
    return paths;
}

}  // namespace

std::expected<CacheClearReport, OvAppError> clear_ovapp_caches() {
    const auto dirs = ovapp_storage_dirs();
    if (!dirs) return std::unexpected(OvAppError::runtime("app runtime is not initialized"));
    CacheClearReport report;

    for (const auto& dir : list_subdirectories(dirs->user_cache, report)) remove_unless_in_use(dirs->user_cache, dir, report);

    for (const auto& app_root : list_subdirectories(dirs->temp, report))
        for (const auto& session : list_subdirectories(app_root, report)) remove_unless_in_use(dirs->temp, session, report);

    for (const auto& entry : list_entries(dirs->icons, report)) remove_unless_in_use(dirs->icons, entry.path, report);

    std::vector<std::pair<fs::path, fs::path>> deletions;  // (root, path)
    if (auto installed = read_installed_records(); !installed) {
        report.failures.push_back(fmt::format("installed package metadata: {}", to_string(installed.error())));
    } else {
        // The display icons live beside the packages; display records name them.
        const auto display_icons = display_icons_dir();
        for (auto& dir : list_subdirectories(dirs->installs, report)) {
            if (display_icons && dir == *display_icons) continue;
            if (is_stale_orphan(dir, *installed)) deletions.emplace_back(dirs->installs, std::move(dir));
        }
    }
    if (auto downloaded = read_downloaded_records(); !downloaded) {
        report.failures.push_back(fmt::format("staged update metadata: {}", to_string(downloaded.error())));
    } else {
        for (auto& entry : list_entries(dirs->downloads, report)) {
            if (entry.type == fs::file_type::regular && is_stale_orphan(entry.path, *downloaded))
                deletions.emplace_back(dirs->downloads, std::move(entry.path));
        }
    }
    for (const auto& [root, path] : deletions) remove_unless_in_use(root, path, report);
    return report;
}

}  // namespace orvane::ovapp
