#pragma once
// Small routines shared by the browser method handlers and the mini-app
// methods: params read into EmptyArgs and TabArgs with the method's name in
// the error, the tab reference "current", the action acknowledgement, the
// wait limit of the waiting methods, and the size in a PNG header.
//
// Threads: any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/method_error.h"

namespace orvane::control_runtime {

// Absent params, any object or an empty array; else InvalidArgs "invalid args
// for {method}: {message}".
std::expected<void, MethodError> decode_empty_args(std::string_view method, const Params& params);
// `tab_id` from an object or a one-element array; else InvalidArgs "invalid
// args for {method}: {message}" (e.g. "missing field `tab_id`").
std::expected<browser_args::TabArgs, MethodError> decode_tab_args(std::string_view method, const Params& params);

class ControlRoutes;

// Where "current" is looked up: the id of the browser's current tab, or none
// when no tab is open. Installed by the browser into the registered control
// server (control_server.h); none while nothing is.
void install_current_browser_tab_lookup(std::function<std::optional<std::string>()> lookup);

// The reference trimmed of Unicode white space; "current" in any ASCII letter
// case gives the current tab's id (NoCurrentTab "no current browser tab" when
// none). The tab's existence is not checked. The first form asks the
// registered control server's routes.
std::expected<std::string, MethodError> resolve_browser_tab_id(std::string_view tab_ref);
std::expected<std::string, MethodError> resolve_browser_tab_id(const ControlRoutes& routes, std::string_view tab_ref);

// browser.open's refusal before anything is opened: Usage "url must not be
// empty" for a blank URL. A named tab that is not there yet is made with that
// name, as a caller names the tab it then drives.
std::expected<void, MethodError> check_open_target(std::string_view url);

// The longest user agent browser.ua.set takes, in bytes: far above real ones,
// and short enough to be sent with every request.
inline constexpr std::size_t kMaxUserAgentBytes = 1024;
// Usage "user agent is {n} bytes long; at most {max} are taken" over the cap.
std::expected<void, MethodError> check_user_agent_length(std::string_view user_agent);

// The value itself when it is an object, {"result": value} for another value,
// {} when absent; then "ok": true, "action", "tab_id" (set in place when the
// value already holds them).
control::JsonValue tab_action_result(std::string_view action, std::string_view tab_id,
                                     std::optional<control::JsonValue> value);

// `timeout_ms` exactly; 5 s when absent; 0 is no time at all.
std::chrono::milliseconds wait_timeout(std::optional<std::uint64_t> timeout_ms);

// A tab reload's failure: the kinds that mean the tab went away (no such tab,
// no web view) and any other, with the browser's display text.
enum class TabReloadFailure : std::uint8_t { TabNotFound, TabWebViewNotFound, Other };
struct TabReloadError {
    TabReloadFailure kind = TabReloadFailure::Other;
    std::string text;
};
using ListTabIds = std::function<std::vector<std::string>()>;
using ReloadTab = std::function<std::expected<void, TabReloadError>(const std::string& tab_id)>;

// Reloads every listed tab in turn (after a user-agent change). A tab that
// went away meanwhile is skipped; every other failure is recorded and the
// loop goes on. Errors: RequestFailed "failed to reload browser tabs: " +
// "{id}: {text}" records joined by "; ".
std::expected<void, MethodError> reload_all_browser_tabs(const ListTabIds& list_tab_ids, const ReloadTab& reload_tab);

// The wait for the browser tab of a page just opened in the side panel: the
// first tab showing `url` (as the browser lists them, newest first) that is
// not among `earlier_tab_ids`, or with `accept_existing` any. Looks at once,
// then every 100 ms; gives up once 10 s of `clock` have passed since the
// first look: RequestFailed "the side-panel page opened but its browser tab
// did not appear within 10s". A look that finds the tab wins even at the deadline.
struct SidePanelTabWait {
    std::string url;
    std::vector<std::string> earlier_tab_ids;
    bool accept_existing = false;
};
using FindTabsByUrl = std::function<std::vector<std::string>(const std::string& url)>;
asio::awaitable<std::expected<std::string, MethodError>> wait_for_side_panel_tab(SidePanelTabWait wait,
                                                                                 FindTabsByUrl find_tabs_by_url,
                                                                                 StepClock clock);

// The wait of a side-panel page for its owner's open still under way (an
// agent may ask from the owner's launch, before its page is in the window):
// looks at once, then every 100 ms, while `opening` holds and 10 s of `clock`
// have not passed since the first look. True once the open has ended.
asio::awaitable<bool> wait_for_owner_open(std::function<bool()> opening, StepClock clock);

// Width and height from a PNG's signature and IHDR chunk; none unless the
// buffer holds at least 24 bytes that begin like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::span<const std::uint8_t> bytes);

}  // namespace orvane::control_runtime
