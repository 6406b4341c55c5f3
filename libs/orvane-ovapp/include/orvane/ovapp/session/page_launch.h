#pragma once
// Page instances of a session: parsing page targets into routes, matching
// routes with the pages of `ovapp.json`, finding or creating the page
// instance of a page key, launching a page for the session (onLaunch, onShow,
// tab pages, the installed record's last-open time), the current page, and
// the page revision task that republishes the current page's chrome.
//
// Threads: any thread but a script worker. The instance state lock is taken
// before the page-session lock; neither is held across a dispatch to logic or
// a web-view call.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_route.h"

namespace orvane::ovapp {

class OvApp;

// The page stack holds at most this many pages.
inline constexpr std::size_t kPageStackCapacity = 10;

// Whether the route names a page the app declares (ensure_page_target,
// page_host.h); ResourceNotFound otherwise.
std::expected<void, OvAppError> check_page_route(const OvApp& app, const Route& route);

// The page instance of a page key (see page_host.h for the steps): a page of
// its path on the page stack (its query replaced by the key's), else a live
// non-launch page of the path in the page table, else a new page with its web
// view; the tab selection follows and an inactive page may be evicted.
std::shared_ptr<PageInstance> open_page_instance(const std::shared_ptr<OvApp>& app, std::string_view page_key);

// Puts `fresh` into the page map unless a live page instance of its path that
// is not a launch page is there already; gives the instance in the map and
// whether it is `fresh`.
std::pair<std::shared_ptr<PageInstance>, bool> insert_page_unless_live(OvApp& app, std::shared_ptr<PageInstance> fresh);

// Stores parse_query_object(query) as the page's query.
void apply_query_to_page(PageInstance& page, std::string_view query);

// Makes a launch payload the page's load options (what onLoad hands its
// logic): the JSON value it holds, or the text itself when it is not JSON.
void apply_launch_payload(PageInstance& page, const std::string& payload);

// Who asks for an open: kind 0 "system" (the session), kind 1 a named opener
// (a surface of the app, which gets a page instance of its own).
struct OpenOrigin {
    std::uint8_t kind = 0;
    std::string name = "system";
};

// Kind 0: a configured page name; kind 1: a page path ("" = the entry page).
struct PageRequest {
    std::uint8_t kind = 1;
    std::string value;
};

// Absent, a query text (its leading "?"s dropped), or key/value pairs.
using LaunchQuery = std::variant<std::monostate, std::string, std::vector<std::pair<std::string, std::string>>>;

// What an open gives back.
struct PageReference {
    std::string page_id;
    std::string app_id;
    Route route;
};

// The target text of a request: the path or the named page's path, both
// trimmed first (ResourceNotFound "page name: {name}" with the name as given),
// the entry page for an empty path;
// InvalidParameter "page target path must not be empty" when that is empty;
// then the query after "?" ("&" when the path holds "?"), pairs in key order
// written key=value with both percent-encoded and joined by "&".
std::expected<std::string, OvAppError> resolve_page_target(const OvApp& app, const PageRequest& request,
                                                           const LaunchQuery& query);

// The configured path of the page named `name`, or none.
std::optional<std::string> resolve_page_path(const OvApp& app, std::string_view name);

// Launches a page for the session (see the file comment). Errors: those of
// resolve_page_target, parse_ov_page_url, check_page_route and the page's
// configuration; UnsupportedOperation "failed to open page instance for
// current session" when the session was terminated or replaced;
// ResourceExhausted "Page stack is full (capacity: 10)". A surface's own
// page (origin kind 1) takes `launch_payload` as its load options.
std::expected<PageReference, OvAppError> open_page_for_session(const std::shared_ptr<OvApp>& app,
                                                               const OpenOrigin& origin, const PageRequest& request,
                                                               const LaunchQuery& query, bool aside,
                                                               std::optional<std::chrono::milliseconds> timeout,
                                                               std::optional<std::string> launch_payload = std::nullopt);

// Takes a new page revision, posts the app id to the UI-update hook twice and
// spawns, on the shared runtime, the chrome update of the current page at that
// revision ("Failed to publish Page Chrome View snapshot: {error}" on
// failure).
void spawn_page_revision_task(const std::shared_ptr<OvApp>& app);

// ---- the page stack ------------------------------------------------------

// Puts the page into the page map and on top of the stack, and indexes its
// path. Errors: ResourceExhausted "Page stack is full (capacity: 10)".
std::expected<void, OvAppError> push_page_instance(OvApp& app, const std::shared_ptr<PageInstance>& page);
// The back button from a stack depth of 2; the home button unless the page
// is a tab-bar page or the entry page.
void update_nav_bar_buttons(PageInstance& page, const OvApp& app);
// Records the page's visibility; a visible page's last activity becomes now.
void apply_page_view_state(PageInstance& page, PageVisibility visibility);

}  // namespace orvane::ovapp
