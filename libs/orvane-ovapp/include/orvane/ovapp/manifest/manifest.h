#pragma once
// The mini-app manifest `ovapp.json`: the record OvAppConfig, its strict reader,
// the runtime version of this build and the runtime-floor checks.
//
// The reader is pure: callers read and parse the file themselves and hand the
// parsed JSON value over. Everything here may run on any thread.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/text_values.h"
#include "orvane/update/runtime_compat.h"
#include "orvane/update/version.h"

namespace orvane::ovapp {

using update::parse_semantic_version;
using update::RuntimeCompatError;
using update::SemanticVersion;

// The version of the mini-app runtime of this build.
inline constexpr std::string_view kRuntimeVersion = "0.30.0";

// `logic`: true or false (Enabled), or the entry file's path inside the package.
// An absent entry and `true` mean "logic.js"; `false` means the app runs no logic.
struct OvAppLogicEntry {
    std::variant<bool, std::string> value;

    bool is_path() const { return std::holds_alternative<std::string>(value); }
    friend bool operator==(const OvAppLogicEntry&, const OvAppLogicEntry&) = default;
};

struct OvAppPageEntry {
    std::string name;
    std::string path;  // the page's directory inside the package, as written
    friend bool operator==(const OvAppPageEntry&, const OvAppPageEntry&) = default;
};

struct OvPlugin {
    std::string ov_plugin_id;                  // `ovPluginId`: a safe path component, or empty (the name stands for it)
    std::string version;                       // trimmed by the reader
    std::string main;                          // trimmed, a plain relative path; empty: "logic.js"
    std::map<std::string, std::string> pages;  // page name -> page path
    friend bool operator==(const OvPlugin&, const OvPlugin&) = default;
};

enum class AppearanceMode : std::uint8_t { Auto, Light, Dark };          // "auto", "light", "dark"
enum class TabBarPresentation : std::uint8_t { Standard, Immersive };    // "standard", "immersive"
enum class TabBarHost : std::uint8_t { Mobile, Desktop };                // "mobile", "desktop"
enum class TabBarVisibility : std::uint8_t { None, Shown, Hidden };      // the script API's override

struct TabBarStyle {
    std::optional<ColorRgba> foreground_color;           // `foregroundColor`, opaque
    std::optional<ColorRgba> selected_foreground_color;  // `selectedForegroundColor`, opaque
    std::optional<ColorRgba> background_color;           // `backgroundColor`, opaque
    std::optional<ColorRgba> divider_color;              // `dividerColor`, may be translucent
    friend bool operator==(const TabBarStyle&, const TabBarStyle&) = default;
};

struct TabBarItem {
    // From the file.
    std::string page;  // a `name` of `pages`, trimmed by the reader
    std::optional<LocalizedText> text;
    std::optional<std::string> icon_path;          // `iconPath`
    std::optional<std::vector<TabBarHost>> show_on;  // `showOn`; absent: both hosts

    // Kept by the running instance; the reader fills page_path only.
    std::string page_path;  // the named entry's path, trimmed, without leading "/"
    std::string display_text;
    std::optional<std::string> text_override;
    std::optional<std::string> current_icon_path;
    std::optional<std::string> badge;
    bool red_dot = false;

    friend bool operator==(const TabBarItem&, const TabBarItem&) = default;
};

struct TabBar {
    TabBarPresentation presentation = TabBarPresentation::Standard;
    TabBarStyle style;
    std::vector<TabBarItem> items;

    // Kept by the running instance; as the reader leaves them.
    std::int32_t selected_index = 0;  // -1: none
    bool shown = false;
    TabBarVisibility visibility_override = TabBarVisibility::None;

    friend bool operator==(const TabBar&, const TabBar&) = default;
};

// A validated `ovapp.json`.
struct OvAppConfig {
    std::string app_id;                      // `appId`
    std::string app_name;                    // `appName`, or `name`
    std::string version;                     // trimmed semantic version
    std::optional<std::string> min_runtime;  // `minRuntime`, trimmed; blank reads as absent
    std::optional<OvAppLogicEntry> logic;
    std::vector<OvAppPageEntry> pages;
    std::optional<TabBar> tab_bar;  // `tabBar`
    AppearanceMode appearance = AppearanceMode::Auto;
    std::map<std::string, OvPlugin> plugins;  // by name, byte order

    friend bool operator==(const OvAppConfig&, const OvAppConfig&) = default;
};

// Tab bar limits: every host shows between these many items.
inline constexpr std::size_t kMinTabBarItems = 2;
inline constexpr std::size_t kMaxTabBarItems = 10;

// Reads and validates a manifest. Gives the first failure as InvalidParameter
// holding one message text, without position (callers prefix it:
// "ovapp.json: {}"): the strict reader's
// shape and type texts ("struct OvAppConfig", "struct TabBar", ...), the legacy
// key texts, and the validation texts of the version, the runtime floor, the
// logic entry, the pages, the plug-ins and the tab bar.
std::expected<OvAppConfig, OvAppError> parse_ovapp_config(const nlohmann::json& value);

// Whether `path` is a plain relative path: split at "/" (runs of "/" count as
// one, "." after the first component is skipped), no root, no drive prefix
// ("C:"), no "." as first component and no ".." anywhere. The empty path is plain.
bool is_plain_relative_path(std::string_view path);

// True when `text` is one ordinary path component: not empty, no "/", "\" or
// ":", not "." or "..".
bool is_safe_path_component(std::string_view text);

// Whether `runtime_version` satisfies the floor `floor` (both semantic version
// texts), comparing major and minor only. Errors: InvalidRuntimeVersion (the
// runtime text), InvalidMinRuntime (floor, target id and version), RuntimeTooOld
// (floor as "major.minor", runtime as "major.minor.patch").
std::expected<void, RuntimeCompatError> check_runtime_compatibility(std::string_view floor,
                                                                    std::string_view runtime_version,
                                                                    std::string_view target_id,
                                                                    std::string_view target_version);

// The manifest's floor against kRuntimeVersion, for the app `app_id`: success when
// `minRuntime` is absent; otherwise a failure is the host error (VeskJSHost) with
// code "6002", the RuntimeCompatError's display text and no data.
std::expected<void, OvAppError> check_runtime_floor(const OvAppConfig& config, std::string_view app_id);

}  // namespace orvane::ovapp
