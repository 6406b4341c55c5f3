/*
 * Decides which group returns once a covering group goes away. The three-argument overload
 * classifies the previous group through the live services and passes the verdict to the
 * four-argument one, which works from its arguments alone.
 */
#include "orvane/shell/runtime/group_main.h"

#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/webtag.h"

namespace orvane::shell::runtime {

std::string_view to_string(GroupMainPolicy policy) {
    return policy == GroupMainPolicy::Cover ? "Cover" : "Replace";
}

bool is_ordinary_group_key(std::string_view key) {
    // Browser keys are settled before the services are consulted. A key for which no running app
    // is found counts as ordinary.
    if (key.starts_with(kBrowserAppId)) return false;
    auto services = shell_services();
    if (services->windows->is_aside_panel_surface(key)) return false;
    const auto app = services->ovapps->find_running_ovapp(windows::webtag_app_id(key));
    return !(app && app->placement == 1);
}

std::optional<GroupRestoreEntry> group_restore_after_cover(std::optional<GroupRestoreEntry> entry,
                                                           const std::optional<std::string>& previous,
                                                           std::string_view target) {
    const bool ordinary = previous && *previous != target && is_ordinary_group_key(*previous);
    return group_restore_after_cover(std::move(entry), previous, target, ordinary);
}

std::optional<GroupRestoreEntry> group_restore_after_cover(std::optional<GroupRestoreEntry> entry,
                                                           const std::optional<std::string>& previous,
                                                           std::string_view target, bool previous_is_ordinary) {
    // Ordinary A covered by B gives {A, B}. If B is not ordinary and C covers it next, the entry
    // becomes {A, C}, so A stays remembered.
    if (previous && *previous != target && previous_is_ordinary)
        return GroupRestoreEntry{*previous, std::string(target)};
    if (entry) entry->current = std::string(target);
    return entry;
}

}  // namespace orvane::shell::runtime
