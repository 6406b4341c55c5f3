#pragma once
// The page web views of mini-app pages in the GUI run: web views of the
// web-view host, one per page webtag, each parented in a host window of its own.
#include "orvane/ovapp/page/host_surfaces.h"

namespace orvane::windows {

// The page host's web-view factory. Any thread.
ovapp::PageWebViewFactory page_webview_factory();

// Fills the mini-app runtime's live-web-view script runner: a script goes to
// every web view of the web-view host's registry (pages, browser tabs and the
// rest). Any thread.
void install_live_webview_script_runner();

}  // namespace orvane::windows
