#pragma once
// Pieces the session and page sources share.
#include <expected>
#include <memory>

#include "orvane/ovapp/error.h"
#include "orvane/ovapp/host_surfaces.h"

namespace orvane::ovapp {

class OvApp;

// The installed web-view factory, or null.
std::shared_ptr<PageWebViewFactory> installed_page_webview_factory();

// Binds the app's logic to a worker of its pool (appservice::ensure_app_worker);
// an app without logic succeeds at once; an app with logic but no pool fails
// with Runtime "the script worker pool is not running".
std::expected<void, OvAppError> ensure_instance_worker(const std::shared_ptr<OvApp>& app);

}  // namespace orvane::ovapp
