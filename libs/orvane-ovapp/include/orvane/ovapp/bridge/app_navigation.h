#pragma once
// The navigator routes of the page bridge: `navigator.navigateToApp` opens
// another mini-app (registry status gate, install on demand or at an exact
// version, channel switch, page and query) and `navigator.navigateBackApp`
// closes the calling session's windows.
//
// Threads: a navigateToApp request is one task on the shared async runtime;
// its blocking work runs on the store's blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/navigator_options.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::update {
struct OfferSource;
}

namespace orvane::ovapp {

class OvApp;

// The waits of a navigateToApp request.
struct AppNavigationLimits {
    std::chrono::milliseconds registry_fetch{3000};  // fetching a registry record
    std::chrono::milliseconds update_check{15000};   // an install's update check
};

// Replaces the waits (tests shorten them); the defaults come back with {}.
void set_app_navigation_limits(AppNavigationLimits limits);
// Replaces where installs take their offers from (null: the registered
// provider, the configured keys and this run's environments).
void set_app_navigation_offer_source(std::function<update::OfferSource()> source);

// The readiness step before a navigation from outside the pages opens an app
// (`draft`: the effective channel): the host configuration must name a home
// app (Runtime "host app config is not initialized"), which must be running
// (ResourceNotFound "home ovapp '{id}'") unless it is the app asked for, which
// then goes straight to the channel switch. Otherwise the registry status gate
// (a cached row at most 900 s old, else the provider within the registry
// wait; a failed or slow provider does not block, "maintain" and "suspended"
// do), the development sync and install on demand within the update-check
// wait, then switch_channel_and_open (prepare_ovapp_open). Runs on the
// shared runtime.
asio::awaitable<std::expected<void, OvAppError>> prepare_ovapp_for_navigation(std::string app_id, bool draft);

// The availability steps of an open by app id (`draft`: the effective
// channel): an id that cannot name an app is ResourceNotFound "ovapp '{id}'
// package not found ({channel})"; then the registry status gate, install on
// demand (or exactly `target_version`: InvalidParameter "targetVersion must
// be semantic version: {v}", no downgrade) and switch_channel_and_open, each
// unless `cancel` (may be null) fires first (Bridge "Canceled"). Gives the
// ready instance. Runs on the shared runtime or a script worker.
asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> prepare_ovapp_open(
    std::string app_id, bool draft, std::optional<std::string> target_version, bridge::CancelReceiver cancel);

// Opens `options.app_id` as the main app for a navigation from
// `caller_app_id`: the page option check, a non-empty appId (InvalidParameter
// "navigateToApp requires appId"), the caller's own id succeeding at once,
// the channel ("invalid channel: {}"), prepare_ovapp_open, the page ("page
// name: {}") and query ("query must be an object"), then navigate_to_ovapp
// and a background update check. Shared by the page bridge and app logic.
asio::awaitable<std::expected<void, OvAppError>> navigate_to_app_from(std::string caller_app_id,
                                                                     bridge::NavigateToAppOptions options,
                                                                     bridge::CancelReceiver cancel);
// Closes the surface windows of the caller's main session
// ("main:{app}#{session}"); a platform failure as its OvAppError.
std::expected<void, OvAppError> navigate_back_app_from(const std::string& app_id, std::uint64_t session);

std::shared_ptr<HostMethod> make_navigate_to_app_method();
std::shared_ptr<HostMethod> make_navigate_back_app_method();

}  // namespace orvane::ovapp
