#pragma once
// The custom-scheme handler of a page's web view: the page's ov:// requests
// answered by the mini-app's scheme handler (orvane/ovapp/core/ov_scheme.h),
// file bodies handed to the engine as streams of the file opened there.
#include <memory>

#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/webview/callbacks.h"

namespace orvane::windows {

// Asks `factory` for the page at each request; gives no response (the engine
// fails the request) once the page or its app is gone.
std::shared_ptr<webview::CustomSchemeHandler> make_page_scheme_handler(ovapp::SchemeHandlerFactory factory);

}  // namespace orvane::windows
