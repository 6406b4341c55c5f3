#pragma once
// Turning `app.json` and `ui.json` of the assets folder into the AppConfig the
// host starts with, and the configuration a development run uses when the
// assets folder has no `app.json`.
//
// These run once, on the bootstrap's thread, before the application context
// is installed; they keep no state.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app_context/app_config.h"
#include "orvane/host/host_errors.h"
#include "orvane/host/windows_app_config.h"

namespace orvane::host {

// Reads `app.json` from `config.assets_dir` (nothing else of `config` is used),
// checks it, and merges the side panels declared in `ui.json`.
//
// The record is read with the strict AppConfig reader (only white space may
// follow the value), then:
//  - the theme is normalised: a light or dark style that sets no colour is
//    dropped, a default appearance of `auto` is dropped, and a theme left with
//    nothing becomes no theme;
//  - productName and productVersion must not be empty (blanks count as set),
//    productVersion and a non-empty homeAppVersion must be semantic versions
//    (major.minor.patch with optional pre-release and build parts), and
//    homeAppId and homeAppVersion are both set or both empty;
//  - the Settings destination's fields must not be blank and its query values
//    must be scalars (require_destination_field, validate_destination_query);
//  - every panel needs an id, a label and, for mini-app panels, an app id;
//    ids are unique, one panel per position, mini-app ids unique.
// Then the accepted `ui.json` surfaces (see orvane/service/ui_surfaces.h) are
// added: as the panel list when `app.json` has none, else appended unless
// their id is taken (the `app.json` entries win). Merged items are not
// checked. Any problem with `ui.json` skips the merge without a word.
//
// Returns the record, or none after logging one error line under the target
// "orvane::bootstrap":
//  - "failed to initialize app configuration: {error}" when `app.json` cannot
//    be opened (the platform error's text) or read (the I/O error's text);
//  - "Failed to load app configuration: invalid app.json: Failed to parse
//    app.json: {reader error}" when the JSON does not read as an AppConfig;
//  - "Failed to load app configuration: invalid app config: {rule}" when a
//    check fails (the first failing check, in the order above).
std::optional<app_context::AppConfig> load_app_config(const WindowsAppConfig& config);

// The configuration of a development run without `app.json`: productName is
// `product_name` when it is not blank, else "Orvane Host"; productVersion
// "0.30.0"; the given home app pair (either may be empty); env dev; a cache
// limit of 1024 MB; every other key at its default, with no theme, splash,
// Settings destination or panels. Not checked like load_app_config's result.
app_context::AppConfig dev_default_app_config(std::string_view product_name, std::string_view home_app_id,
                                              std::string_view home_app_version);

// Fails with "settingsDestination.{name} must not be empty" when `value` is
// empty after trimming white space at both ends.
std::expected<void, HostSetupError> require_destination_field(std::string_view name, std::string_view value);

// Checks a Settings destination's query, member by member in key order: a key
// that is blank fails with "settingsDestination query keys must not be
// empty"; an array or object value fails with "settingsDestination query
// value for '{key}' must be a string, number, boolean, or null". No query
// passes.
std::expected<void, HostSetupError> validate_destination_query(const std::optional<app_context::QueryMap>& query);

}  // namespace orvane::host
