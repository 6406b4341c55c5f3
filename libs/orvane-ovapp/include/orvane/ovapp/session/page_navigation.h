#pragma once
// In-app navigation of a running mini-app: the page stack's admission check,
// finding, reusing or creating the target page instance, one navigation of a
// given kind (relaunch, push, redirect, tab switch), taking pages off the
// stack and out of the session, the delayed teardown of disposed pages, and
// the lifecycle callbacks (onLoad, onShow, onReady, onHide, onUnload) that a
// page's visibility changes deliver to its logic.
//
// The page-key index is the page session's path index (page key -> instance
// id); the per-page route records are the instance state's page open
// requests. A page is surface-owned when it was built for a surface of its
// own or as the session's launch page; such pages survive a relaunch.
//
// Threads: any thread but a script worker and the web-view UI thread (a
// target whose web view is made waits for the web-view host). The instance
// state lock comes before the page-session lock; neither is held while a
// page's own locks are taken, a view state is applied or a page presented.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_lifecycle_event.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

enum class NavigationKind : std::uint8_t { ReLaunch = 0, NavigateTo = 1, NavigateBack = 2, RedirectTo = 3, SwitchTab = 4 };

// How long a disposed page waits before its teardown.
inline constexpr std::chrono::milliseconds kPageTeardownDelay{500};

// The lifecycle callbacks as a page's view-state record numbers them.
using PageCallback = PageLifecycleEvent;

// The view-state changes a navigation applies.
enum class PageViewChange : std::uint8_t { Shown = 0, Hidden = 3, Disposed = 4, PullDownRefresh = 5 };

// Applies a view-state change as lifecycle events (page/page_lifecycle.h):
//  - Shown: onLoad first when the page never asked for it or was left (which
//    rebuilds its service), then onShow; the last-activity time becomes now;
//  - Hidden: onHide; Disposed: onUnload; PullDownRefresh: onPullDownRefresh.
void apply_page_view_change(PageInstance& page, PageViewChange change);

// Whether the page survives a relaunch (built for a surface or as launch page).
bool page_surface_owned(const PageInstance& page);

// The page's path with its query appended (query_pairs_from_json). Errors:
// InvalidParameter "query must be an object".
std::expected<std::string, OvAppError> page_route_with_query(const PageInstance& page);

// The admission error: VeskJSHost "E_INVALID_ARG" with `message` and data
// {"bizCode": 1002, "detail": message, "reason", "operation": "navigateTo",
// "target"}.
OvAppError page_stack_admission_error(std::string_view reason, const std::string& message, std::string_view target);

// Refuses a navigateTo whose target page is on the stack already
// ("duplicate_route") or that would exceed 10 pages ("stack_full"); every
// other kind, and a URL that does not parse, passes.
std::expected<void, OvAppError> check_page_stack_admission(const OvApp& app, std::string_view url, NavigationKind kind);

// The page instance that the page-key index names for `key`, or null.
std::shared_ptr<PageInstance> find_page_instance_by_key(const OvApp& app, std::string_view key);
// The page key of a target URL (parse_page_request's path).
std::string target_page_key(const OvApp& app, std::string_view target);
// The target's instance: the indexed one; else the cached instance of that
// path off the stack with the latest activity; else a new one with its web
// view. Its query becomes the target's.
std::shared_ptr<PageInstance> find_or_create_page_instance(const std::shared_ptr<OvApp>& app, std::string_view target);
// The page ids of the stack, bottom first.
std::vector<std::string> page_instance_stack_snapshot(const OvApp& app);

// Takes the top id off the stack; its instance, or null (empty stack, or the
// table no longer holds it).
std::shared_ptr<PageInstance> pop_top_page_instance(OvApp& app);

// Takes the pages out of the session: their pending view calls fail with
// "PageInstance removed while waiting for view response", their ids leave the
// stack, the page table, the page-key index and the route records, and each
// removed page's logic is asked to drop its service ("Failed to request page
// termination: {}" logged as a warning when that fails).
void remove_page_instances(OvApp& app, const std::vector<std::string>& ids);

// Marks the page left and, after `delay`, disposes of it (dispose_page_instance,
// reason programmatic: its web view, host window and records go), unless it is
// back on the stack by then or shown again; a page that owns the app's surface
// is torn down instead (teardown_left_page: its document parked, its page
// service dropped; it stays in the app). A second schedule of the same page
// restarts the delay.
void schedule_page_teardown(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                            std::chrono::steady_clock::duration delay = kPageTeardownDelay,
                            asio::any_io_executor executor = shared_runtime());

// Presents the page in the surface that shows the app; transition 0 none,
// 1 forward, 2 back. A platform failure is converted: NotSupported ->
// UnsupportedOperation, AssetNotFound -> ResourceNotFound, InvalidParameter
// stays, any other -> Runtime with its text.
std::expected<void, OvAppError> present_page_in_surface(const OvApp& app, const PageInstance& page,
                                                        std::uint8_t transition);

// One navigation from `from` (the current page) to `target` (a page path or
// ov:// page URL with an optional query). Gives the target page instance.
// Errors: the admission error; InvalidParameter "navigateTo target '{path}'
// is already on the page stack; use ov.switchTab or ov.navigateBack to return
// to it."; UnsupportedOperation "should use navigate_back" for NavigateBack;
// Runtime "Page stack is full (capacity: 10)"; the converted presentation
// error (the stack change stays).
std::expected<std::shared_ptr<PageInstance>, OvAppError> navigate_page_host(const std::shared_ptr<OvApp>& app,
                                                                            const std::shared_ptr<PageInstance>& from,
                                                                            std::string_view target,
                                                                            NavigationKind kind);

}  // namespace orvane::ovapp
