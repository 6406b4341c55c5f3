#pragma once
// Explicit development mode: running the host on one mini-app's build output
// on disk (ORVANE_OVAPP_PATH), or inside a development runner
// (ORVANE_RUNNER_WEB_URL), without a product `app.json`; and the development
// hooks the bootstrap installs once the application context is in place.
//
// Nothing here ends start-up: every failure is logged (target
// "orvane::bootstrap") and the host goes on without development mode, or with
// the configuration installed earlier.
//
// Threads: every call may come from any thread; the bootstrap makes them on
// the main thread, in the order install_explicit_dev_config_from_env,
// choose_host_app_config, run_dev_hooks.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app_context/app_config.h"
#include "orvane/host/windows_app_config.h"

namespace orvane::host {

// The directory of a mini-app's build output, or of its project whose "dist"
// folder holds the output.
inline constexpr std::string_view kOvappPathVariable = "ORVANE_OVAPP_PATH";
// Set to a non-blank value when a development runner starts the host.
inline constexpr std::string_view kRunnerWebUrlVariable = "ORVANE_RUNNER_WEB_URL";

// The explicit development configuration: one per process, set once, never
// replaced.
struct ExplicitDevConfig {
    std::filesystem::path root;  // the mini-app's output directory
    std::string app_id;          // `appId` of its ovapp.json, trimmed, not empty
    std::string version;         // `version` of its ovapp.json, trimmed, not empty

    friend bool operator==(const ExplicitDevConfig&, const ExplicitDevConfig&) = default;
};

// Reads ORVANE_OVAPP_PATH and installs the explicit development configuration
// from it. The variable absent (or not UTF-8): nothing, silently. Otherwise,
// with the value trimmed of white space:
//  - blank: warning "ORVANE_OVAPP_PATH is set but empty; ignoring";
//  - the root is <value>/dist when <value>/dist/ovapp.json exists, else
//    <value>; a root that does not exist: warning
//    "ORVANE_OVAPP_PATH path does not exist: {root}";
//  - a root without "logic.js": warning "ORVANE_OVAPP_PATH logic.js not found
//    in {root} (continuing; build output may be incomplete)", and go on;
//  - <root>/ovapp.json is read with the strict record reader (`appId` and
//    `version`, both required texts; other keys ignored; the positional form
//    [appId, version] accepted), both trimmed. A failure is logged as warning
//    "Failed to initialize ovapp dev config from ORVANE_OVAPP_PATH={value}:
//    {error}" with the error "failed to read {path}: {system error}",
//    "invalid {path}: {reader error}", or "\"appId\" must not be empty in
//    {path}" (then the same for "version").
// Installation: into an empty slot, info "Installed explicit ovapp dev config:
// appid={}, version={}, root={}"; a configuration equal to the installed one
// (root compared component by component): nothing; a different one: warning
// "Ovapp dev config already set for appid={installed}, refusing conflicting
// appid={refused}"; lost a race against another thread: warning "Ovapp dev
// config already set". The first configuration always stays.
// Gives the failure's text when the variable names a folder that does not
// exist or whose manifest cannot be used (the warning's text after its "from
// {}={}: " part, or the missing path's line), else nothing: the bootstrap ends
// with it rather than start another app than the developer asked for.
std::optional<std::string> install_explicit_dev_config_from_env();

// The installed explicit development configuration, or null.
std::shared_ptr<const ExplicitDevConfig> explicit_dev_config();

// The host configuration the bootstrap starts with:
//  - with an explicit development configuration, or with
//    ORVANE_RUNNER_WEB_URL set to a non-blank value, the asset "app.json" of
//    `config.assets_dir` is opened: when it opens, load_app_config(config);
//    when it is missing, dev_default_app_config with `config.windows_app_id`
//    as the name and, in explicit development mode, the development app id
//    and version as the home app (logged at info level "Bootstrapping host in
//    explicit ovapp dev mode using host defaults for app.json"), under a
//    runner no home app (no message); any other failure to open it: error
//    "Failed to read app.json: {platform error}" and none;
//  - otherwise load_app_config(config).
// None means the bootstrap has no configuration (the reason is logged).
std::optional<app_context::AppConfig> choose_host_app_config(const WindowsAppConfig& config);

// The bootstrap's development hooks, after the application context is
// installed:
//  1. once per process, when a development WebSocket endpoint is configured
//     (ovapp::dev_ws_enabled) and debug messages are not yet taken, the
//     structured event logger's and the message logger's levels are raised
//     to debug;
//  2. ensure_dev_bundle becomes the mini-app manager's pre-open hook
//     (ovapp::install_dev_bundle_hook; the first installation wins);
//  3. the home mini-app's development bundle is synced once, then the explicit
//     development app's directory is recorded as its source (see
//     orvane/host/dev_bundle.h for both).
// Blocks for the home app's sync (network and file work, a few seconds at
// most against a dead server).
void run_dev_hooks();

}  // namespace orvane::host
