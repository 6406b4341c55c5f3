#pragma once
// What the chrome hands an app when the user acts on its controls (tab bar,
// capsule menu, navigation buttons, back, pull-down refresh): a kind and a
// data text, carried out by dispatch_ui_event, which answers whether the
// event was handled. Every failure is a log line and a false answer.
//
// Threads: the caller's (it may block while an app restarts or shuts down);
// the uninstall task runs on the shared runtime afterwards, surface
// maintenance and the sidebar's uninstall on threads of their own.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

enum class UiEventKind : std::uint8_t {
    TabBarClick = 0,      // data: the item's index
    CapsuleClick = 1,     // data: the action, or "more:{menu id}:{index}"
    NavigationClick = 2,  // data: "back", "home" or "refresh"
    BackPress = 3,
    PullDownRefresh = 4,  // data: the pulled page's webtag
};
// "TabBarClick", "CapsuleClick", ...
std::string_view ui_event_kind_name(UiEventKind kind);

// Carries the event out, then starts a page revision task for the app.
bool dispatch_ui_event(const std::shared_ptr<OvApp>& app, UiEventKind kind, std::string_view data);

// Leaves the current page back or home, asking a guarded page first.
std::expected<void, OvAppError> request_leave(const std::shared_ptr<OvApp>& app, bool to_home);
bool request_leave_home(const std::shared_ptr<OvApp>& app);

// Clears the cache (when asked), then cold restarts the app, on a thread of
// its own; a failure is logged "Failed to run ovapp surface maintenance: {}".
void run_surface_maintenance(std::string app_id, std::shared_ptr<OvApp> app, bool clear_cache);
// The capsule's "uninstall" on a thread of its own; a false answer is logged
// "Failed to uninstall ovapp from the sidebar".
void uninstall_from_sidebar(std::string app_id, std::shared_ptr<OvApp> app);

// Removes the app's user cache directory (when there) and makes it again.
// Errors: IoError "failed to remove {path}: {error}", "failed to recreate
// {path}: {error}".
std::expected<void, OvAppError> clear_ovapp_user_cache(const OvApp& app);

// The window host's pull-down refresh indicator of a page (by webtag).
using PullDownIndicator =
    std::function<std::expected<void, platform::PlatformError>(const std::string& webtag, bool start)>;
// Replaces the indicator (null: none; starting and stopping then fail).
void install_pull_down_indicator(PullDownIndicator indicator);

}  // namespace orvane::ovapp
