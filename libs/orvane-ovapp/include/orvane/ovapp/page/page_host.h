#pragma once
// The page instance host: turning a page target into a page request,
// creating page instances, keeping the tab selection in step, evicting
// inactive pages, checking that a target is a page the app declares, and
// giving every new page its web view, its logic-side page service and its
// document.
//
// The opener (open_page_instance, page_launch.h) runs, for a target:
// parse_page_request; a page of that path on the page stack is reused;
// otherwise create_page_instance, then (page-session lock) a live page of the
// same path in the page table that is not a launch page is reused or the new
// page inserted; then sync_tab_selection, evict_inactive_page, the query, and
// for a newly inserted page create_page_webview.
//
// Threads: any thread but a script worker; the page-service creation task
// runs on the shared runtime and touches the page only through its locks.
// Eviction holds the page-session lock for its bookkeeping; callers must not
// hold it (or the instance state lock) when they open a page.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_route.h"
#include "orvane/ovapp/page/host_surfaces.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;
class PageWebView;

// A page target as the host reads it.
struct ParsedPageRequest {
    std::string route;                    // the target as given
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    friend bool operator==(const ParsedPageRequest&, const ParsedPageRequest&) = default;
};

// The target as a page URL of the app (parse_ov_page_url): its page key, query
// and "#" fragment. When the URL parser refuses it, logs "Failed to resolve
// page url '{}': {}" (error, with the app id) and uses the target literally:
// the path before the first "?", the query after it, no fragment. Never fails.
ParsedPageRequest parse_page_request(const OvApp& app, std::string_view target);

// A new page of the app for `path` (build_page), not a launch page.
std::shared_ptr<PageInstance> create_page_instance(const std::shared_ptr<OvApp>& app, std::string_view path);

// When the app has a tab bar with an item for exactly `path` (an empty path
// matches none), records that item as the selected tab.
void sync_tab_selection(OvApp& app, const PageInstance& page, std::string_view path);

// Pages an app may hold besides its launch pages: 10, plus the tab bar's items.
std::size_t page_limit(const OvApp& app);

// When the app holds more non-launch pages than page_limit, evicts the one
// with the earliest last activity (the first met among equal ones) that is
// not a launch page, not on the page stack and not the current page of its
// path; pages never active are kept. The evicted page leaves the page table,
// is marked unloaded, its logic is asked to drop it (a failure is logged as a
// warning "Failed to request page termination: {}"), its pending dispose is
// cancelled, its pending view calls fail with BRIDGE_CANCELED "PageInstance
// evicted while waiting for view response", its queued events are dropped
// and its web view is unbound and destroyed; then "Evicted inactive page: {}"
// (info, the path). At most one page per call.
void evict_inactive_page(OvApp& app);

// A page's virtual address "https://{host}.ov.localhost/{rest}" (host and
// scheme ASCII case ignored) as "ov://{host}/{rest}"; any other URL unchanged.
std::string map_virtual_page_url(std::string_view url);

// Whether a navigation of a page's web view to `url` (mapped back by
// map_virtual_page_url first) is cancelled. The scheme is compared exactly:
// "ov", "data" and "blob" URLs navigate in the page; "about" is cancelled;
// any other scheme ("OV" included) is cancelled and the URL opened outside
// the host (open_url_externally).
bool page_navigation_policy(std::string_view app_id, std::string_view url);
// A new-window request: the URL (mapped back) is opened outside the host
// (new-window marker set) and the request is reported handled.
bool page_new_window_policy(std::string_view app_id, std::string_view url);

// What the web-view factory receives for a page: its webtag, the page as
// delegate, the "ov" scheme (a factory holding a weak page reference) and the
// two policies with the app id.
PageWebViewRequest page_webview_request(const OvApp& app, const std::shared_ptr<PageInstance>& page);

// Starts the page's web view: a request with the page's webtag, its delegate,
// the "ov" scheme (a handler factory holding a weak reference to the page)
// and the two policies goes to the installed web-view factory; the rest runs
// as page_service_creation_task on `executor`. Returns at once.
void create_page_webview(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                         asio::any_io_executor executor = shared_runtime());

// Re-creates the web view of a page marked discarded: nothing when the page
// is not marked or a creation is in flight (the creation flag is claimed by
// exchange before the discarded mark is cleared); otherwise the ready channel
// goes back to pending, the factory is asked with page_webview_request and
// page_webview_recreation_task runs on `executor`.
void start_page_webview_creation(const std::shared_ptr<PageInstance>& page,
                                 asio::any_io_executor executor = shared_runtime());

// The re-creation task: a failed creation logs as page_service_creation_task
// does and marks the page discarded again; otherwise binds the view and loads
// the page's document (its page service still lives). A failed load takes
// the view out, destroys it, marks the page discarded and logs "failed to
// reload discarded page WebView: {}" (warn). Ends with on_page_webview_created.
asio::awaitable<void> page_webview_recreation_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                                   std::expected<std::shared_ptr<PageWebView>, OvAppError> created);

// Drops a hidden page's web view to save memory: unbinds and destroys it, the
// page's document state starts over (onReady goes out again for the next
// document), the ready channel goes back to pending, and the page is marked
// discarded, so that the next show or wait re-creates it. Without a bound
// view it only marks the page.
void discard_page_webview(PageInstance& page);

// Calls `waiter` once the page's web view is ready (success) or failed (its
// text), at once when that is known; a page marked discarded first starts its
// re-creation. A page dropped before an outcome fails the waiter with
// "webview ready channel closed before result".
void wait_page_webview_ready(const std::shared_ptr<PageInstance>& page, PageWebViewReadyChannel::Waiter waiter);

// What the task of a new page does once its web view exists (or could not be
// made; `webview` is null without a web-view host):
//  - a failed creation logs "Cancelled WebView creation for departed page: {}"
//    (debug) for a page that left meanwhile, else "Failed to create WebView:
//    {}" (error);
//  - otherwise binds the view, asks the app's logic for the page's service
//    (request_page_service) and waits for the answer: a dropped reply gives
//    "PageInstance service creation channel closed: {}", an error "PageInstance
//    service creation failed: {}". An isolated page waits at most
//    isolated_page_service_wait(): a dropped reply gives "page svc ready
//    channel closed before the opener created it", the time-out "no opener
//    created this isolated page's Logic service within {}s; an isolated
//    instance must be opened through ov.surface" (the limit in seconds). On
//    success the page's document is loaded into a bound view ("Failed to
//    load HTML for page: {}" on failure) and the instance notified Mounted
//    ("Failed to mount page instance: {}");
//  - any failure takes the page out of the app: its page-session records,
//    its logic-side service (TerminatePage, result ignored; only when it was
//    still in the page table), the surfaces that show it ("programmatic"),
//    its binding (the page is marked unloaded);
//  - hands the view and the outcome to on_page_webview_created.
// How long an isolated page waits for its page service: 10 seconds, or the
// value set here (none: back to 10 seconds).
inline constexpr std::chrono::milliseconds kIsolatedPageServiceWait{10'000};
void set_isolated_page_service_wait(std::optional<std::chrono::milliseconds> wait);
std::chrono::milliseconds isolated_page_service_wait();

asio::awaitable<void> page_service_creation_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                                 std::expected<std::shared_ptr<PageWebView>, OvAppError> created);

// Records the outcome of a page's web-view creation: the failure text on the
// page, the creation flag cleared, the outcome published on the page's ready
// channel; after a success with a web view the hidden tab-page budget check
// runs (discard_hidden_tab_webviews); a web view made for a page that left
// its app meanwhile (disposed or out of the page table) is unbound and
// destroyed, while a page only unloaded keeps it.
void on_page_webview_created(PageInstance& page, std::shared_ptr<PageWebView> webview,
                             std::optional<std::string> failure);

// Asks the app's logic for the page's service: sends CreatePage (the page's
// path and instance id) whose answer arrives on `reply`. An app without a
// logic entry is answered at once (success: no service is needed). Errors:
// ChannelError "sending on a closed channel".
std::expected<void, OvAppError> request_page_service(const OvApp& app, const PageInstance& page,
                                                     messaging::OneshotSender<appservice::CreatePageReply> reply);

// Asks the app's logic to drop a page's service (TerminatePage). Errors:
// ChannelError "sending on a closed channel".
std::expected<void, OvAppError> call_page_service(const OvApp& app, std::string_view page_path,
                                                  std::string_view page_instance_id);

// Loads the page's document into its bound web view at the page's base URL,
// so relative references (./view.js) resolve against the page's ov:// origin:
// clears the page's unloaded mark; a page whose configuration failed gets the
// "Page configuration error" page with a "Retry" button that reloads the base
// URL; otherwise build_page_document with the page's HTML file and bridge
// nonce. Errors: WebView "WebView not ready" without a bound web view (the
// document was built by then), the web view's.
std::expected<void, OvAppError> load_page_document(const OvApp& app, PageInstance& page);

// The bundle path of the page's HTML file: page_file_name with "html"
// (pages/home/home -> pages/home/home.html); "plugin/<name>" as it is.
std::string page_document_path(const PageInstance& page);

// "ov://plugin/{name}[/{rest}]" for a plug-in page, else
// "ov://ovapp/{app id}/{page_document_path}".
std::string page_base_url(const PageInstance& page);

// Succeeds when the route names a page the app declares:
//  - an app page: its path without leading "/" is not empty and equals a
//    manifest page's (a trailing ".tsx" or ".jsx" ignored on both); else
//    ResourceNotFound with the requested path;
//  - a plugin page: the plugin is in the manifest (by name or plugin id) and
//    the page is one of its declared pages (by name or path, leading "/"
//    ignored), taken from the manifest's plugin entry or else from the
//    installed plugin's ovplugin.json; without either list any page passes.
//    Else ResourceNotFound "plugin/{plugin id}/{page path}".
std::expected<void, OvAppError> ensure_page_target(const OvApp& app, const Route& route);

}  // namespace orvane::ovapp
