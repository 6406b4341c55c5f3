#pragma once
// Where an app's bundle comes from, when it is not the store's installed
// bundle, and which channel (release or draft) an app runs.
//
// The override map is process-wide: app id -> AppSourceOverride. It is created
// by the first setter; setting an entry replaces the app's previous value.
//
// Threads: any thread. Every access holds the map's mutex for the map
// operation only.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::ovapp {

struct AppSourceOverride {
    // In this order.
    enum class Kind : std::uint8_t {
        Installed = 0,    // the store's installed bundle (the same as no entry)
        DevPath = 1,      // a development directory (`path`); the app counts as draft
        HostBundled = 2,  // the copy shipped with the host
        HostNative = 3,   // a host-native app: no bundle manifest, no logic
    };

    Kind kind = Kind::Installed;
    std::filesystem::path path;  // DevPath only

    static AppSourceOverride installed() { return {Kind::Installed, {}}; }
    static AppSourceOverride dev_path(std::filesystem::path dir) { return {Kind::DevPath, std::move(dir)}; }
    static AppSourceOverride host_bundled() { return {Kind::HostBundled, {}}; }
    static AppSourceOverride host_native() { return {Kind::HostNative, {}}; }

    friend bool operator==(const AppSourceOverride&, const AppSourceOverride&) = default;
};

// A copy of the app's entry; none when the map has no entry or was never
// created (the lookup does not create it).
std::optional<AppSourceOverride> app_source_override(std::string_view app_id);

// Whether the app's entry is DevPath.
bool has_dev_source_path(std::string_view app_id);
// Every DevPath entry: app id and development directory, by app id.
std::vector<std::pair<std::string, std::filesystem::path>> dev_source_paths();

// Records HostNative for the app (host start-up, for host-native apps).
void set_app_source_override(std::string_view app_id);
// Records `value` for the app.
void set_app_source_override_value(std::string_view app_id, AppSourceOverride value);
// Removes the app's entry when it is HostBundled (an installed release update
// then serves the installed copy); nothing when the map was never created.
void remove_host_bundled_override(std::string_view app_id);

// The channel a caller asks for when it opens an app.
enum class ChannelRequest : std::uint8_t { Release = 0, Draft = 1, None = 2 };

}  // namespace orvane::ovapp
