#pragma once
// Ending a page instance for good: the surfaces it opened and the surfaces
// that show it close, its page leaves every table of the app's page session,
// the view calls waiting on it fail with BRIDGE_CANCELED, its web view is
// destroyed and its page service in the app's logic is terminated.
//
// Threads: any thread; no lock is held while surfaces close, the web view is
// destroyed or the logic is called. The delayed task runs on the shared
// runtime and nobody awaits it.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance_record.h"

namespace orvane::ovapp {

class OvApp;

// The message of view calls cancelled by a disposal.
inline constexpr std::string_view kDisposedViewCallMessage = "PageInstance disposed while waiting for view response";

// A page is disposed of once: asked again while its disposal is under way
// (by the end of a surface that this disposal closes, or from another thread),
// the call succeeds at once and does nothing. Then, in this order: the
// delayed disposal and the left-page teardown of the
// instance are cancelled; the surfaces it opened close ("owner_closed", or
// "app_closed" for reason AppClosed); the surfaces that show it close with the
// reason's own text (a failed close is logged "Failed to close surface {}:
// {}" and the next one closes); the page is looked up (none: ResourceNotFound
// "page instance id: {id}", the closed surfaces stay closed); with
// `hidden_step` the hidden view state, then always the disposed one; the page
// is unbound from its web view; its view calls fail with BRIDGE_CANCELED
// kDisposedViewCallMessage; it leaves the page table, its record, the page
// stack (every occurrence), the path index and the page's other records; the
// web view is destroyed; the logic is asked to terminate the page service (a
// failure is logged "Failed to terminate page service while disposing
// instance {}: {}" and does not fail the disposal); "Disposed page instance {}
// reason={}" (info).
std::expected<void, OvAppError> dispose_page_instance(const std::shared_ptr<OvApp>& app, std::string_view id,
                                                      LifecycleReason reason, bool hidden_step);

// Closes every surface of the app whose content is the instance, with
// `reason`; a failed close is logged and the next one closes.
void close_instance_surfaces(OvApp& app, std::string_view id, LifecycleReason reason);

// Waits `delay` unless `cancel` fires or its sender goes first (then ends);
// then disposes the instance of the running app `app_id` with `reason`,
// without the hidden step (an app no longer running or an id that does not
// parse: nothing; a failure is logged "Delayed dispose failed for page
// instance {}: {}").
asio::awaitable<void> delayed_dispose_task(std::string app_id, std::string id, std::chrono::nanoseconds delay,
                                           messaging::OneshotReceiver<bool> cancel, LifecycleReason reason);

}  // namespace orvane::ovapp
