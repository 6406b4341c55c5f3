#pragma once
// The navigator routes of the page bridge: `navigator.navigateToApp` opens
// another mini-app (registry status gate, install on demand or at an exact
// version, channel switch, page and query) and `navigator.navigateBackApp`
// closes the calling session's windows.
//
// Threads: a navigateToApp request is one task on the shared async runtime;
// its blocking work runs on the store's blocking pool.
#include <chrono>
#include <functional>
#include <memory>

#include "orvane/ovapp/bridge/bridge_routes.h"

namespace orvane::update {
struct OfferSource;
}

namespace orvane::ovapp {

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

std::shared_ptr<HostMethod> make_navigate_to_app_method();
std::shared_ptr<HostMethod> make_navigate_back_app_method();

}  // namespace orvane::ovapp
