#pragma once
// A snapshot of a running mini-app as the host, the shell and the control
// methods see it: identity, session state, declared and open pages, the tab
// bar and navigation bar as they currently look, and the app's directories.
// The identity triple alone is ovapp_info (core/ovapp.h).
//
// Threads: any thread. Each piece is read under its own lock, one at a time
// (the manifest lock, the instance state lock, the page-session lock, the
// app navigation stack's lock, the feature table's lock), so a snapshot is
// not atomic as a whole.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ovapp {

class OvApp;
struct ColorRgba;

struct OvAppRuntimePageInfo {
    std::string name;
    std::string path;
    friend bool operator==(const OvAppRuntimePageInfo&, const OvAppRuntimePageInfo&) = default;
};

struct OvAppRuntimeTabBarItemInfo {
    std::uint32_t index = 0;
    std::optional<std::string> text;
    std::optional<std::string> icon_path;
    std::optional<std::string> badge;
    bool red_dot = false;
    friend bool operator==(const OvAppRuntimeTabBarItemInfo&, const OvAppRuntimeTabBarItemInfo&) = default;
};

struct OvAppRuntimeTabBarInfo {
    std::string presentation;  // "immersive" or "standard"
    std::string visibility;    // "auto", "visible" or "hidden"
    bool route_visible = false;
    bool effective_visible = false;
    std::int32_t selected_index = 0;
    std::vector<OvAppRuntimeTabBarItemInfo> items;
    friend bool operator==(const OvAppRuntimeTabBarInfo&, const OvAppRuntimeTabBarInfo&) = default;
};

struct OvAppRuntimeNavigationBarStyleInfo {
    std::optional<std::string> background_color;
    std::optional<std::string> foreground_color;
    std::optional<std::string> divider_color;
    friend bool operator==(const OvAppRuntimeNavigationBarStyleInfo&,
                           const OvAppRuntimeNavigationBarStyleInfo&) = default;
};

struct OvAppRuntimeNavigationBarInfo {
    std::string title;
    std::string home_button;  // "hidden" or "auto"
    bool home_button_visible = false;
    OvAppRuntimeNavigationBarStyleInfo runtime_style;
    friend bool operator==(const OvAppRuntimeNavigationBarInfo&, const OvAppRuntimeNavigationBarInfo&) = default;
};

struct OvAppRuntimeInfo {
    std::string appid;
    std::string app_name;
    std::string version;
    std::string release_type;  // "release" or "draft"
    std::uint64_t session_id = 0;
    std::string status;  // "closed", "opening", "opened", "closing", "restarting"
    bool in_stack = false;
    bool is_home = false;
    std::optional<std::string> current_page;
    std::string initial_route;
    std::uint64_t pages_count = 0;
    std::vector<OvAppRuntimePageInfo> page_entries;
    std::vector<std::string> page_stack;  // page paths, bottom first
    std::optional<OvAppRuntimeTabBarInfo> tab_bar;
    std::optional<OvAppRuntimeNavigationBarInfo> navigation_bar;
    std::string ovapp_dir;
    std::string data_dir;
    std::string cache_dir;
    std::map<std::string, std::vector<std::string>> logic_features;
    friend bool operator==(const OvAppRuntimeInfo&, const OvAppRuntimeInfo&) = default;
};

// The snapshot of one app. The tab bar is null unless it holds 2 to 10 items;
// the navigation bar is null without a current page and otherwise shows the
// current page's bar (title for the display language, home button, colours).
OvAppRuntimeInfo ovapp_runtime_info(const OvApp& app);

// The snapshot of every running app but the host surface owner app, sorted by
// app id in byte order; empty before the manager is installed.
std::vector<OvAppRuntimeInfo> collect_running_ovapps();

// The snapshot as JSON text: snake_case keys in field order, absent values null.
std::string runtime_info_json(const OvAppRuntimeInfo& info);

// "#RRGGBB" (upper case) for an opaque colour, else "#RRGGBBAA".
std::string runtime_color_text(ColorRgba color);

}  // namespace orvane::ovapp
