#pragma once
// Page automation on browser tabs: what the browser's control methods and the
// agents' tools call to look into a tab.
//
//   - failures: every call fails with a BrowserError; the page methods turn
//     it into a ControlError with action_failure_kind;
//   - tab addressing: a tab is named by its id ("current" or blank for the
//     current tab) and its web view is looked up anew for every evaluation;
//   - run_page_script: one op of the page script in the tab's document, with
//     refs numbered per tab across documents and the console harvested;
//   - snapshots, readable text, element information, waits, the
//     actionability probe, check state and settling after an action.
//
// Every call blocks its caller until it is done (evaluations go to the
// web-view UI thread, pauses are sleeps of the calling thread): call them from
// any thread but the web-view UI thread. No lock is held across an evaluation
// or a pause.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser/automation_records.h"
#include "orvane/browser/browser_error.h"
#include "orvane/control/messages.h"

namespace orvane::webview {
struct WebViewCookie;            // orvane/webview/types.h
struct WebViewCookieSetRequest;  // orvane/webview/types.h
struct NetworkCaptureSnapshot;   // orvane/webview/types.h
}  // namespace orvane::webview

namespace orvane::browser {

using control::ControlError;
using control::JsonValue;

// ---- failures ------------------------------------------------------------------

// The ControlError of a page method: the code by the failure's kind (tab
// failures "not_found" with reason "tab_not_found", input-unsupported
// "unsupported" with "{feature} is not supported in this WebView", a
// timeout "timeout" with timed_out and timeout_ms, a page failure its own
// kind and details with a `covered_by` named in its message, anything else
// "failed"), and "kind" as the last member of the data. Never fails.
ControlError action_failure_kind(BrowserError error);

// The ControlError "usage" with {"kind": "usage"}.
ControlError usage_failure(std::string_view message);
ControlError usage_failure(std::string&& message);
template <std::size_t N>
ControlError usage_failure(const char (&message)[N]) {
    return usage_failure(std::string_view(message));
}

// ---- tab addressing and the page methods' shape ----------------------------------

// Absent, blank or "current" (any letter case): the current tab; else the
// trimmed id (whose existence is not checked here). Without any tab:
// "not_found", "no current browser tab", {"kind": "not_found", "reason":
// "tab_not_found"}.
std::expected<std::string, ControlError> resolve_page_tab(const std::optional<std::string>& tab_id);

// The element target of a page method's ref, selector and index; failures
// are usage failures. required_element_target refuses no target at all with
// "pass a ref (from a snapshot) or a selector".
std::expected<ElementTarget, ControlError> required_element_target(const std::optional<std::string>& ref,
                                                                   const std::optional<std::string>& selector,
                                                                   std::optional<std::uint64_t> index);
std::expected<std::optional<ElementTarget>, ControlError> optional_element_target(
    const std::optional<std::string>& ref, const std::optional<std::string>& selector,
    std::optional<std::uint64_t> index);

// The value, or action_failure_kind of the failure.
std::expected<JsonValue, ControlError> page_result_or_failure(std::expected<JsonValue, BrowserError> result);

struct BrowserWaitResult;

// The base object (or {}), then "ok": true, "action", "tab_id" and the wait
// result's members, each set in place when the object already has it.
JsonValue page_method_response(std::string_view action, std::string_view tab_id,
                               std::optional<JsonValue> base = std::nullopt,
                               const BrowserWaitResult* wait = nullptr);

// ---- tab primitives ---------------------------------------------------------------

// The script's value in the tab's top document.
std::expected<JsonValue, BrowserError> evaluate_in_tab(std::string_view tab_id, std::string script);

struct PageLocation {
    std::string ready_state;          // empty when the page did not say
    std::optional<std::string> href;
    // Differs for every document the tab loads, a reload of the same address
    // included; kept across same-document navigations.
    std::optional<std::string> document;
};
std::expected<PageLocation, BrowserError> read_page_location(std::string_view tab_id);

// The URL of the document the web view shows (recorded for the tab), else
// the tab's recorded URL. Fails only for an unknown tab or one without a web view.
std::expected<std::optional<std::string>, BrowserError> automation_tab_url(std::string_view tab_id);
// The same, taken before an action whose navigation will be awaited.
std::expected<std::optional<std::string>, BrowserError> capture_tab_url(std::string_view tab_id);

// Readies a tab for trusted input through the preparation handler, when one
// is installed (none is in this host), trying up to 10 times 50 ms apart. The
// handler's last refusal is handed on as it is (NativeInput for its reason).
using TabPreparationHandler = std::function<std::expected<void, BrowserError>(std::string_view tab_id)>;
bool set_tab_preparation_handler(TabPreparationHandler handler);  // false when one is set already
std::expected<void, BrowserError> prepare_tab_for_input(std::string_view tab_id);

// ---- tab operations ------------------------------------------------------------

// Opens the URL in the named tab (a new one when none is named), selects it
// and waits until the tab shows the URL (compared without query and
// fragment): at most 5 s, then the Timeout "browser tab {id} to load {url}".
// The URL comes from outside the browser: what outside_open_address refuses
// fails at once as an invalid parameter, and what it allows is opened in its
// parsed form.
std::expected<std::string, BrowserError> open_and_wait_for_url(std::string_view url,
                                                               const std::optional<std::string>& tab_id);

// Scrolls the tab by one wheel movement at its viewport's centre.
std::expected<void, BrowserError> scroll_tab(std::string_view tab_id, double delta_x, double delta_y);

// The network capture of the tab's web view, passed through.
std::expected<void, BrowserError> enable_network_capture(std::string_view tab_id);
std::expected<void, BrowserError> disable_network_capture(std::string_view tab_id);
std::expected<webview::NetworkCaptureSnapshot, BrowserError> read_network_capture(std::string_view tab_id);
std::expected<void, BrowserError> clear_network_capture(std::string_view tab_id);

// ---- cookies and the user agent ------------------------------------------------

// {"configured": the browser-wide override or null, "effective": the first
// tab's navigator.userAgent (tabs whose evaluation fails are skipped) or null}.
JsonValue user_agent_info();

// The cookies of the tab's web-view store (shared by its profile), or those
// the tab's current URL would receive: domain match (host-only exact, else
// the domain or a subdomain, letter case ignored) and path match.
std::expected<std::vector<webview::WebViewCookie>, BrowserError> list_tab_cookies(std::string_view tab_id);
std::expected<std::vector<webview::WebViewCookie>, BrowserError> list_visible_cookies(std::string_view tab_id);
// A blank url takes the tab's current one ("cookie url is required when tab
// has no current URL" without one).
std::expected<void, BrowserError> set_tab_cookie(std::string_view tab_id, webview::WebViewCookieSetRequest request);
std::expected<void, BrowserError> delete_tab_cookies(std::string_view tab_id, std::string name, std::string domain,
                                                     std::string path);
std::expected<void, BrowserError> clear_tab_cookies(std::string_view tab_id);

// Whether a cookie of `domain` and `path` (host-only or not) goes to a page at
// `url`; every cookie goes to a URL without a host.
bool cookie_visible_at(std::string_view url, std::string_view domain, std::string_view path, bool host_only);

// ---- the page-script runner ---------------------------------------------------

// One op of the page script in the tab's current document: the answer object
// without the runner's own members (ok, refs_issued, console, console_url,
// console_dropped), or the failure.
std::expected<JsonValue, BrowserError> run_page_script(std::string_view tab_id, std::string_view op,
                                                       const JsonValue& args);

struct ConsoleEntry {
    std::uint64_t seq = 0;
    std::string level;
    std::string text;
    std::optional<std::string> url;
    std::uint64_t timestamp_ms = 0;
    friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};
struct ConsoleList {
    std::vector<ConsoleEntry> entries;
    std::uint64_t dropped = 0;
    std::uint64_t last_seq = 0;
};
// Harvests what the page holds, then the tab's entries above `since` with
// one of `levels` (all when empty). Never fails.
ConsoleList read_tab_console(std::string_view tab_id, std::optional<std::uint64_t> since,
                             const std::vector<std::string>& levels);

// ---- snapshots and readable text ----------------------------------------------------

struct SnapshotOptions {
    std::optional<ElementTarget> root;
    std::optional<std::string> format;  // "text", "json" or "both"
    std::optional<std::uint32_t> max_nodes;
    std::optional<std::uint32_t> max_chars;
    std::optional<std::string> since;   // "last"
    bool full = false;
};
// Checks the options (format first, then since), runs the page's snapshot
// and gives its answer.
std::expected<JsonValue, BrowserError> parse_snapshot_options(std::string_view tab_id, const SnapshotOptions& options);
std::expected<JsonValue, ControlError> snapshot_tab(std::string_view tab_id, const SnapshotOptions& options);

struct TextOptions {
    std::optional<ElementTarget> target;
    std::optional<std::uint32_t> max_chars;
    bool all = false;
};
// The tab's readable content as Markdown: {url, title, markdown, truncated,
// total_chars, generation}.
std::expected<JsonValue, ControlError> read_page_text(std::string_view tab_id, const TextOptions& options);

// ---- element information -------------------------------------------------------

// The first element matching the selector, read by a script of its own (no
// page script, no refs). Text and value are cut to `limit` UTF-16 units.
std::expected<BrowserElementInfo, BrowserError> read_element_info(std::string_view tab_id, std::string_view selector,
                                                                  std::optional<std::uint64_t> limit);
std::expected<BrowserElementInfo, BrowserError> query_element(std::string_view tab_id, std::string_view selector,
                                                              std::optional<std::uint64_t> limit);
// read_element_info with the limit 4096.
std::expected<BrowserElementInfo, BrowserError> element_info_for_wait(std::string_view tab_id,
                                                                      std::string_view selector);

// ---- waits -------------------------------------------------------------------------

struct BrowserWaitCondition {
    enum class Kind : std::uint8_t {
        Loaded,
        SelectorExists,
        SelectorVisible,
        SelectorHidden,
        SelectorEditable,
        JsTrue,
        UrlEquals,
        UrlContains,
        Navigation,
    };
    Kind kind = Kind::Loaded;
    std::string text;  // the selector, script, URL or text of the kind
    std::optional<std::string> initial_url;  // Navigation
    bool wait_until_complete = false;        // Navigation
    // Navigation: the document seen when the wait began; a new one counts as
    // a navigation even at the same address.
    std::optional<std::string> initial_document;
};
// "loaded", "selector exists {selector}", ... "navigation".
std::string waiting_for_text(const BrowserWaitCondition& condition);

struct BrowserWaitResult {
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> current_url;
    std::optional<BrowserElementInfo> element;
    std::optional<JsonValue> value;
};
// {"elapsed_ms", then current_url, element and value when present}.
JsonValue browser_wait_result_json(const BrowserWaitResult& result);

using WaitBudget = std::chrono::nanoseconds;

// Checks at once, then every 50 ms while less than the budget has passed;
// after that the Timeout failure "timed out after {ms}ms waiting for {text}".
// A check that fails ends the wait with its failure.
std::expected<BrowserWaitResult, BrowserError> wait_for_condition(std::string_view tab_id,
                                                                  const BrowserWaitCondition& condition,
                                                                  WaitBudget budget);
std::expected<BrowserWaitResult, BrowserError> wait_on_condition(const BrowserWaitCondition& condition,
                                                                 WaitBudget budget, std::string_view tab_id);
std::expected<BrowserWaitResult, BrowserError> wait_for_url(std::string_view tab_id, std::string_view text,
                                                            WaitBudget budget, bool exact);
// Waits for the page to leave the address it shows now.
std::expected<BrowserWaitResult, BrowserError> wait_for_navigation(std::string_view tab_id, bool wait_until_complete,
                                                                   WaitBudget budget);
// The script's value; with wait_navigation {"value", "navigation": the wait
// result}. Failures are the tab lookup's, the evaluation's or the wait's.
std::expected<JsonValue, BrowserError> evaluate_with_navigation_wait(std::string_view tab_id, std::string script,
                                                                     bool wait_navigation, bool wait_until_complete,
                                                                     WaitBudget budget);

// ---- actionability ---------------------------------------------------------------

enum class ProbeAction : std::uint8_t { Click, Hover, Drag, Fill, Type, Press, Select, ScrollTo };
std::string_view probe_action_name(ProbeAction action);

// Probes the element until it can take the action and stands still (the same
// rectangle twice running), or the budget is spent.
std::expected<Probe, BrowserError> wait_actionable(std::string_view tab_id, const ElementTarget& target,
                                                   ProbeAction action, WaitBudget budget);

// ---- check state, finishing and settling ---------------------------------------------

std::expected<CheckState, BrowserError> read_check_state(std::string_view tab_id, const ElementTarget& target);

// Stamps the result with the generation (when not empty), then settles.
std::expected<JsonValue, BrowserError> finish_action(JsonValue result, std::string_view tab_id,
                                                     std::string_view generation, bool snapshot);
// With `snapshot`: lets the page come to rest, then puts "snapshot" (a diff
// in the same document, the whole outline with "navigated": true after a
// navigation) into the result. Without it the result comes back unchanged.
std::expected<JsonValue, BrowserError> settle_after_action(JsonValue result, std::string_view tab_id, bool snapshot);

// ---- page actions ---------------------------------------------------------------

enum class MouseButton : std::uint8_t { Left, Right, Middle };
// "left", "right", "middle".
std::string_view mouse_button_name(MouseButton button);

// One choice of select_option: a bare text (value, else label), or by value,
// label or position.
struct OptionChoice {
    enum class Form : std::uint8_t { Text, Value, Label, Index };
    Form form = Form::Text;
    std::string text;
    std::uint32_t index = 0;
};

struct PageAction {
    enum class Kind : std::uint8_t { Click, Hover, Drag, Fill, Type, Press, ScrollTo, SelectOption, Check, SetFiles };
    Kind kind = Kind::ScrollTo;
    std::optional<ElementTarget> target{};  // optional only for Press
    std::vector<std::string> paths{};     // SetFiles: absolute file paths
    std::uint32_t click_count = 1;        // Click: 0 counts as 1
    MouseButton button = MouseButton::Left;
    std::optional<ElementTarget> to{};    // Drag: the drop target
    std::string text{};                   // Fill: the value; Type: the text; Press: the key name
    bool clear = false;                   // Type: empty the field first
    std::vector<OptionChoice> options{};  // SelectOption
    bool checked = true;                  // Check: the wanted state
};
struct PageActionRequest {
    std::string tab_id;
    PageAction action;
    WaitBudget timeout = std::chrono::seconds(5);
    bool snapshot = false;
    std::optional<bool> wait_navigation;  // present: wait for a navigation; true: for the complete load
};
struct PageActionOutcome {
    JsonValue result;
    std::optional<BrowserWaitResult> navigation;
};
// One action on an element of the tab: the action (probed first, then only
// by the probe's ref; trusted DevTools input where the web view takes it, the
// page script's events where it answers "Input unsupported"), the navigation
// wait when asked, then settling. A failed action neither waits nor settles.
std::expected<PageActionOutcome, BrowserError> perform_page_action(const PageActionRequest& request);

// ---- screenshots -------------------------------------------------------------------

struct ScreenshotScope {
    enum class Kind : std::uint8_t { Viewport, FullPage, Element };
    Kind kind = Kind::Viewport;
    ElementTarget element;  // Element
};
struct MarkedScreenshot {
    std::vector<std::uint8_t> png;
    JsonValue facts;  // scope and what the scope adds (marks, page and clipped, ref and rect)
};
// A PNG of the tab's viewport (with set-of-marks drawn over it when `marks`
// is set), its whole page, or one element (waited for up to the budget).
// A full page is cut at 16384 CSS pixels in each direction ("clipped": true;
// "page" keeps the real size).
std::expected<MarkedScreenshot, ControlError> take_marked_screenshot(std::string_view tab_id,
                                                                     const ScreenshotScope& scope, bool marks,
                                                                     WaitBudget budget);
inline constexpr double kMaxFullPageExtent = 16384;

// The MIME type set_files gives a file by its extension ("" when unknown).
std::string_view mime_for_extension(std::string_view extension);

// All files of one set_files request together: at most 20 MiB.
inline constexpr std::uint64_t kMaxUploadBytes = 20 * 1024 * 1024;

}  // namespace orvane::browser
