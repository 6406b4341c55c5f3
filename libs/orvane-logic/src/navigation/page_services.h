#pragma once
// A page's logic-side service as the router members take it: a `PageSvc`
// object, rebuilt first when the page was left long enough to lose it. The
// page a mini-app shows comes from ovapp::current_page_or_error.
//
// Threads: the coroutines run on the calling context's logic worker and hold
// no lock across their waits.
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/ovapp/core/page_instance.h"

namespace orvane::ovapp {
class OvApp;
}  // namespace orvane::ovapp

namespace orvane::logic::navigation {

// Resolves once the page's web view is ready, or with why it is not.
asio::awaitable<ovapp::PageWebViewReadyChannel::Outcome> wait_webview_ready(
    std::shared_ptr<ovapp::PageInstance> page);

// The page's `PageSvc` object in `context`: its web view ready first, its
// service rebuilt when it was torn down. Every failure is E_INTERNAL:
//   the web view's own text;
//   "Page service rebuild was dropped" (the rebuild ended without a result);
//   "Failed to rebuild page service: {}";
//   "OvApp runtime context not set in JSContext", "OvApp runtime context is
//   inactive for {}";
//   "PageInstance service not found".
asio::awaitable<vesk::Result<vesk::Value>> ensure_page_service(vesk::Context context, std::shared_ptr<ovapp::OvApp> app,
                                                               std::shared_ptr<ovapp::PageInstance> page);

}  // namespace orvane::logic::navigation
