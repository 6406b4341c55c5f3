#include "orvane/ovapp/core/storage_sweeps.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/transfer/storage_limits.h"
#include "common/lossy_text.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStaleSeconds = 3600;

void add_error(SweepReport& report, const fs::path& path, std::string_view error) {
    report.errors.push_back(fmt::format("{}: {}", detail::lossy_path_text(path), error));
}

struct ListedEntry {
    fs::path path;
    fs::file_type type = fs::file_type::none;  // not following links
};

std::vector<ListedEntry> list_typed(const fs::path& dir, SweepReport& report) {
    std::vector<ListedEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) add_error(report, dir, ec.message());
        return entries;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            add_error(report, dir, ec.message());
            break;
        }
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) {
            add_error(report, dir, type_ec.message());
            continue;
        }
        entries.push_back({it->path(), status.type()});
    }
    return entries;
}

struct TableWords {
    std::string_view table;
    std::string_view open;
    std::string_view iterate;
};

template <class Parse, class PathOf>
std::expected<ProtectedPaths, OvAppError> read_protected(const TableWords& words, Parse parse, PathOf path_of) {
    auto read = read_metadata_table(words.table, words.open);
    if (!read) return std::unexpected(read.error());
    ProtectedPaths paths;
    std::optional<std::string> bad_row;
    auto walked = read->txn.for_each(read->table, [&](std::string_view, std::string_view value) {
        auto record = parse(value);
        if (!record) {
            bad_row = std::move(record.error().message);
            return false;
        }
        std::string path = path_of(*record);
        if (!base::is_blank(path)) paths.insert(std::move(path));
        return true;
    });
    if (!walked) return std::unexpected(metadata_store_error(words.iterate, walked.error()));
    if (bad_row) return std::unexpected(json_processing_error(*bad_row));
    return paths;
}

}  // namespace

std::optional<OvAppStorageDirs> ovapp_storage_dirs() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    const auto data = platform->data_dir / "orvane";
    const auto cache = platform->cache_dir / "orvane" / "ovapps";
    return OvAppStorageDirs{data / "usercache", cache / "temp", cache / "icons", data / "ovapps", cache / "download"};
}

std::expected<ProtectedPaths, OvAppError> read_installed_records() {
    return read_protected({kInstalledTable, "open installed table", "iterate installed records"},
                          parse_installed_record, [](const OvAppRecord& r) { return r.install_path.native(); });
}

std::expected<ProtectedPaths, OvAppError> read_downloaded_records() {
    return read_protected({kDownloadedTable, "open downloaded table", "iterate downloaded records"},
                          parse_pending_update_record, [](const PendingUpdateRecord& r) { return r.zip_path.native(); });
}

std::vector<fs::path> list_subdirectories(const fs::path& dir, SweepReport& report) {
    std::vector<fs::path> out;
    for (auto& entry : list_typed(dir, report))
        if (entry.type == fs::file_type::directory) out.push_back(std::move(entry.path));
    return out;
}

std::vector<fs::path> list_entries(const fs::path& dir, SweepReport& report) {
    std::vector<fs::path> out;
    for (auto& entry : list_typed(dir, report)) out.push_back(std::move(entry.path));
    return out;
}

bool is_stale_entry(const fs::path& entry, const ProtectedPaths& protected_paths) {
    if (protected_paths.contains(detail::lossy_path_text(entry)) || path_registry_contains(entry)) return false;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (modified > now) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() >= kStaleSeconds;
}

void remove_swept_path(const fs::path& root, const fs::path& path, SweepReport& report) {
    const bool ran = run_unless_in_use(path, [&] {
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            if (ec && ec != std::errc::no_such_file_or_directory) add_error(report, path, ec.message());
            return;
        }
        const auto size = transfer::path_size(path);
        if (auto removed = base::remove_tree_below(root, path); !removed) {
            add_error(report, path, removed.error().message());
            return;
        }
        report.freed_bytes += size;
    });
    if (!ran) ++report.skipped_in_use;
}

}  // namespace orvane::ovapp
