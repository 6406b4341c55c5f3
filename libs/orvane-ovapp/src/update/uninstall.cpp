// Uninstalling an app's stored records in the background.
#include "orvane/ovapp/update/uninstall.h"

#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/log_line.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/display_icon_store.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::ovapp {
namespace {

using log::Level;

constexpr RowDeleteSteps kRegistryRows{kRegistryTable, "open registry table", "delete registry record",
                                      "commit registry delete"};
constexpr RowDeleteSteps kDisplayRows{kAppDisplayTable, "open app display table", "delete app display record",
                                     "commit app display delete"};

// The manager's instance of the app runs opened (is_ovapp_opened of the
// session layer, which this layer cannot reach).
bool app_opened(std::string_view app_id) {
    // An app with no running instance counts as not opened.
    auto running = lookup_ovapp(app_id);
    return running && running->session_state() == SessionState::Opened;
}

OvAppError opened_error() { return OvAppError::unsupported_operation("cannot uninstall an opened app"); }

// The icon files the remaining registry rows name; a row that does not read
// protects nothing.
std::expected<std::set<std::string>, OvAppError> referenced_registry_icons() {
    auto read = read_metadata_table(kRegistryTable, "open registry table");
    if (!read) return std::unexpected(read.error());
    std::set<std::string> referenced;
    auto walked = read->txn.for_each(read->table, [&](std::string_view, std::string_view value) {
        if (auto record = parse_registry_record(value); record && record->icon_file) referenced.insert(*record->icon_file);
        return true;
    });
    // A walk that breaks off must not return the icons found so far: the caller would take the
    // rest for unused and delete them.
    if (!walked) return std::unexpected(metadata_store_error("iterate registry records", walked.error()));
    return referenced;
}

}  // namespace

std::expected<void, OvAppError> remove_ovapp_files(std::string_view app_id, ReleaseType channel) {
    namespace fs = std::filesystem;
    // Works through the install directory, then the user folders, then the key-value store. With
    // no installed record nothing is removed and the call succeeds.
    if (app_opened(app_id)) return std::unexpected(opened_error());
    auto record = read_installed_record(app_id, channel);
    if (!record) return std::unexpected(record.error());
    auto platform = current_platform();
    // Everything below is removed inside the framework's own directories
    // only, and never through a link.
    const auto orvane_data = platform ? platform->data_dir / "orvane" : fs::path();
    // The id becomes part of a path below, so one that is not a plain path component skips the
    // user folders and the store. The install directory comes from the record and is still
    // handled.
    const bool usable_id = platform && is_safe_path_component(app_id);
    if (*record && platform) {
        const auto install = fs::path(std::string(base::trim_white_space((*record)->install_path.string())));
        std::error_code ec;
        // Tests the link itself, so a dangling link is removed too. A blank path is empty after
        // trimming and is skipped.
        if (!install.empty() && fs::exists(fs::symlink_status(install, ec))) {
            // This failure ends the call with the user's data still untouched, while the removals
            // after it ignore their errors.
            if (auto removed = base::remove_tree_below(orvane_data / "ovapps", install); !removed)
                return std::unexpected(OvAppError::io_error(removed.error().message()));
        }
        // These folders are named by the id alone, so release and draft share them, and removing
        // either channel's files clears both.
        if (usable_id) {
            (void)base::remove_tree_below(orvane_data / "userdata", orvane_data / "userdata" / app_id);
            (void)base::remove_tree_below(orvane_data / "usercache", orvane_data / "usercache" / app_id);
        }
    }
    // The store is removed only while a row still exists after the removals above, so this
    // function has to run before the row is deleted.
    auto again = read_installed_record(app_id, channel);
    if (!again) return std::unexpected(again.error());
    if (*again && usable_id) {
        const auto storage = orvane_data / "storage";
        (void)base::remove_tree_below(storage, storage / (std::string(app_id) + ".kvs"));
    }
    return {};
}

std::expected<void, OvAppError> uninstall_ovapp_records(const std::shared_ptr<OvApp>& app, std::string_view app_id) {
    // The app passed in may not be the instance the lookup finds, so both are tested.
    if (app_opened(app_id) || (app && app->app_id() == app_id && app->session_state() == SessionState::Opened))
        return std::unexpected(opened_error());

    (void)remove_ovapp_files(app_id, ReleaseType::Release);
    (void)remove_ovapp_files(app_id, ReleaseType::Draft);
    // The rows go after the files, because remove_ovapp_files learns the install path from them.
    // The draft row is tried only if deleting the release row succeeded.
    if (delete_installed_record(app_id, ReleaseType::Release)) (void)delete_installed_record(app_id, ReleaseType::Draft);

    // Dropped before the read and again after the delete, so an entry filled in between does not
    // outlive the row.
    invalidate_registry_record_cache(app_id);
    std::optional<std::string> registry_icon;
    // The icon's name has to be taken now, as it is gone once the row is deleted.
    if (auto current = read_registry_record(app_id)) registry_icon = current->icon_file;
    if (auto deleted = delete_metadata_row(kRegistryRows, registry_record_key(app_id)); !deleted) {
        detail::log_event(Level::Warn, {app_id}, "Failed to clear registry cache for {}: {}", app_id,
                          to_string(deleted.error()));
    } else {
        invalidate_registry_record_cache(app_id);
        // The icon goes unless another app's row still names it.
        const auto icon_dir = registry_icon_dir();
        if (registry_icon && icon_dir) {
            // Collected after the delete, so this app's own row no longer protects the icon. If
            // the rows can't be read, the icon stays.
            if (auto referenced = referenced_registry_icons())
                remove_unreferenced_display_icons(*icon_dir, std::span(&*registry_icon, 1), *referenced);
        }
    }

    {
        // The app's own icon goes with its choice unless another app's row names it.
        const auto store = lock_display_icon_store();
        // The store lock taken above is held to the end of this block, so the read, the delete and
        // the icon clean-up are not interleaved with other holders of that lock.
        std::vector<std::string> left_behind;
        if (auto current = read_app_display_record(app_id); current && *current && (*current)->icon_file)
            left_behind.push_back(*(*current)->icon_file);
        if (auto deleted = delete_metadata_row(kDisplayRows, registry_record_key(app_id)); !deleted) {
            detail::log_event(Level::Warn, {app_id}, "Failed to clear display choice for {}: {}", app_id,
                              to_string(deleted.error()));
            // The row is still there and names the icon, so the icon must stay.
            left_behind.clear();
        }
        const auto icon_dir = display_icons_dir();
        // Read after the delete for the same reason as above; if the read fails, no icon is
        // removed.
        if (auto referenced = read_app_display_records(); icon_dir && referenced && !left_behind.empty())
            remove_unreferenced_display_icons(*icon_dir, left_behind, *referenced);
    }
    invalidate_app_display_cache(app_id);
    return {};
}

asio::awaitable<void> uninstall_in_background(std::shared_ptr<OvApp> app, std::string app_id) {
    // Called for its side effect of creating the download folder; the path itself is not used.
    if (app) (void)ovapp_download_dir(*app);
    // Nothing is returned to the awaiting side, so a failure shows up only in the log. The body
    // has no co_await, so once started it runs through without suspending.
    if (auto removed = uninstall_ovapp_records(app, app_id); !removed) {
        detail::log_event(Level::Error, {app_id}, "Failed to uninstall app: {}", to_string(removed.error()));
    }
    co_return;
}

}  // namespace orvane::ovapp
