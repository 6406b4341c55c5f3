#include <orvane/webview/webview_host.h>

#include "webview_state.h"

namespace orvane::webview {
namespace {

constinit base::OwnerRegistration<detail::WebViewState> g_registered;

// Leaked: the UI thread of a run without a host outlives static destruction.
detail::WebViewState& own_state() {
    static auto* state = new detail::WebViewState;
    return *state;
}

}  // namespace

WebViewHost::WebViewHost() : state_(g_registered) {}

WebViewHost::~WebViewHost() = default;

detail::StateRef::StateRef() : base::StateRef<WebViewState>(g_registered, own_state) {}

}  // namespace orvane::webview
