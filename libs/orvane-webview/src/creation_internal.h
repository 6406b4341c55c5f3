#pragma once
// What the create path (session_registry.cpp) and the UI thread's creation task
// (creation.cpp) share.
#include <orvane/webview/session.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvane::webview {

// One create request as its completions see it.
struct RequestContext {
    std::string webtag;
    std::shared_ptr<WebViewSessionState> state;
    std::uint64_t native_identity = 0;
};

// The failure completion of a request: drops its state from the session-state
// table (and its own navigation normaliser) when the state is still the
// webtag's latest, then publishes `result`.
void remove_if_matches(const RequestContext& context, WebViewResult result);

// Takes the pending registrations stored for the webtag, if any.
std::optional<WebViewCallbacks> take_pending_callbacks(const std::string& webtag);

// The work of a create request on the UI thread.
struct CreationInput {
    std::string webtag;  // canonical
    EffectiveWebViewCreateOptions options;
    RequestContext context;
    Clock::time_point started;
    // Never sent on; dropped when the task has finished or abandoned its work.
    messaging::OneshotSender<std::monostate> completion;
};

// UI thread only.
void run_creation_task(CreationInput input);

}  // namespace orvane::webview
