/*
 * Chooses the icon to show for an app. The app's own display record comes first, then the cached
 * registry record, and the home app is reported as the host's icon whether or not a registry file
 * was found. A recorded file name counts only if usable_icon_file accepts it and the file exists.
 */
#include "orvane/ovapp/core/app_display_icon.h"

#include <filesystem>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/registry_records.h"
#include "common/lossy_text.h"

namespace orvane::ovapp {

AppDisplayIcon app_display_info(std::string_view app_id) {
    maybe_refresh_registry(app_id);

    auto display = cached_app_display_record(app_id);
    if (display.state == CachedAppDisplay::State::Record) {
        auto file = usable_icon_file(display.record.icon_file);
        auto dir = display_icons_dir();
        if (file && dir) {
            const auto path = *dir / *file;
            // With an error code a failed file check counts as "no file" instead of throwing, and
            // the search goes on to the registry.
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec))
                return {AppDisplayIcon::Kind::IconFile, detail::lossy_path_text(path)};
        }
    }

    std::optional<std::string> registry_path;
    if (registry_provider()) {
        auto cached = cached_registry_record(app_id);
        auto dir = registry_icon_dir();
        if (cached.record && dir) {
            if (auto file = usable_icon_file(cached.record->icon_file)) {
                const auto path = *dir / *file;
                std::error_code ec;
                if (std::filesystem::exists(path, ec)) {
                    auto text = detail::lossy_path_text(path);
                    if (!base::is_blank(text)) registry_path = std::move(text);
                }
            }
        }
    }

    // Tested after the display record, so a home app with a stored icon file gets IconFile.
    if (auto home = app_context::home_app_id(); home && *home == app_id)
        return {AppDisplayIcon::Kind::HostIcon, std::move(registry_path)};
    if (registry_path) return {AppDisplayIcon::Kind::IconFile, std::move(registry_path)};
    return {AppDisplayIcon::Kind::NoIcon, std::nullopt};
}

// May be empty for HostIcon too, when no registry file was found.
std::optional<std::string> display_icon_path(const AppDisplayIcon& icon) {
    if (icon.kind == AppDisplayIcon::Kind::NoIcon) return std::nullopt;
    return icon.path;
}

}  // namespace orvane::ovapp
