#pragma once
// Who the program is and where it keeps its files: the default start
// configuration (WindowsAppConfig) and the parts it is built from.
//
// The record is built once, early in start-up and before `app.json` is loaded
// by the bootstrap, so it reads the two identity keys it needs by itself.
//
// A missing or broken `app.json`, unset variables, an unknown executable path
// and an unusable locale all fall back to fixed values. The one refusal is an
// identity that cannot name a folder under the state base (blank, ".", "..",
// or holding a separator): the record is not built and start-up stops, so the
// base itself is never used as a state root and nothing is moved out of it.
// A failed move of a legacy state folder is a warning, after which the legacy
// folder is used.
//
// Threads: any thread, but meant for start-up; the calls read the environment
// and the file system and keep no state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"
#include "ostrel/pal/environment.h"
#include "ostrel/pal/paths.h"

namespace orvane::platform {

// Name of the asset folder beside the executable (also the relative fallback).
inline constexpr std::string_view kAssetsDirName = "assets";
// Product name when `app.json` gives none.
inline constexpr std::string_view kDefaultProductName = "Orvane";
// App id when `app.json` gives none; state of this id lives in a product-named folder.
inline constexpr std::string_view kDefaultAppId = "app.orvane.windows";
// Overrides the state root: used unchanged, nothing appended, nothing moved.
inline constexpr std::string_view kStateRootVariable = ostrel::pal::kStateRootVariable;
// A legacy state folder is only worth moving when it holds this file.
inline constexpr std::string_view kLegacyStateMarker = "data/orvane/ovapps.kvs";

// The two identity keys of `app.json`.
struct AppJsonIdentity {
    std::optional<std::string> product_name;  // `productName`
    std::optional<std::string> app_id;        // `windowsAppId`

    friend bool operator==(const AppJsonIdentity&, const AppJsonIdentity&) = default;
};

// Reads `productName` and `windowsAppId` from `app.json` in `assets_dir`. Both
// are absent when the file cannot be read or is not valid JSON. Each is taken
// when it is a JSON string, trimmed of white space at both ends (a blank one
// gives the empty text); any other type counts as absent.
AppJsonIdentity read_app_json_identity(const std::filesystem::path& assets_dir);

// Succeeds when both names can each name one folder directly under a base
// folder: not blank, not "." or "..", no "/", "\\" or control character.
// Otherwise InvalidParameter "{key} {name:?} in app.json cannot name a state
// folder" (key `productName` or `windowsAppId`).
std::expected<void, PlatformError> check_app_identity(std::string_view product_name, std::string_view app_id);

// The state root for an app id under `base` (both names passed check_app_identity):
//  - the default app id: `base`/`product_name`;
//  - otherwise the candidate `base`/`app_id`, unless it does not exist yet and
//    the legacy folder `base`/`product_name` holds kLegacyStateMarker: then the
//    legacy folder is moved (renamed) to the candidate, once, logging info
//    "moved app state from {} to {}"; when the move fails the warning
//    "keeping app state at {}; could not move it to {}: {}" is logged and the
//    legacy folder is the answer for this run.
std::filesystem::path resolve_state_root(const std::filesystem::path& base, std::string_view app_id,
                                         std::string_view product_name);

// The folder the program's sample assets sit in: "assets" beside the running
// executable, or the relative path "assets" when the executable's path is unknown.
std::filesystem::path default_assets_dir();

// The start configuration for `assets_dir`:
//  - product name and app id from read_app_json_identity, else the defaults;
//    an identity refused by check_app_identity fails the whole record;
//  - the state root: ORVANE_STATE_ROOT when set and not empty, else
//    resolve_state_root with the per-user data folder ($XDG_DATA_HOME, else
//    ~/.local/share; the system's temporary folder when no home is known) as base;
//  - data_dir and cache_dir: "data" and "cache" under the state root, not created;
//  - the user's locale name (ostrel::pal::user_locale_name, "en-US" by default).
// `env` is consulted for every variable.
std::expected<WindowsAppConfig, PlatformError> windows_app_config_for_assets(
    const std::filesystem::path& assets_dir, const ostrel::pal::EnvLookup& env);
std::expected<WindowsAppConfig, PlatformError> windows_app_config_for_assets(const std::filesystem::path& assets_dir);

// The default start configuration: windows_app_config_for_assets of
// default_assets_dir() with the process environment.
std::expected<WindowsAppConfig, PlatformError> load_windows_app_config();

}  // namespace orvane::platform
