#pragma once
// What this host gives the control router's own methods, filled from the
// mini-app runtime:
//  - `runner.`: the development runner's simulated devices. The desktop host
//    offers none, so every device request (and a `runner.set` that gives only
//    `language`) answers "device switching is not supported by this host";
//  - `ovapp.nav.`: a navigation of the named (or active) mini-app's page
//    stack, answered with the page it ended on once its onReady went out (at
//    most 15 s after the navigation);
//  - `ovapp.page.`: the page methods (src/control_page_methods.h);
//  - the display-language preference, in memory: a change reaches the apps'
//    pages, page titles and tab bars through the display-language delivery;
//  - `ovapp.`: the mini-app methods (src/control_ovapp_methods.h).
//
// Threads: the methods block their control thread; none may be a runtime
// thread of the mini-app runtime.
#include <expected>
#include <string>

#include "orvane/host/host_errors.h"

namespace orvane::host {

// Installs the device profiles, the runner services and the `ovapp.` and
// `ovapp.page.` handlers.
// Errors: IncompleteServices, the router's refusal of an incomplete set.
std::expected<void, HostSetupError> install_host_runner_services();

}  // namespace orvane::host
