#pragma once
// Bringing a mini-app's logic back while its pages stay open: the worker is
// bound again, the logic started again (onLaunch, and onShow for an app in
// the foreground), every page's service created anew and each live page's
// document reloaded. The pages keep their web views.
//
// Threads: the first three from any thread but a script worker; the wait is
// a coroutine for the shared runtime. No lock is held across a wait; the app
// state lock and the page registry are held together only while the page
// list is copied.
#include <expected>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// One page of a rebuild and the answer of its new service.
struct PageServiceRestart {
    std::shared_ptr<PageInstance> page;
    messaging::OneshotReceiver<appservice::CreatePageReply> reply;
};
using PageServiceRebuild = std::vector<PageServiceRestart>;

// Binds the app's logic to a worker of the pool (skipped for an app without
// logic). Errors: the worker gate's.
std::expected<void, OvAppError> ensure_logic_worker(const std::shared_ptr<OvApp>& app);

// Clears the logic-started mark, publishes false on the app's logic signal,
// starts the logic (onLaunch) and, for an open app in the foreground, sends
// onShow {"source":"ovapp","reason":"open"} again. Errors: the sends'.
std::expected<void, OvAppError> restart_logic(const std::shared_ptr<OvApp>& app);

// For every page of the app, in page-table order: marks it unloaded, resets
// its per-document state for a reload and asks the logic for its new service
// (an app without logic is answered at once). `include_all` is the caller's
// choice of the full set; pages are never left out today. Errors: ChannelError
// "sending on a closed channel" (pages handled before stay as they are).
std::expected<PageServiceRebuild, OvAppError> rebuild_page_services(const std::shared_ptr<OvApp>& app,
                                                                   bool include_all);
// The same for the given pages, in their order: the one rebuild of a page
// (reset_page_lifecycle for the reload), which the cold restart uses too.
std::expected<PageServiceRebuild, OvAppError> rebuild_pages(const std::shared_ptr<OvApp>& app,
                                                           std::vector<std::shared_ptr<PageInstance>> pages);

// Waits for every service of the rebuild, in order (pages that are gone, or
// an app whose session ended, are skipped): a dropped answer fails with
// Runtime "page service restart cancelled", an error answer with Runtime and
// its text. Then each page that the app still has and that was not disposed
// is live again (its unloaded mark cleared) and, when it has a web view, its
// document is reloaded; the first load error is returned.
asio::awaitable<std::expected<void, OvAppError>> await_page_service_restarts(std::shared_ptr<OvApp> app,
                                                                            PageServiceRebuild rebuild);

}  // namespace orvane::ovapp
