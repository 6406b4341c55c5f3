#pragma once
// Binding a running app's logic to a script worker from outside a session open
// (the host starts the home app's logic this way once its window is up).
//
// Threads: any thread but a script worker.
#include <expected>
#include <memory>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

// Makes sure the app's logic is bound to a worker of its pool; an app without
// logic succeeds at once. Errors: Runtime "the script worker pool is not
// running" for an app with logic but no pool; the worker binding's errors
// (such as Runtime "Runner device change is in progress").
std::expected<void, OvAppError> ensure_app_worker(const std::shared_ptr<OvApp>& app);

}  // namespace orvane::ovapp
