#include "orvane/ovapp/core/display_icon_store.h"

#include <fmt/format.h>

#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::ovapp {

OvAppError icon_too_large_error() {
    return OvAppError::invalid_parameter(fmt::format("icon must be at most {} bytes", kMaxDisplayIconBytes));
}

std::unique_lock<std::mutex> lock_display_icon_store() {
    static auto* mutex = new std::mutex;  // writers may run on detached threads until exit
    return std::unique_lock(*mutex);
}

std::expected<std::set<std::string>, OvAppError> read_app_display_records() {
    auto read = read_metadata_table(kAppDisplayTable, "open app display table");
    if (!read) return std::unexpected(read.error());
    std::set<std::string> referenced;
    auto walked = read->txn.for_each(read->table, [&](std::string_view, std::string_view value) {
        if (auto record = parse_app_display_record(value); record && record->icon_file)
            referenced.insert(*record->icon_file);
        return true;
    });
    if (!walked) return std::unexpected(metadata_store_error("iterate app display records", walked.error()));
    return referenced;
}

void remove_unreferenced_display_icons(const std::filesystem::path& icon_dir, std::span<const std::string> candidates,
                                       const std::set<std::string>& referenced) {
    for (const auto& name : candidates) {
        if (referenced.contains(name)) continue;
        // Names come from database rows: only a plain file name inside the store.
        const auto usable = usable_icon_file(name);
        if (!usable) continue;
        (void)base::remove_tree_below(icon_dir, icon_dir / *usable);
    }
}

}  // namespace orvane::ovapp
