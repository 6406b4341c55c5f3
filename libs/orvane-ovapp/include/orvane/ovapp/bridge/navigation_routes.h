#pragma once
// The host routes behind the page bridge's navigation and device tables:
// "navigation." navigateTo, redirectTo, switchTab, reLaunch, navigateBack,
// setLeaveGuard and leave, and "device." openUrl and makePhoneCall.
//
// Every handler answers the JSON text "null" or an OvAppError. The
// navigations run on the blocking pool (a target's web view may be made
// first) and answer once the target page's web view is ready; a cancel of the
// request while waiting answers Bridge "Canceled", and the navigation stays
// done. setLeaveGuard, leave and the device methods cannot be cancelled.
//
// Threads: any thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>


#include "orvane/base/platform_error.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/navigator_options.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// The page of `path` on the page stack, searched from the top; null when none.
std::shared_ptr<PageInstance> stacked_page_by_path(const OvApp& app, std::string_view path);
// The current page's instance on the stack. Errors: Runtime "No current page
// found"; Runtime "Current page not found" when the stack does not hold it.
std::expected<std::shared_ptr<PageInstance>, OvAppError> current_stacked_page(const OvApp& app);

// The route object of a navigation or device method of the page bridge's
// tables ("device", "openUrl"); null for any other.
std::shared_ptr<HostMethod> page_bridge_route_method(std::string_view namespace_name, std::string_view method);

// The target URL of page options: `path` refused, a blank `page` refused, the
// trimmed name looked up among the manifest's pages (ResourceNotFound "page
// name: {name}"), the query appended by query_pairs_from_json
// (InvalidParameter "query must be an object").
std::expected<std::string, OvAppError> resolve_navigation_target(const OvApp& app,
                                                                 const bridge::PageTargetOptions& options);

// The comparison key of a route for tab-bar matching: the text before "?",
// leading "/" removed, and an extension of its last segment cut.
std::string tab_route_key(std::string_view route);

// Succeeds when `url` parses as a page target of the app and names one of its
// pages; else the parser's error or ResourceNotFound.
std::expected<void, OvAppError> open_route(const OvApp& app, std::string_view url);

// A platform failure of `method` as the host error a page receives:
// NotSupported "E_NOT_SUPPORTED", AssetNotFound "E_NOT_FOUND",
// InvalidParameter "E_INVALID_PARAMETER" (each with its text), BusinessError
// its number as code with "{method} failed" and data {"bizCode": n},
// CallbackDropped "E_CALLBACK_DROPPED" "Callback dropped", PresenterUnavailable
// "E_PLATFORM" "Page chrome presenter not mounted", Platform "E_PLATFORM".
OvAppError host_error_from_platform(std::string_view method, const platform::PlatformError& error);

}  // namespace orvane::ovapp
