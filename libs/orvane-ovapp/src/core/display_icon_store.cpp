/*
 * Cleans up stored icon files that no display record refers to any more, and tells an installed
 * handler when an app's display changes. read_app_display_records gathers the names still in use,
 * and the two removal functions spare those. The set must still match the table when they run,
 * because a name missing from it may be deleted.
 */
#include "orvane/ovapp/core/display_icon_store.h"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

constexpr std::size_t kDigestHexDigits = 64;
constexpr std::array<std::string_view, 4> kIconExtensions = {"png", "jpg", "webp", "svg"};

}  // namespace

OvAppError icon_too_large_error() {
    return OvAppError::invalid_parameter(fmt::format("icon must be at most {} bytes", kMaxDisplayIconBytes));
}

// The store stays locked for as long as the caller keeps the returned lock.
std::unique_lock<std::mutex> lock_display_icon_store() {
    return std::unique_lock(detail::CoreStateRef()->display_icon_store_mutex);
}

std::expected<std::set<std::string>, OvAppError> read_app_display_records() {
    auto read = read_metadata_table(kAppDisplayTable, "open app display table");
    if (!read) return std::unexpected(read.error());
    std::set<std::string> referenced;
    auto walked = read->txn.for_each(read->table, [&](std::string_view, std::string_view value) {
        // Rows that do not parse or have no icon are passed over; returning true goes on to the
        // next row.
        if (auto record = parse_app_display_record(value); record && record->icon_file)
            referenced.insert(*record->icon_file);
        return true;
    });
    if (!walked) return std::unexpected(metadata_store_error("iterate app display records", walked.error()));
    return referenced;
}

// Takes any usable file name, unlike remove_orphaned_display_icon, which insists on the digest
// form. A failed removal is ignored and the rest are still tried.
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

bool is_display_icon_name(std::string_view name) {
    // More than 65 characters means that index 64 exists and that something follows the dot.
    if (name.size() <= kDigestHexDigits + 1 || name[kDigestHexDigits] != '.') return false;
    const auto digest = name.substr(0, kDigestHexDigits);
    // Upper-case hex digits are refused, as is an extension outside the list, such as "jpeg".
    const bool hex = std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && std::ranges::find(kIconExtensions, name.substr(kDigestHexDigits + 1)) != kIconExtensions.end();
}

void remove_orphaned_display_icon(const std::filesystem::path& icon_dir, std::string_view name,
                                  const std::set<std::string>& referenced) {
    // Only names of the store's own form: a row may name anything.
    if (!is_display_icon_name(name) || referenced.contains(std::string(name))) return;
    std::error_code ignored;
    std::filesystem::remove(icon_dir / std::string(name), ignored);
}

void install_app_display_changed_handler(std::function<void(const std::string& app_id, bool changed)> handler) {
    // An empty function is stored as null, which uninstalls the handler.
    detail::CoreStateRef()->installed.replace(
        &detail::CoreInstalled::display_changed,
        handler ? std::make_shared<detail::DisplayChangedHandler>(std::move(handler)) : nullptr);
}

// Does nothing when no handler is installed; `changed` is always true from here.
void notify_app_display_changed(std::string_view app_id) {
    if (const auto handler = detail::CoreStateRef()->installed.get(&detail::CoreInstalled::display_changed); handler && *handler)
        (*handler)(std::string(app_id), true);
}

}  // namespace orvane::ovapp
