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

void WebViewHost::drop_sessions() {
    // Taken out under the locks, destroyed after them: a session's end may
    // look the registry up.
    decltype(state_->sessions.sessions) sessions;
    {
        std::lock_guard lock(state_->sessions.mutex);
        sessions.swap(state_->sessions.sessions);
    }
    decltype(state_->session_states.states) states;
    {
        std::lock_guard lock(state_->session_states.mutex);
        states.swap(state_->session_states.states);
    }
    decltype(state_->pending_callbacks.entries) pending;
    {
        std::lock_guard lock(state_->pending_callbacks.mutex);
        pending.swap(state_->pending_callbacks.entries);
    }
}

WebViewHost::~WebViewHost() {
    if (g_registered.count() == 1) (void)stop_ui_thread(kUiThreadStopGrace);
}

detail::StateRef::StateRef() : base::StateRef<WebViewState>(g_registered) {}

}  // namespace orvane::webview
