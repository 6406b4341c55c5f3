#pragma once
// Going back and leaving a page: popping pages off the stack (never the bottom
// one), a page's departure "back" or "home", and the host-initiated leave
// request that a guarded page is asked about instead of being left.
//
// A guarded page defines window.__orvaneDispatchLeaveRequest(reason); the host
// calls it in the page's web view and the page, once it agrees, calls the
// navigation route "leave" with that reason.
//
// Threads: as session/page_navigation.h.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/session/page_navigation.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

enum class LeaveTarget : std::uint8_t { Back, Home };

// Pops min(count, depth - 1) pages off the stack of the page's app (from the
// top, whichever page is given): each popped page loses its leave guard, is
// disposed and its teardown scheduled. Then the revealed page's web view is
// re-created when discarded, the tab bar follows it (2 to 10 items), its
// navigation-bar buttons are recomputed and it is presented with the back
// transition and shown again. A depth below 2 or a count of 0 changes
// nothing. Errors: UnsupportedOperation "PageInstance stack is empty after
// pop"; the converted presentation error (the pops stay).
std::expected<void, OvAppError> page_stack_pop(const std::shared_ptr<PageInstance>& page, std::uint32_t count);

// Back: page_stack_pop(page, 1); home: leave_to_entry_page.
std::expected<void, OvAppError> leave_page(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                                           LeaveTarget target);

// To the manifest's first page: nothing when there is no current page or it
// is the entry page already; a tab switch when the entry page is a tab-bar
// page, else a relaunch. No wait for the target's web view.
std::expected<void, OvAppError> leave_to_entry_page(const std::shared_ptr<OvApp>& app);

// navigate_page_host with the target's path and query. Errors: InvalidParameter
// "query must be an object"; those of navigate_page_host.
std::expected<void, OvAppError> navigate_to_page_instance(const std::shared_ptr<OvApp>& app,
                                                          const std::shared_ptr<PageInstance>& from,
                                                          const std::shared_ptr<PageInstance>& target,
                                                          NavigationKind kind);

// The chrome's back or home action: with 2 or more pages on the stack and the
// current page guarded, runs "var f = window.__orvaneDispatchLeaveRequest; if
// (typeof f === 'function') f('{reason}');" in the current page's web view
// and leaves nothing; otherwise leave_page at once. Errors: those of
// current_page_instance and leave_page; WebView when the script cannot run.
std::expected<void, OvAppError> request_page_leave(const std::shared_ptr<OvApp>& app, LeaveTarget target);

// "back" or "home".
std::string_view leave_target_name(LeaveTarget target);

}  // namespace orvane::ovapp
