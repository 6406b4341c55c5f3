// Uninstalling an app's stored records in the background.
#include "orvane/ovapp/update/uninstall.h"

#include <vector>

#include <fmt/format.h>

#include "common/log_line.h"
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

bool is_ovapp_opened(std::string_view app_id) {
    auto running = lookup_ovapp(app_id);
    return running && running->session_state() == SessionState::Opened;
}

}  // namespace

std::expected<void, OvAppError> uninstall_ovapp_records(const std::shared_ptr<OvApp>& app, std::string_view app_id) {
    if (is_ovapp_opened(app_id) || (app && app->app_id() == app_id && app->session_state() == SessionState::Opened))
        return std::unexpected(OvAppError::unsupported_operation("cannot uninstall an opened app"));

    if (delete_installed_record(app_id, ReleaseType::Release)) (void)delete_installed_record(app_id, ReleaseType::Draft);

    invalidate_registry_record_cache(app_id);
    if (auto deleted = delete_metadata_row(kRegistryRows, registry_record_key(app_id)); !deleted) {
        detail::log_event(Level::Warn, {app_id}, "Failed to clear registry cache for {}: {}", app_id,
                          to_string(deleted.error()));
    }
    invalidate_registry_record_cache(app_id);

    {
        // The app's own icon goes with its choice unless another app's row names it.
        const auto store = lock_display_icon_store();
        std::vector<std::string> left_behind;
        if (auto current = read_app_display_record(app_id); current && *current && (*current)->icon_file)
            left_behind.push_back(*(*current)->icon_file);
        if (auto deleted = delete_metadata_row(kDisplayRows, registry_record_key(app_id)); !deleted) {
            detail::log_event(Level::Warn, {app_id}, "Failed to clear display choice for {}: {}", app_id,
                              to_string(deleted.error()));
            left_behind.clear();
        }
        const auto icon_dir = display_icons_dir();
        if (auto referenced = read_app_display_records(); icon_dir && referenced && !left_behind.empty())
            remove_unreferenced_display_icons(*icon_dir, left_behind, *referenced);
    }
    invalidate_app_display_cache(app_id);
    return {};
}

asio::awaitable<void> uninstall_in_background(std::shared_ptr<OvApp> app, std::string app_id) {
    if (app) (void)ovapp_download_dir(*app);
    if (auto removed = uninstall_ovapp_records(app, app_id); !removed) {
        detail::log_event(Level::Error, {app_id}, "Failed to uninstall app: {}", to_string(removed.error()));
    }
    co_return;
}

}  // namespace orvane::ovapp
