/*
 * Forwards to ensure_instance_worker and returns its result unchanged, adding no checks itself.
 */
#include "orvane/ovapp/session/app_worker.h"

#include "session/session_internal.h"

namespace orvane::ovapp {

std::expected<void, OvAppError> ensure_app_worker(const std::shared_ptr<OvApp>& app) {
    return ensure_instance_worker(app);
}

}  // namespace orvane::ovapp
