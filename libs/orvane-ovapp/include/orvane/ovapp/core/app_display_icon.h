#pragma once
// Which icon file the host shows for a mini-app: the display icon the app set
// for itself, else the icon cached from its registry entry; the home mini-app
// falls back to the host's own icon. Answers from local files and the
// in-memory caches only, never waiting for the network, and starts the
// background registry refresh (maybe_refresh_registry). An `icon_file` that is
// not one safe path component is never used.
//
// Threads: any thread (often the UI thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ovapp {

struct AppDisplayIcon {
    enum class Kind : std::uint8_t {
        IconFile = 0,  // show the file at `path`
        HostIcon = 1,  // the home mini-app: the host's icon; `path` is the registry icon to fall back on
        NoIcon = 2,
    };
    Kind kind = Kind::NoIcon;
    std::optional<std::string> path;
    friend bool operator==(const AppDisplayIcon&, const AppDisplayIcon&) = default;
};

// Never fails: each missing source (no table, no provider, no platform handle,
// a missing file) is passed over.
AppDisplayIcon app_display_info(std::string_view app_id);

// The path of IconFile, the fallback path of HostIcon, none for NoIcon.
std::optional<std::string> display_icon_path(const AppDisplayIcon& icon);

}  // namespace orvane::ovapp
