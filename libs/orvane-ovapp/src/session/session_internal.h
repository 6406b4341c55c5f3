#pragma once
// Helpers the session sources share.
#include <expected>
#include <memory>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_session_hooks.h"

namespace orvane::ovapp {

// Every state but Closed: the session is opening, open, closing or restarting.
inline bool session_in_use(SessionState state) {
    return state == SessionState::Opening || state == SessionState::Opened || state == SessionState::Closing ||
           state == SessionState::Restarting;
}

// Binds the app's logic to a worker of its pool (appservice::ensure_app_worker);
// an app without logic succeeds at once; an app with logic but no pool fails
// with Runtime "the script worker pool is not running".
std::expected<void, OvAppError> ensure_instance_worker(const std::shared_ptr<OvApp>& app);

// Fills the page layer's session hooks (page/page_session_hooks.h) with the
// view-state changes of page_navigation.h, close_app_surface and the bridge's
// `revoke_document`.
void install_page_session_hooks(PageDocumentRevoker revoke_document);


}  // namespace orvane::ovapp
