/*
 * Connects the shell's sidebar actions and pins to the hooks of the native window, and clicks on
 * those actions back to the home mini-app. Actions are first resolved to local icon files under a
 * generation number, then pushed, and a click returns with that same number. The free functions
 * open browser tabs behind an authority check, ask the process to quit and keep a default window
 * size in the shared process state.
 */
#include "orvane/host/shell_host.h"

#include <memory>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/host/static_declarations.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/platform/host_exit.h"
#include "orvane/platform/shell_hooks.h"
#include "process_state.h"

namespace orvane::host {
namespace {

using shell::ShellError;

// Goes through PlatformError so that the shell error carries that type's formatted text, not the
// bare words.
ShellError host_refusal(std::string_view what) {
    return ShellError::host_operation(to_string(platform::PlatformError::platform(std::string(what))));
}

// The hook takes the placement as text, and whatever is not Header is sent as "footer".
platform::ShellSidebarActionItem to_item(const shell::ResolvedSidebarAction& a) {
    return {a.id, a.label, a.value, a.icon, a.generation,
            a.placement == shell::SidebarPlacement::Header ? "header" : "footer", a.disabled};
}

// The icon as a local file of the mini-app (an ov:// URI or a path in its
// bundle), or none when the mini-app's path rules refuse it.
std::optional<std::string> resolve_icon(const ovapp::OvApp& app, std::string_view icon) {
    auto path = ovapp::resolve_api_path(app, icon);
    if (!path) return std::nullopt;
    return path->string();
}

// Opens through the browser once the live native host is known to hold authority.
std::expected<void, browser::BrowserError> require_trusted_authority() {
    // An authority that was never installed is reported as an unsupported operation, while one
    // that is installed still has to pass the browser's own check below.
    auto authority = native_browser_control_authority();
    if (!authority)
        return std::unexpected(browser::BrowserError::from_app(ovapp::OvAppError::unsupported_operation(to_string(authority.error()))));
    // The first dereference opens the expected, the second the shared pointer inside it.
    return browser::require_native_host_authority(**authority);
}

}  // namespace

// ---- WindowsShellHost ----------------------------------------------------------

WindowsShellHost::WindowsShellHost() {
    // A failed lookup does not fail the constructor; runtime_ just keeps its initial value.
    if (auto runtime = service::native_runtime()) runtime_ = std::move(*runtime);
}

// Setting fixed_home_ makes an empty id a real answer, "no home app". Without the flag,
// home_app_id() would fall back to the app context.
WindowsShellHost::WindowsShellHost(std::optional<std::string> home_app_id)
    : fixed_home_(true), home_app_id_(std::move(home_app_id)) {
    if (auto runtime = service::native_runtime()) runtime_ = std::move(*runtime);
}

std::optional<std::string> WindowsShellHost::home_app_id() const {
    if (fixed_home_) return home_app_id_;
    return app_context::home_app_id();
}

// All or nothing: the first action that cannot be resolved discards the whole list. An empty list
// succeeds even when no home app runs, because the app is only required inside the loop.
std::expected<std::vector<shell::ResolvedSidebarAction>, ShellError> WindowsShellHost::resolve_sidebar_actions(
    std::uint64_t generation, const std::vector<shell::SidebarAction>& actions) {
    const auto home = home_app_id();
    // Looked up once, so that all icons of one call are resolved against the same app instance.
    const auto app = home ? ovapp::lookup_ovapp(*home) : nullptr;
    std::vector<shell::ResolvedSidebarAction> out;
    out.reserve(actions.size());
    for (const auto& action : actions) {
        const std::string icon(base::trim_white_space(action.icon));
        // Comes before the test for the app, so an icon that is no app reference is reported as
        // such even while the home app is not running.
        if (!ovapp::is_app_reference(icon)) return std::unexpected(ShellError::icon_not_local(icon));
        if (!app) return std::unexpected(ShellError::not_initialized());
        auto file = resolve_icon(*app, icon);
        if (!file) return std::unexpected(ShellError::icon_not_local(icon));
        // The icon is now the resolved file path, no longer the declared reference, and the
        // generation is stamped on each action so that a later click can be matched to this list.
        out.push_back({action.id, action.label, action.value, std::move(*file), generation, action.placement,
                       action.disabled});
    }
    return out;
}

std::expected<void, ShellError> WindowsShellHost::push_sidebar_actions(
    const std::vector<shell::ResolvedSidebarAction>& actions) {
    auto handler = platform::lock_sidebar_actions_hook();
    // With no hook registered there is nobody to show the actions, which counts as success.
    if (!handler) return {};
    std::vector<platform::ShellSidebarActionItem> items;
    items.reserve(actions.size());
    for (const auto& a : actions) items.push_back(to_item(a));
    if (!(*handler)(items)) return std::unexpected(host_refusal("Linux shell rejected resolved sidebar actions"));
    return {};
}

std::expected<void, ShellError> WindowsShellHost::push_pins(const std::vector<shell::ShellPinTarget>& pins) {
    const auto shown = visible_pins(pins, home_app_id());
    auto handler = platform::lock_pins_changed_hook();
    if (!handler) return {};
    std::vector<platform::ShellPinItem> items;
    items.reserve(shown.size());
    for (const auto& pin : shown) items.push_back({std::string(shell::kind_name(pin.kind)), pin.key});
    if (!(*handler)(items)) return std::unexpected(ShellError::host_operation("Linux shell rejected Pins"));
    return {};
}

// Fails only when no home app is known. Generation 3 and id "new" publish the event
// "ov.shell.sidebarActions:3:new"; the number stands before the id, so it can be split off even
// when the id contains colons.
std::expected<void, ShellError> WindowsShellHost::activate_sidebar_action(std::string_view id,
                                                                          std::uint64_t generation) {
    const auto home = home_app_id();
    if (!home) return std::unexpected(ShellError::not_initialized());
    // An app that does not run has no logic to tell; the click is dropped.
    if (auto app = ovapp::lookup_ovapp(*home))
        ovapp::publish_app_event(app, fmt::format("ov.shell.sidebarActions:{}:{}", generation, id), std::nullopt);
    return {};
}

// Leaves out the pin of the home app itself and keeps the order of the rest. A pin of another kind
// with the same key stays, and without a home app nothing is filtered.
std::vector<shell::ShellPinTarget> visible_pins(const std::vector<shell::ShellPinTarget>& pins,
                                                const std::optional<std::string>& home_app_id) {
    std::vector<shell::ShellPinTarget> out;
    out.reserve(pins.size());
    for (const auto& pin : pins) {
        if (home_app_id && pin.kind == shell::ShellPinTarget::Kind::Ovapp && pin.key == *home_app_id) continue;
        out.push_back(pin);
    }
    return out;
}

// ---- Browser tabs ------------------------------------------------------------------

std::expected<std::string, browser::BrowserError> open_browser_tab_trusted(std::string_view url) {
    if (auto allowed = require_trusted_authority(); !allowed) return std::unexpected(allowed.error());
    return browser::open_tab(url);
}

// Success can still come with no tab id, so callers have to test the inner optional as well.
std::expected<std::optional<std::string>, browser::BrowserError> open_owned_browser_tab_trusted(
    std::string_view url, std::string_view owner_app_id, std::uint64_t owner_session_id) {
    if (auto allowed = require_trusted_authority(); !allowed) return std::unexpected(allowed.error());
    return browser::open_owned_browser_tab(url, owner_app_id, owner_session_id);
}

// ---- Small hand-offs ---------------------------------------------------------------

std::expected<void, platform::PlatformError> quit_host() {
    // Happens before the runtime lookup, so the language override is gone even when the quit
    // request then fails.
    ovapp::reset_display_language_override();
    auto runtime = service::native_runtime();
    if (!runtime) return std::unexpected(platform::PlatformError::platform(runtime.error().text));
    return platform::request_host_exit(**runtime);
}

std::expected<std::filesystem::path, app_context::AppContextError> app_state_dir() { return app_context::app_state_dir(); }

// Looks only at the lower-case prefix after trimming; the rest of the address is not examined.
bool is_http_url(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    return trimmed.starts_with("http://") || trimmed.starts_with("https://");
}

void set_default_window_size(std::int32_t width, std::int32_t height) {
    // A size that is not positive is dropped here, before it can use up the slot that is set only
    // once.
    if (width <= 0 || height <= 0) return;
    detail::StateRef()->installed.set_once(&detail::Installed::default_window_size,
                                           std::make_shared<const WindowSize>(WindowSize{width, height}));
}

// Empty until a size was stored; the caller gets a copy.
std::optional<WindowSize> default_window_size() {
    if (const auto size = detail::StateRef()->installed.get(&detail::Installed::default_window_size)) return *size;
    return std::nullopt;
}

std::expected<service::TapOutcome, service::NavigationError> forward_toast_activation(std::string_view arguments) {
    return service::resolve_notification_tap(arguments);
}

}  // namespace orvane::host
