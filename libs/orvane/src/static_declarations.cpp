/*
 * Settles at startup where the app's Settings open and who may control what, then keeps the
 * answers for the life of the process. The app config becomes a set of declarations, validation
 * reduces them to one effective target after checking manifests, page files and bridge routes, and
 * the install functions store the result in the shared process state. Each slot there is filled
 * once and read back through the matching getter. The two resolvers at the end pass grant requests
 * on to the registered extensions.
 */
#include "orvane/host/static_declarations.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/host/extension_registry.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "process_state.h"

namespace orvane::host {
namespace {

using app_context::BrowserControlPage;
using app_context::ControlAppPage;
using app_context::NativeAction;
using ovapp::BridgeRouteAudience;
using Kind = SettingsTargetError::Kind;

// Relative to the assets directory, like the manifest path that check_control_page builds from the
// app id.
constexpr std::string_view kBrowserManifest = "app.orvane.browser/ovapp.json";

// The values are positional: to_string() reads them by index, so their order at each call has to
// match the message for that kind.
SettingsTargetError error(Kind kind, std::vector<std::string> values = {}) { return {kind, std::move(values)}; }

// ---- the static manifest -------------------------------------------------

json::Result<StaticOvAppPage> read_page(json::Reader& r) {
    // The reader's callback gets the index into this table, so reordering the fields means
    // changing the index tests below too.
    static constexpr json::Field kFields[] = {{"name", true}, {"path", true}};
    static constexpr json::RecordSpec kSpec{"StaticOvAppPage", kFields};
    StaticOvAppPage page;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        return json::read_into(i == 0 ? page.name : page.path, r.read_string());
    });
    if (!st) return std::unexpected(st.error());
    return page;
}

json::Result<StaticOvAppManifest> read_manifest(json::Reader& r) {
    // A missing or null `pages` is an app without pages.
    static constexpr json::Field kFields[] = {{"appId", true}, {"pages", false}};
    static constexpr json::RecordSpec kSpec{"StaticOvAppManifest", kFields};
    StaticOvAppManifest manifest;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        if (i == 0) return json::read_into(manifest.app_id, r.read_string());
        // Cleared before the null test, so that a null leaves an empty list whatever was there
        // before.
        manifest.pages.clear();
        // Three outcomes: a read error, a null that ends the field here, or a real value that is
        // still to be read as a list.
        auto is_null = r.try_null();
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) return {};
        return json::read_list_into(r, manifest.pages, [&] { return read_page(r); });
    });
    if (!st) return std::unexpected(st.error());
    return manifest;
}

// ---- the effective target --------------------------------------------------

std::string normalise_browser_route(std::string_view route) {
    // Brings the spellings of a route to one form with a single leading slash: " //settings "
    // becomes "/settings", and an empty route becomes "/".
    std::string_view rest = base::trim_white_space(route);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return "/" + std::string(rest);
}

// A null set means that nothing is required and passes. Otherwise each route has to be registered
// for one of the two accepted audiences, and the first one that is not ends the check. The label
// only serves the error text.
std::expected<void, SettingsTargetError> check_required_routes(const std::set<std::string>* routes,
                                                               const std::string& label,
                                                               BridgeRouteAudience accepted_a,
                                                               BridgeRouteAudience accepted_b) {
    if (!routes) return {};
    for (const auto& route : *routes) {
        // The registry's lookup cannot fail, so AmbiguousRoutePolicy never arises here.
        const auto audience = ovapp::bridge_route_audience(route);
        if (!audience) return std::unexpected(error(Kind::RequiredRouteMissing, {route, label}));
        if (*audience != accepted_a && *audience != accepted_b)
            return std::unexpected(
                error(Kind::RequiredRouteAudience, {route, label, std::string(ovapp::to_string(*audience))}));
    }
    return {};
}

// The result points into manifest.pages, so it is valid only while the manifest lives unchanged.
// With repeated names the first page wins.
const StaticOvAppPage* find_page(const StaticOvAppManifest& manifest, std::string_view name) {
    const auto found = std::find_if(manifest.pages.begin(), manifest.pages.end(),
                                    [&](const StaticOvAppPage& page) { return page.name == name; });
    return found == manifest.pages.end() ? nullptr : &*found;
}

// Goes from config to disk to bridge: the target must belong to the configured home app, that
// app's manifest must name the page, the page's file must open, and the routes declared for it
// must admit a control app. Each step relies on the one before, and the first failure is returned.
std::expected<void, SettingsTargetError> check_control_page(const ControlAppPage& target,
                                                            const HostStaticDeclarations& declarations,
                                                            const app_context::AppConfig& config,
                                                            const std::filesystem::path& assets) {
    if (config.home_app_id.empty()) return std::unexpected(error(Kind::NoControlApp));
    if (config.home_app_id != target.app_id)
        return std::unexpected(error(Kind::ControlAppMismatch, {target.app_id, config.home_app_id}));
    const std::string manifest_path = fmt::format("{}/ovapp.json", target.app_id);
    auto manifest = read_static_manifest(assets, manifest_path);
    if (!manifest) return std::unexpected(manifest.error());
    // The folder was chosen by the target's id, so the manifest inside it has to claim the same
    // id; otherwise the page list would belong to another app.
    if (manifest->app_id != target.app_id)
        return std::unexpected(error(Kind::ManifestAppIdMismatch, {manifest_path, manifest->app_id, target.app_id}));
    const auto* page = find_page(*manifest, target.page);
    if (!page) return std::unexpected(error(Kind::MissingManifestPage, {target.app_id, target.page}));
    // Page paths in the manifest are relative to the app's folder, hence the app id in front.
    if (auto opened = check_static_asset(assets, fmt::format("{}/{}", target.app_id, page->path)); !opened)
        return opened;
    // A control page without an entry has no required routes and passes; a browser page without
    // one is refused in check_browser_page.
    const auto found = declarations.control_page_authorities.find({target.app_id, target.page});
    return check_required_routes(found == declarations.control_page_authorities.end() ? nullptr : &found->second,
                                 fmt::format("control page '{}/{}'", target.app_id, target.page),
                                 BridgeRouteAudience::ControlAppOnly, BridgeRouteAudience::ControlAppOrBrowserOnly);
}

// Here the declaration comes first: a route nobody declared is refused before the capability or
// any file is looked at. After that the steps match those for a control page, with the browser
// app's manifest and the browser audiences.
std::expected<void, SettingsTargetError> check_browser_page(const BrowserControlPage& target,
                                                            const HostStaticDeclarations& declarations,
                                                            const app_context::AppConfig& config,
                                                            const std::filesystem::path& assets) {
    // The keys are looked up in this form, so "settings" and "/settings" find the same entry.
    const std::string route = normalise_browser_route(target.route);
    const auto authorities = declarations.browser_page_authorities.find(route);
    if (authorities == declarations.browser_page_authorities.end())
        return std::unexpected(error(Kind::BrowserRouteNotPredeclared, {target.route}));
    // A config without a capabilities block counts the same as one that has the browser turned
    // off.
    if (!config.capabilities || !config.capabilities->browser)
        return std::unexpected(error(Kind::BrowserCapabilityMissing));
    auto manifest = read_static_manifest(assets, kBrowserManifest);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->app_id != browser::kBrowserAppId)
        return std::unexpected(error(Kind::ManifestAppIdMismatch,
                                     {std::string(kBrowserManifest), manifest->app_id, std::string(browser::kBrowserAppId)}));
    // Manifest pages are named without the slash, so "/settings" looks for "settings". Normalising
    // guarantees at least one character, so substr(1) cannot throw.
    const auto* page = find_page(*manifest, std::string_view(route).substr(1));
    if (!page) return std::unexpected(error(Kind::BrowserRouteNotPredeclared, {route}));
    if (auto opened = check_static_asset(assets, fmt::format("{}/{}", browser::kBrowserAppId, page->path)); !opened)
        return opened;
    return check_required_routes(&authorities->second, fmt::format("browser page '{}'", target.route),
                                 BridgeRouteAudience::BrowserControlOnly,
                                 BridgeRouteAudience::ControlAppOrBrowserOnly);
}

// ---- what the bootstrap installs once --------------------------------------

template <class T>
constexpr auto member() {
    using detail::Installed;
    // Picks the slot in the process state by type, at compile time. The last branch takes every
    // type not named above it, so a new slot needs its own branch before that one.
    if constexpr (std::is_same_v<T, StaticSettingsTargets>) return &Installed::settings_targets;
    else if constexpr (std::is_same_v<T, NativeSettingsActionRegistry>) return &Installed::settings_actions;
    else if constexpr (std::is_same_v<T, NativeSettingsControlAuthority>) return &Installed::settings_control;
    else if constexpr (std::is_same_v<T, LogicNativeControlAuthority>) return &Installed::logic_control;
    else if constexpr (std::is_same_v<T, NativeTerminalAuthority>) return &Installed::terminal;
    else return &Installed::browser_control;
}

// Stores `value` in the registered owner unless it holds one of T.
template <class T>
bool install_once(std::shared_ptr<const T> value) {
    return detail::StateRef()->installed.set_once(member<T>(), std::move(value));
}

// Gives a null pointer while the slot is empty. The shared ownership keeps the value alive for as
// long as the caller holds it.
template <class T>
std::shared_ptr<const T> installed() {
    return detail::StateRef()->installed.get(member<T>());
}

}  // namespace

HostStaticDeclarations host_static_declarations_for(const app_context::AppConfig& config) {
    HostStaticDeclarations declarations;
    // Without a configured destination the list stays empty, and validation then yields no
    // effective target.
    if (config.settings_destination)
        declarations.settings_targets.emplace_back(std::string(kAppJsonSource), *config.settings_destination);
    // Indexing creates the entry, and its mere presence is what declares the route to
    // check_browser_page. The key has to be in the normalised form, because that is what is looked
    // up.
    auto& methods = declarations.browser_page_authorities[std::string(kSettingsBrowserRoute)];
    for (const auto method : kSettingsPageMethods) methods.emplace(method);
    return declarations;
}

std::string SettingsTargetError::to_string() const {
    // An index past the end reads as empty text, so an error built with too few values gives a
    // message with a gap instead of reading out of bounds.
    const auto v = [this](std::size_t i) -> std::string_view {
        return i < values.size() ? std::string_view(values[i]) : std::string_view();
    };
    switch (kind) {
        case Kind::ConflictingDestinations:
            return fmt::format("conflicting Settings destinations from '{}' and '{}'", v(0), v(1));
        case Kind::NativeActionDeclaredTwice:
            return fmt::format("native Settings action '{}' was declared more than once by {}", v(0), v(1));
        case Kind::EmptyNativeActionId: return "native Settings action id must not be empty";
        case Kind::ControlAppMismatch:
            return fmt::format("Settings target requires control app '{}', but the configured control app is '{}'",
                               v(0), v(1));
        case Kind::NoControlApp: return "Settings target requires a control app, but this host has none";
        case Kind::AssetUnreadable: return fmt::format("failed to read static Settings asset '{}': {}", v(0), v(1));
        case Kind::ManifestUnparsable:
            return fmt::format("failed to parse static Settings manifest '{}': {}", v(0), v(1));
        case Kind::ManifestAppIdMismatch:
            return fmt::format("static Settings manifest '{}' declares appId '{}', expected '{}'", v(0), v(1), v(2));
        case Kind::MissingManifestPage: return fmt::format("control app '{}' has no manifest page named '{}'", v(0), v(1));
        case Kind::BrowserCapabilityMissing: return "browser Settings target requires capabilities.browser: true";
        case Kind::BrowserShellMissing: return "browser Settings target requires the browser-shell build feature";
        case Kind::BrowserRouteNotPredeclared:
            return fmt::format("browser route '{}' is not a predeclared static Settings target", v(0));
        case Kind::NativeActionNotPredeclared: return fmt::format("native Settings action '{}' is not predeclared", v(0));
        case Kind::AmbiguousRoutePolicy: return fmt::format("required bridge route policy is ambiguous: {}", v(0));
        case Kind::RequiredRouteMissing:
            return fmt::format("required bridge route '{}' for {} is not registered", v(0), v(1));
        case Kind::RequiredRouteAudience:
            return fmt::format("required bridge route '{}' for {} has incompatible audience {}", v(0), v(1), v(2));
    }
    // Each case returns, so only a kind without a case gets here.
    return {};
}

// Failing to open, failing to read and invalid UTF-8 are all reported as AssetUnreadable; only
// text that was read in full but does not parse as a manifest gives ManifestUnparsable. The errors
// carry the relative path, not the assets directory.
std::expected<StaticOvAppManifest, SettingsTargetError> read_static_manifest(const std::filesystem::path& assets_dir,
                                                                             std::string_view relative) {
    const std::string path(relative);
    auto reader = platform::open_asset_reader(assets_dir, relative);
    if (!reader) return std::unexpected(error(Kind::AssetUnreadable, {path, platform::to_string(reader.error())}));
    auto text = reader->read_all();
    if (!text) return std::unexpected(error(Kind::AssetUnreadable, {path, text.error().message()}));
    if (!base::is_valid_utf8(*text))
        return std::unexpected(error(Kind::AssetUnreadable, {path, "stream did not contain valid UTF-8"}));
    auto manifest = json::parse_document(*text, read_manifest);
    if (!manifest) return std::unexpected(error(Kind::ManifestUnparsable, {path, manifest.error().to_string()}));
    // The parse result has another error type than this function, so its value is moved out
    // explicitly to avoid a copy.
    return std::move(*manifest);
}

// Opening is the whole test: the reader is dropped at once and the contents are not read.
std::expected<void, SettingsTargetError> check_static_asset(const std::filesystem::path& assets_dir,
                                                            std::string_view relative) {
    auto reader = platform::open_asset_reader(assets_dir, relative);
    if (!reader)
        return std::unexpected(error(Kind::AssetUnreadable, {std::string(relative), platform::to_string(reader.error())}));
    return {};
}

// Returns the first problem found, in the order of the numbered steps, and a result only when all
// of them pass. The declarations are taken by value because the targets are sorted in place.
std::expected<StaticSettingsTargets, SettingsTargetError> validate_static_declarations(
    HostStaticDeclarations declarations, const app_context::AppConfig& config, const WindowsAppConfig& start) {
    StaticSettingsTargets result;

    // 1. One destination for everyone; the first by source name wins.
    auto& targets = declarations.settings_targets;
    // Sorting makes the outcome independent of the order of registration, and the stable sort
    // keeps entries of one source in the order they were declared.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!targets.empty()) {
        for (std::size_t i = 1; i < targets.size(); ++i) {
            // Comparing with the first entry is enough, since all have to be equal. If sources a
            // and b name one page and c another, the error names a and c.
            if (!(targets[i].second == targets[0].second))
                return std::unexpected(error(Kind::ConflictingDestinations, {targets[0].first, targets[i].first}));
        }
        result.effective_target = targets[0].second;
    }

    // 2. Native actions: one declarer each, no blank ids.
    for (const auto& [id, declarers] : declarations.native_action_declarations) {
        if (base::is_blank(id)) return std::unexpected(error(Kind::EmptyNativeActionId));
        if (declarers.size() >= 2) {
            // Sorted in a copy, as the map is const here, so the message lists the same names in
            // the same order each time: declarers "b" and "a" read "a, b".
            auto sorted = declarers;
            std::sort(sorted.begin(), sorted.end());
            return std::unexpected(error(Kind::NativeActionDeclaredTwice, {id, fmt::format("{}", fmt::join(sorted, ", "))}));
        }
        // Filled completely before step 3, which looks the effective action up in this set.
        result.predeclared_native_actions.insert(id);
    }

    // 3. What the effective target needs.
    if (result.effective_target) {
        // Starts out as success, so a native action that is found in the set needs no assignment.
        std::expected<void, SettingsTargetError> checked;
        if (const auto* action = std::get_if<NativeAction>(&*result.effective_target)) {
            if (!result.predeclared_native_actions.contains(action->action_id))
                checked = std::unexpected(error(Kind::NativeActionNotPredeclared, {action->action_id}));
        } else if (const auto* page = std::get_if<ControlAppPage>(&*result.effective_target)) {
            checked = check_control_page(*page, declarations, config, start.assets_dir);
        } else if (const auto* browser = std::get_if<BrowserControlPage>(&*result.effective_target)) {
            checked = check_browser_page(*browser, declarations, config, start.assets_dir);
        }
        if (!checked) return std::unexpected(std::move(checked.error()));
    }

    // An empty id in the config means that there is no control app, so the field is then left
    // alone.
    if (!config.home_app_id.empty()) result.control_app_id = config.home_app_id;
    return result;
}

// A second call changes nothing: the first targets stay in place and the caller gets
// AlreadyInstalled.
std::expected<void, HostSetupError> install_static_settings_targets(StaticSettingsTargets targets) {
    if (!install_once<StaticSettingsTargets>(std::make_shared<const StaticSettingsTargets>(std::move(targets))))
        return std::unexpected(HostSetupError{HostSetupError::Kind::AlreadyInstalled, "static Settings targets were already initialized"});
    return {};
}

std::shared_ptr<const StaticSettingsTargets> static_settings_targets() { return installed<StaticSettingsTargets>(); }

// An empty registry fills the slot too, so this has to be called with the complete set of actions.
std::expected<void, HostSetupError> install_native_settings_actions_registry(NativeSettingsActionRegistry registry) {
    if (!install_once<NativeSettingsActionRegistry>(
            std::make_shared<const NativeSettingsActionRegistry>(std::move(registry))))
        return std::unexpected(HostSetupError{HostSetupError::Kind::AlreadyInstalled, "native Settings actions were already initialized"});
    return {};
}

std::shared_ptr<const NativeSettingsActionRegistry> native_settings_actions_registry() {
    return installed<NativeSettingsActionRegistry>();
}

// Fills four slots in turn and stops at the first that is taken; those filled earlier in the call
// stay filled. The authorities hold weak pointers, so they do not keep the platform handle alive,
// and whoever uses one has to lock it first.
std::expected<void, ovapp::OvAppError> install_native_control_authorities(
    std::weak_ptr<const ovapp::PlatformHandle> platform) {
    if (!install_once<NativeSettingsControlAuthority>(
            std::make_shared<const NativeSettingsControlAuthority>(NativeSettingsControlAuthority{platform})))
        return std::unexpected(ovapp::OvAppError::runtime("native Settings control authority was already initialized"));
    if (!install_once<LogicNativeControlAuthority>(
            std::make_shared<const LogicNativeControlAuthority>(LogicNativeControlAuthority{platform})))
        return std::unexpected(ovapp::OvAppError::runtime("Logic native control authority was already installed"));
    // This one is installed through the browser library, whose error is passed on as it is. Inside
    // this statement the local name hides the installed() template.
    if (auto installed = browser::install_browser_native_control_authority(
            std::make_shared<const browser::NativeBrowserControlAuthority>(
                browser::NativeBrowserControlAuthority{platform}));
        !installed)
        return std::unexpected(std::move(installed.error()));
    // The last use of the parameter, so it can be moved here; the three uses above had to copy it.
    if (!install_once<NativeTerminalAuthority>(
            std::make_shared<const NativeTerminalAuthority>(NativeTerminalAuthority{std::move(platform)})))
        return std::unexpected(ovapp::OvAppError::runtime("native terminal authority was already installed"));
    return {};
}

// Null until install_native_control_authorities() has filled the slot; the same holds for the two
// getters below.
std::shared_ptr<const NativeSettingsControlAuthority> native_settings_control_authority() {
    return installed<NativeSettingsControlAuthority>();
}
std::shared_ptr<const LogicNativeControlAuthority> logic_native_control_authority() {
    return installed<LogicNativeControlAuthority>();
}
std::shared_ptr<const NativeTerminalAuthority> native_terminal_authority() {
    return installed<NativeTerminalAuthority>();
}

std::expected<void, HostSetupError> install_native_browser_control_authority(
    std::shared_ptr<const browser::NativeBrowserControlAuthority> authority) {
    // Stores the caller's own pointer without copying the object, so both share one authority.
    if (!install_once<browser::NativeBrowserControlAuthority>(std::move(authority)))
        return std::unexpected(HostSetupError{HostSetupError::Kind::AlreadyInstalled, "native browser control authority was already installed"});
    return {};
}

// Unlike the other getters this one reports an empty slot as an error, which gives callers that
// must refuse the operation a text to pass on.
std::expected<std::shared_ptr<const browser::NativeBrowserControlAuthority>, HostSetupError>
native_browser_control_authority() {
    auto authority = installed<browser::NativeBrowserControlAuthority>();
    if (!authority) return std::unexpected(
            HostSetupError{HostSetupError::Kind::NotInitialized, "native browser control authority is not initialized"});
    return authority;
}

// The returned function captures nothing, so it can outlive its caller. It asks for the extension
// list at each call, which lets extensions registered after this point take part.
ovapp::NativeResourceGrantResolver app_resource_grant_resolver() {
    return [](const std::string& app_id, std::uint64_t session_id, ovapp::OvAppKind kind,
              const ovapp::ResourcePrivilegeSet& granted) {
        AppResourceGrantRequest request{app_id, session_id, kind, granted};
        // One request goes to the extensions in turn, so they all see the same app, session and
        // granted privileges.
        for (const auto& extension : snapshot_extensions()) extension->resolve_app_resource_grants(request);
    };
}

// Same pattern as app_resource_grant_resolver(), with the request type and extension method for
// developer tools.
ovapp::NativeResourceGrantResolver devtools_grant_resolver() {
    return [](const std::string& app_id, std::uint64_t session_id, ovapp::OvAppKind kind,
              const ovapp::ResourcePrivilegeSet& granted) {
        DevtoolsGrantRequest request{app_id, session_id, kind, granted};
        for (const auto& extension : snapshot_extensions()) extension->resolve_devtools_grants(request);
    };
}

}  // namespace orvane::host
