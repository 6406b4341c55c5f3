#include <orvane/webview/webview_host.h>

#include <orvane/webview/ui_thread.h>

#include <chrono>

#include "webview_state.h"

namespace orvane::webview {
namespace {

constinit base::OwnerRegistration<detail::WebViewState> g_registered;

}  // namespace

WebViewHost::WebViewHost() : state_(g_registered) {}

// The UI thread reads the state until it ends; with no owner left it would
// reach none.
constexpr std::chrono::seconds kUiThreadStopGrace{10};

WebViewHost::~WebViewHost() {
    if (g_registered.count() == 1) (void)stop_ui_thread(kUiThreadStopGrace);
}

detail::StateRef::StateRef() : base::StateRef<WebViewState>(g_registered) {}

}  // namespace orvane::webview
