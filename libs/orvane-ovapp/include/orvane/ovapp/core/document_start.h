#pragma once
// What the host does to a page's document at the two moments its web view
// reports for each navigation:
//
//  - load start (inject_document_start_scripts): clears the leave guard, runs
//    the page's copy of the app's document-start scripts in the new document
//    and pushes the current page-chrome layout into it (both only with a bound
//    web view), marks the document started and dispatches the lifecycle events
//    that were waiting for it;
//  - load finished (on_page_load_finished): a task that publishes an isolated
//    page's chrome with a fresh revision, marks the document loaded,
//    dispatches the due events and counts the load.
//
// Threads: load start runs on the thread that delivers the web view's event;
// the load-finished task runs on the executor it is spawned on, and may
// interleave with the next navigation's start.
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/common/async_runtime.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// A copy of the app's document-start scripts (for a new page record).
std::vector<std::shared_ptr<const std::string>> snapshot_document_start_scripts(const OvApp& app);

// Sets the page's leave-guard flag.
void set_page_leave_guard(PageInstance& page, bool guard);

// The load-start work. A script that fails is logged at error level
// ("document-start script injection failed: {}", with the app id and path) and
// the next one still runs.
void inject_document_start_scripts(PageInstance& page);

// Spawns the load-finished task on `executor`, holding a reference to the page.
// A failed chrome publication of an isolated page is logged as a warning
// ("Failed to publish isolated page chrome: {}") and the load still completes.
void on_page_load_finished(std::shared_ptr<PageInstance> page, asio::any_io_executor executor = shared_runtime());

}  // namespace orvane::ovapp
