/*
 * Defines the records that the host's settings are held in, with the default each one has when
 * nothing was read. AppConfig is the root and owns the other records by value, so a copy shares
 * nothing with its source. An empty optional means that a key was not given, which stays distinct
 * from an empty list, a zero or a false. Each record declares its own defaulted comparison, and
 * the root's comparison relies on them.
 */
#pragma once
// AppConfig: the host configuration read once from `app.json`, and its nested
// records. Plain values: copyable, compared field by field, never changed after
// reading. Maps are ordered by key in byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::app_context {

// Appearance words, in order: auto, light, dark.
enum class AppearancePreference : std::uint8_t { Auto, Light, Dark };
// The service environments, in order (dev before prod).
enum class ServiceEnv : std::uint8_t { Dev, Prod };
// How the host application receives updates.
enum class HostUpdateChannel : std::uint8_t { Direct, Store };
enum class PanelPosition : std::uint8_t { Left, Right, Top, Bottom };
enum class PanelContentKind : std::uint8_t { Ovapp, Terminal };

// Each enum in this header has an overload. The result is a view and owns no text.
std::string_view to_string(AppearancePreference v);
std::string_view to_string(ServiceEnv v);
std::string_view to_string(HostUpdateChannel v);
std::string_view to_string(PanelPosition v);
std::string_view to_string(PanelContentKind v);

// Query objects of Settings destinations: key-ordered, values as read.
using QueryMap = std::map<std::string, nlohmann::json>;

struct ControlAppPage {
    std::string app_id;
    std::string page;
    // An absent query and an empty one are different values and compare unequal.
    std::optional<QueryMap> query;
    // Defaulted, so a new member is compared without further work, provided its type has a
    // comparison too. JSON numbers compare by value: 1 and 1.0 are equal.
    friend bool operator==(const ControlAppPage&, const ControlAppPage&) = default;
};
struct BrowserControlPage {
    std::string route;
    std::optional<QueryMap> query;
    friend bool operator==(const BrowserControlPage&, const BrowserControlPage&) = default;
};
// A type of its own rather than a bare string, so that the variant below names each kind of
// destination.
struct NativeAction {
    std::string action_id;
    friend bool operator==(const NativeAction&, const NativeAction&) = default;
};
using SettingsDestination = std::variant<ControlAppPage, BrowserControlPage, NativeAction>;

// The type does not tie the fields to the kind: a terminal panel has an app_id member as well.
// Code that reads it must look at the kind first.
struct PanelContent {
    PanelContentKind kind = PanelContentKind::Ovapp;
    std::string app_id;
    std::optional<std::string> path;
    std::optional<std::string> page;
    // An empty optional means no query, while a held JSON null is a query whose value is null.
    std::optional<nlohmann::json> query;  // any JSON value, held as read
    friend bool operator==(const PanelContent&, const PanelContent&) = default;
};

struct PanelItem {
    std::string id;
    std::string label;
    std::string icon;
    PanelPosition position = PanelPosition::Right;
    PanelContent content;
    friend bool operator==(const PanelItem&, const PanelItem&) = default;
};

// Colours are 0x00RRGGBB.
struct ThemeStyle {
    // For example, red 255, green 128 and blue 0 give 0x00FF8000, or 16744448. Black is 0, so only
    // the optional can tell black from a colour that was not set.
    std::optional<std::uint32_t> page_background_color;
    std::optional<std::uint32_t> window_background_color;
    std::optional<std::uint32_t> surface_background_color;
    std::optional<std::uint32_t> foreground_color;
    std::optional<std::uint32_t> muted_foreground_color;
    std::optional<std::uint32_t> accent_color;
    std::optional<std::uint32_t> separator_color;
    std::optional<std::uint32_t> selection_background_color;
    friend bool operator==(const ThemeStyle&, const ThemeStyle&) = default;
};

// Absence has two levels: a whole palette may be missing, or be present with some of its colours
// unset.
struct ThemeConfig {
    std::optional<ThemeStyle> light;
    std::optional<ThemeStyle> dark;
    std::optional<AppearancePreference> default_appearance;
    friend bool operator==(const ThemeConfig&, const ThemeConfig&) = default;
};

struct SplashConfig {
    // Zero is a value that was given, not the same as no value.
    std::optional<std::uint32_t> min_duration;
    friend bool operator==(const SplashConfig&, const SplashConfig&) = default;
};

// Limits in MB (2^20 bytes).
struct StorageConfig {
    // Multiply in 64 bits when turning these limits into bytes: the default of 4096 MB is
    // 4294967296 bytes, already one more than 32 bits can hold.
    std::uint64_t temp_max_size_mb = 1024;
    std::uint64_t cache_max_size_mb = 2048;
    std::uint64_t data_max_size_mb = 4096;
    std::uint64_t app_storage_max_size_mb = 16384;
    friend bool operator==(const StorageConfig&, const StorageConfig&) = default;
};

struct PanelsConfig {
    // Kept in sequence, and the comparison depends on it: the same items in another order are not
    // equal.
    std::vector<PanelItem> items;
    friend bool operator==(const PanelsConfig&, const PanelsConfig&) = default;
};

struct MediaCaptureConfig {
    bool visual = false;
    bool system_audio = false;
    bool microphone = false;
    friend bool operator==(const MediaCaptureConfig&, const MediaCaptureConfig&) = default;
};

// Every flag starts as false, so a record with nothing filled in switches nothing on.
struct CapabilitiesConfig {
    bool notifications = false;
    bool browser = false;
    bool terminal = false;
    bool proxy = false;
    bool autostart = false;
    bool app_use = false;
    bool computer_use = false;
    bool browser_use = false;
    MediaCaptureConfig media_capture;
    friend bool operator==(const CapabilitiesConfig&, const CapabilitiesConfig&) = default;
};

// For either environment, no list and an empty list are different values.
struct AppLinkHostsByEnv {
    std::optional<std::vector<std::string>> dev;
    std::optional<std::vector<std::string>> prod;
    friend bool operator==(const AppLinkHostsByEnv&, const AppLinkHostsByEnv&) = default;
};

struct AppLinksConfig {
    std::vector<std::string> hosts;
    AppLinkHostsByEnv hosts_by_env;
    friend bool operator==(const AppLinksConfig&, const AppLinksConfig&) = default;
};

struct BrowserChromeConfig {
    // On unless turned off, the reverse of the capability flags.
    bool bookmarks = true;
    friend bool operator==(const BrowserChromeConfig&, const BrowserChromeConfig&) = default;
};

struct OrvaneServers {
    std::optional<std::string> dev;
    std::optional<std::string> prod;
    friend bool operator==(const OrvaneServers&, const OrvaneServers&) = default;
};

// The 25 keys of `app.json`, in declared order.
struct AppConfig {
    // The type cannot enforce the required keys: a default-constructed config has an empty name
    // and version.
    std::string product_name;                                   // productName (required)
    // Iteration follows the byte order of the keys, not the order in which they were written.
    std::map<std::string, std::string> product_names;           // productNames
    std::string product_version;                                // productVersion (required)
    std::optional<std::string> orvane_id;                       // orvaneId
    std::optional<std::string> orvane_server;                   // orvaneServer
    OrvaneServers orvane_servers;                               // orvaneServers
    // Production is the value when none is given, so development has to be chosen explicitly.
    ServiceEnv env = ServiceEnv::Prod;                          // env
    std::string home_app_id;                                    // homeAppId
    std::string home_app_version;                               // homeAppVersion
    // Has a value even when the storage record is absent. That record carries a cache limit of its
    // own, with the same default of 2048.
    std::uint64_t cache_max_size_mb = 2048;                     // cacheMaxSizeMB
    std::optional<StorageConfig> storage;                       // storage
    std::optional<SplashConfig> splash;                         // splash
    std::optional<std::string> dev_ws_url;                      // devWsUrl
    std::optional<std::string> dev_bundle_base_url;             // devBundleBaseUrl
    std::optional<AppLinksConfig> app_links;                    // appLinks
    std::optional<ThemeConfig> theme;                           // theme
    // The optional is needed because a default-constructed variant is not empty: it would hold a
    // ControlAppPage with blank strings.
    std::optional<SettingsDestination> settings_destination;    // settingsDestination
    std::optional<CapabilitiesConfig> capabilities;             // capabilities
    BrowserChromeConfig browser;                                // browser
    std::optional<PanelsConfig> panels;                         // panels
    std::vector<std::string> update_trusted_public_keys;        // updateTrustedPublicKeys
    std::optional<HostUpdateChannel> update_channel;            // updateChannel
    std::map<std::string, HostUpdateChannel> update_channels;   // updateChannels
    // Unsigned, so it cannot be negative; an interval of zero remains distinct from none given.
    std::optional<std::uint64_t> update_check_interval_secs;    // updateCheckIntervalSecs
    std::map<std::string, std::string> store_listing_ids;       // storeListingIds
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace orvane::app_context
