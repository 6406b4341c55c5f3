#pragma once
// Where the host's one Settings entry leads, decided before any mini-app runs,
// and the native authorities the mini-app manager's start-up installs.
//
// Start-up order (all on the bootstrap's thread):
//  1. the bootstrap builds HostStaticDeclarations from `app.json` and lets every
//     extension add to it;
//  2. validate_static_declarations turns it into StaticSettingsTargets, checking
//     the effective target against the manifests and entry files in the assets
//     directory and against the host route registry (orvane/ovapp/bridge_routes.h),
//     so the host methods must be registered before it runs;
//  3. the extensions fill a NativeSettingsActionRegistry;
//  4. install_static_settings_targets and install_native_settings_actions_registry
//     publish both;
//  5. init_ovapps calls install_native_control_authorities once;
//  6. the bootstrap installs the native browser control authority.
//
// Every slot here is process-wide and once-set: a second install is refused
// with the slot's message, the offered value is released and the installed
// one stays. Readers never see a partly installed value.
//
// Threads: the slots may be read from any thread; installs normally happen on
// the main thread during start-up. The grant resolvers run on whichever thread
// asks the mini-app manager for grants.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/app_context/app_config.h"
#include "orvane/browser/control_authority.h"
#include "orvane/host/host_errors.h"
#include "orvane/host/windows_app_config.h"
#include "orvane/ovapp/appservice/ovapp_kind.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::host {

// ---- records ---------------------------------------------------------------

// The source name of the host configuration's own Settings target.
inline constexpr std::string_view kAppJsonSource = "app.json";
// The browser Settings route the host always declares.
inline constexpr std::string_view kSettingsBrowserRoute = "/settings";

// What the host and its extensions declare about Settings. Maps and sets are
// ordered byte-wise by key.
struct HostStaticDeclarations {
    // (source name, destination) in declaration order; "app.json" first when
    // the configuration names a destination.
    std::vector<std::pair<std::string, app_context::SettingsDestination>> settings_targets;
    // (app id, page name) -> the host routes that control page needs.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> control_page_authorities;
    // browser route ("/settings") -> the host routes that browser page needs.
    // Its keys are the predeclared browser Settings routes.
    std::map<std::string, std::set<std::string>> browser_page_authorities;
    // native Settings action id -> who declared it, in declaration order.
    std::map<std::string, std::vector<std::string>> native_action_declarations;
};

// The validated result, read by the shell's Settings entry.
struct StaticSettingsTargets {
    std::optional<app_context::SettingsDestination> effective_target;  // none: nobody declared one
    std::optional<std::string> control_app_id;                         // `homeAppId` when not empty
    std::set<std::string> predeclared_native_actions;                  // as declared, untrimmed
    friend bool operator==(const StaticSettingsTargets&, const StaticSettingsTargets&) = default;
};

// A native Settings action an extension registered: run on the shell's request.
using NativeSettingsAction = std::function<void()>;

// The native Settings actions. Created by the bootstrap with the predeclared
// ids and no actions, filled by the extensions, then installed.
class NativeSettingsActionRegistry {
public:
    NativeSettingsActionRegistry() = default;
    explicit NativeSettingsActionRegistry(std::set<std::string> predeclared_ids)
        : predeclared(std::move(predeclared_ids)) {}

    std::set<std::string> predeclared;
    std::map<std::string, NativeSettingsAction> actions;
};

// What the host reads of a mini-app's `ovapp.json` before the app runs.
struct StaticOvAppPage {
    std::string name;  // compared with page names and browser routes without their "/"
    std::string path;  // the entry file, relative to the app's folder
    friend bool operator==(const StaticOvAppPage&, const StaticOvAppPage&) = default;
};
struct StaticOvAppManifest {
    std::string app_id;
    std::vector<StaticOvAppPage> pages;
    friend bool operator==(const StaticOvAppManifest&, const StaticOvAppManifest&) = default;
};

// The host methods the host's own "/settings" browser page may call.
inline constexpr std::string_view kSettingsPageMethods[] = {
    "app.getInfo",
    "downloads.chooseDirectory",
    "downloads.getSettings",
    "downloads.resetDirectory",
    "privacy.clearBrowsingData",
    "privacy.clearSiteData",
    "privacy.getSiteDataContext",
    "privacy.getUsage",
    "app.getDisplayLanguagePreference",
    "app.setDisplayLanguagePreference",
    "app.watchDisplayLanguagePreference",
    "app.getAppearancePreference",
    "app.setAppearancePreference",
    "app.watchAppearancePreference",
};

// What the host declares itself: the configuration's `settingsDestination`,
// when it has one, as the first target with the source name "app.json", and
// the "/settings" browser page with kSettingsPageMethods.
HostStaticDeclarations host_static_declarations_for(const app_context::AppConfig& config);

// ---- errors ----------------------------------------------------------------

// Why the Settings declarations were refused. `values` holds the texts of the
// message in order (see to_string for each kind).
struct SettingsTargetError {
    enum class Kind : std::uint8_t {
        ConflictingDestinations,     // "conflicting Settings destinations from '{first}' and '{other}'"
        NativeActionDeclaredTwice,   // "native Settings action '{id}' was declared more than once by {a, b}"
        EmptyNativeActionId,         // "native Settings action id must not be empty"
        ControlAppMismatch,          // "Settings target requires control app '{app}', but the configured control app is '{home}'"
        NoControlApp,                // "Settings target requires a control app, but this host has none"
        AssetUnreadable,             // "failed to read static Settings asset '{path}': {cause}"
        ManifestUnparsable,          // "failed to parse static Settings manifest '{path}': {json error}"
        ManifestAppIdMismatch,       // "static Settings manifest '{path}' declares appId '{declared}', expected '{app}'"
        MissingManifestPage,         // "control app '{app}' has no manifest page named '{page}'"
        BrowserCapabilityMissing,    // "browser Settings target requires capabilities.browser: true"
        BrowserShellMissing,         // "browser Settings target requires the browser-shell build feature" (never produced here)
        BrowserRouteNotPredeclared,  // "browser route '{route}' is not a predeclared static Settings target"
        NativeActionNotPredeclared,  // "native Settings action '{id}' is not predeclared"
        AmbiguousRoutePolicy,        // "required bridge route policy is ambiguous: {text}"
        RequiredRouteMissing,        // "required bridge route '{route}' for {page label} is not registered"
        RequiredRouteAudience,       // "required bridge route '{route}' for {page label} has incompatible audience {word}"
    };
    Kind kind = Kind::EmptyNativeActionId;
    std::vector<std::string> values;

    std::string to_string() const;
    friend bool operator==(const SettingsTargetError&, const SettingsTargetError&) = default;
};

// ---- validation --------------------------------------------------------------

// Turns the declarations into the one effective Settings target; the first
// failure ends it. In order:
//  1. targets sorted by source name (stable); every later destination must
//     equal the first (same kind; app id, page and query / route and query /
//     action id; queries compare as key-ordered maps), else
//     ConflictingDestinations (first source, differing source);
//  2. native action ids in key order: blank after trimming is
//     EmptyNativeActionId, two or more declarers NativeActionDeclaredTwice
//     (declarers sorted, joined with ", "); the others become predeclared;
//  3. the effective target's prerequisites:
//     - native action: predeclared (exactly), else NativeActionNotPredeclared;
//     - control app page (A, P): `homeAppId` not empty (NoControlApp) and equal
//       to A (ControlAppMismatch); "A/ovapp.json" read (read_static_manifest),
//       declaring appId A (ManifestAppIdMismatch) and a page named P
//       (MissingManifestPage), whose "A/{path}" opens (check_static_asset);
//       then the routes of control_page_authorities[(A, P)] must be registered
//       with ControlAppOnly or ControlAppOrBrowserOnly;
//     - browser control page (R): R trimmed, leading "/" removed, one "/" put
//       back ("settings", "//settings" -> "/settings"); a key of
//       browser_page_authorities (else BrowserRouteNotPredeclared with R as
//       given); `capabilities.browser` true (BrowserCapabilityMissing);
//       "app.orvane.browser/ovapp.json" read, declaring "app.orvane.browser", with
//       a page named as the route without "/" (else BrowserRouteNotPredeclared
//       with the normalised route) whose entry file opens; then its routes must
//       be registered with BrowserControlOnly or ControlAppOrBrowserOnly.
//     A route not registered is RequiredRouteMissing, one with another
//     audience RequiredRouteAudience; page labels read "control page 'A/P'" and
//     "browser page 'R'".
// Blocking (reads the assets directory).
std::expected<StaticSettingsTargets, SettingsTargetError> validate_static_declarations(
    HostStaticDeclarations declarations, const app_context::AppConfig& config, const WindowsAppConfig& start);

// Reads `relative` inside `assets_dir` as a StaticOvAppManifest (`appId` and
// `pages` required, each page `name` and `path` required; other keys ignored;
// only white space after the object). Errors: AssetUnreadable (path, the asset
// reader's text, also for a path that is absolute or climbs out, and for bytes
// that are not UTF-8); ManifestUnparsable (path, the reader's positioned text).
std::expected<StaticOvAppManifest, SettingsTargetError> read_static_manifest(const std::filesystem::path& assets_dir,
                                                                             std::string_view relative);

// Opens `relative` inside `assets_dir` and closes it at once; only the opening
// is checked. Error: AssetUnreadable (path, the asset reader's text).
std::expected<void, SettingsTargetError> check_static_asset(const std::filesystem::path& assets_dir,
                                                            std::string_view relative);

// ---- Settings slots ----------------------------------------------------------

// Error "static Settings targets were already initialized" on a second install.
std::expected<void, HostSetupError> install_static_settings_targets(StaticSettingsTargets targets);
// The installed targets, or null before the install.
std::shared_ptr<const StaticSettingsTargets> static_settings_targets();

// Error "native Settings actions were already initialized" on a second install.
std::expected<void, HostSetupError> install_native_settings_actions_registry(NativeSettingsActionRegistry registry);
// The installed registry, or null before the install.
std::shared_ptr<const NativeSettingsActionRegistry> native_settings_actions_registry();

// ---- native control authorities -----------------------------------------------

// The authorities hold the mini-app manager's platform handle weakly: they
// grant authority while that handle lives.
struct NativeSettingsControlAuthority {
    std::weak_ptr<const ovapp::PlatformHandle> platform;
};
struct LogicNativeControlAuthority {
    std::weak_ptr<const ovapp::PlatformHandle> platform;
};
struct NativeTerminalAuthority {
    std::weak_ptr<const ovapp::PlatformHandle> platform;
};

// The one-shot installer init_ovapps calls (ovapp::NativeControlAuthoritiesInstaller).
// Installs, in this order, each built on `platform`, stopping at the first
// slot already set with OvAppError Runtime:
//  1. the native Settings control authority: "native Settings control authority was already initialized";
//  2. the Logic native control authority: "Logic native control authority was already installed";
//  3. the browser native control authority (browser::install_browser_native_control_authority):
//     "browser native control authority was already installed";
//  4. the native terminal authority: "native terminal authority was already installed".
// Slots filled before the failing step stay filled.
std::expected<void, ovapp::OvAppError> install_native_control_authorities(
    std::weak_ptr<const ovapp::PlatformHandle> platform);

// Readers of the slots above; null before the install.
std::shared_ptr<const NativeSettingsControlAuthority> native_settings_control_authority();
std::shared_ptr<const LogicNativeControlAuthority> logic_native_control_authority();
std::shared_ptr<const NativeTerminalAuthority> native_terminal_authority();

// The bootstrap's own slot, filled once the browser control registration is
// sealed and the native host authority was required. Error "native browser
// control authority was already installed" on a second install.
std::expected<void, HostSetupError> install_native_browser_control_authority(
    std::shared_ptr<const browser::NativeBrowserControlAuthority> authority);
// The installed authority, or "native browser control authority is not initialized".
std::expected<std::shared_ptr<const browser::NativeBrowserControlAuthority>, HostSetupError>
native_browser_control_authority();

// ---- grant resolvers ----------------------------------------------------------

// The requests the grant resolvers hand to every extension: the instance and
// the resources its grants allow.
struct AppResourceGrantRequest {
    std::string app_id;
    std::uint64_t session_id = 0;
    ovapp::OvAppKind kind = ovapp::OvAppKind::Regular;
    ovapp::ResourcePrivilegeSet granted;
};
struct DevtoolsGrantRequest {
    std::string app_id;
    std::uint64_t session_id = 0;
    ovapp::OvAppKind kind = ovapp::OvAppKind::Regular;
    ovapp::ResourcePrivilegeSet granted;
};

// Resolvers for init_ovapps: each builds its request and calls
// resolve_app_resource_grants (resp. resolve_devtools_grants) on a snapshot of
// the registered extensions, in registration order.
ovapp::NativeResourceGrantResolver app_resource_grant_resolver();
ovapp::NativeResourceGrantResolver devtools_grant_resolver();

}  // namespace orvane::host
