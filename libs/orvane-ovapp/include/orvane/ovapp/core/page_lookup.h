#pragma once
// The pages of an instance as its page session holds them: the current page,
// a page by path, the configured page a path names. Reads only; opening and
// closing pages is the session's (session/page_launch.h).
//
// Threads: any thread; each call takes the instance state lock and the
// page-session lock (or the manifest lock) for its own duration.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// The configured page path that `path` names (leading "/" ignored, a ".tsx"
// or ".jsx" ending ignored), as written in the manifest; none when no page
// entry matches.
std::optional<std::string> match_configured_page(const OvApp& app, std::string_view path);

// The page on top of the stack. Errors: WebView "No current page", WebView
// "Current page instance not found: {id}".
std::expected<std::shared_ptr<PageInstance>, OvAppError> current_page_instance(const OvApp& app);

// The page instance of a path: the latest on the stack, else the one the path
// index names, else the live one with the latest activity; null when none.
std::shared_ptr<PageInstance> find_page_instance_by_path(const OvApp& app, std::string_view path);

// The chrome state of the page a URL names (its query and fragment cut off),
// or the default chrome state.
PageChromeState resolve_page_for_url(const OvApp& app, std::string_view url);

// The page of the page table under `instance_key`, or null (instance state
// lock, then page-session lock).
std::shared_ptr<PageInstance> find_page_instance(const OvApp& app, std::string_view instance_key);

// Every page of the page table, in table order (same locks; released before
// the caller touches a page).
std::vector<std::shared_ptr<PageInstance>> app_page_snapshot(const OvApp& app);

// Whether the app has opened a surface with `surface_id` (instance state lock).
bool ovapp_surface_call(const OvApp& app, std::string_view surface_id);

// The current page's path; none without a current page.
std::optional<std::string> current_page_path(const OvApp& app);
// The current page's path; Runtime "No current page found" without one.
std::expected<std::string, OvAppError> current_page_or_error(const OvApp& app);
// The first configured page's path; "" when the manifest has none.
std::string entry_page_path(const OvApp& app);

}  // namespace orvane::ovapp
