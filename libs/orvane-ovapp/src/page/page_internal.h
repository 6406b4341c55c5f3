#pragma once
// Helpers the page sources share.
#include <memory>

#include "orvane/ovapp/page/host_surfaces.h"

namespace orvane::ovapp {

// The installed web-view factory, or null.
std::shared_ptr<PageWebViewFactory> installed_page_webview_factory();

}  // namespace orvane::ovapp
