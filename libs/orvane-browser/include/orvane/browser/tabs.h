#pragma once
// The browser's tab table: one process-wide table of the open tabs, each
// belonging to a session of the browser mini-app and, when a mini-app opened
// it, to that app's session.
//
// A tab id is trimmed, ASCII-lower-cased text of ASCII letters, digits, "-"
// and "_". Fresh ids are "tab-{n}" with n from a process-wide counter from 1
// (never reused). The page of tab "tab-3" in the browser app is "/tabs/tab-3";
// its webtag instance number is the browser session the tab belongs to.
//
// Threads: any thread but a script worker. The table's lock is held for one
// lookup or change; no call into the mini-app manager happens under it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/browser/browser_error.h"

namespace orvane::webview {
class WebViewSession;
}

namespace orvane::browser {

// The mini-app session on whose behalf a tab is opened.
struct TabOwner {
    std::string app_id;
    std::uint64_t session_id = 0;
};

// How a tab is opened; every field has its default.
struct TabOptions {
    std::optional<std::string> tab_id;  // the id wanted (re-opens that tab when it exists)
    std::optional<TabOwner> owner;
    bool standalone = false;          // kept outside the main browser window
    bool reuse_for_open_url = false;  // an in-app open-URL request may reuse it
    bool ephemeral = false;           // its web data is not kept
    bool url_callback = false;        // a URL-callback tab
};

// A copy of one tab.
struct BrowserTabInfo {
    std::string tab_id;
    std::string path;             // "/tabs/{tab id}": the tab's page in the browser app
    std::uint64_t session_id = 0;  // the browser session (the page's instance number)
    std::optional<std::string> current_url;
    std::optional<std::string> title;
    bool can_go_back = false;
    bool can_go_forward = false;
    friend bool operator==(const BrowserTabInfo&, const BrowserTabInfo&) = default;
};

// The canonical tab id, or none when the text is blank or holds another
// character than ASCII letters, digits, "-" and "_".
std::optional<std::string> parse_tab_id(std::string_view text);

// "/tabs/" followed by the id.
std::string tab_page_path(std::string_view tab_id);

// Whether the tab is kept outside the main browser window; false for an
// invalid id or a tab not in the table.
bool is_standalone_tab(std::string_view tab_id);

// The web view the host keeps for the tab while the tab has that browser
// session and generation; null otherwise.
std::shared_ptr<webview::WebViewSession> tab_live_webview(std::string_view tab_id, std::string_view tab_page_path,
                                                          std::uint64_t session_id, std::uint64_t generation);

// Whether the tab exists and both its browser session and generation are the
// given ones; false for an invalid id.
bool tab_generation_matches(std::string_view tab_id, std::uint64_t session_id, std::uint64_t generation);

// The (session id, generation) pair of a tab, or none.
struct TabGeneration {
    std::uint64_t session_id = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const TabGeneration&, const TabGeneration&) = default;
};
std::optional<TabGeneration> tab_generation(std::string_view tab_id);

// A page report: under the state lock, for a tab that exists (and whose pair
// is `pair`, when given), stores the trimmed URL (blank clears it) and the
// trimmed title (blank is ignored; the title's URL is remembered). After the
// lock: the tab-change hook on a change, the history hook on a new title of
// a history tab with an address.
void update_tab_page_info(std::string_view tab_id, std::optional<TabGeneration> pair,
                          std::optional<std::string_view> url, std::optional<std::string_view> title);

// What a tab web view reports, with the pair it was created under.
struct TabPageEventContext {
    std::string tab_id;
    TabGeneration pair;
    bool showing_load_error = false;  // URL and title reports are ignored meanwhile
};
struct TabPageEvent {
    enum class Kind : std::uint8_t { Url, Title, Favicon, History };
    Kind kind = Kind::Url;
    std::optional<std::string> text;                  // Url, Title
    std::optional<std::vector<std::uint8_t>> favicon;  // Favicon: absent or empty clears
    bool can_go_back = false;                          // History
    bool can_go_forward = false;
};
// Applies one page event; URL, title and favicon only while the pair matches.
void apply_tab_page_event(const TabPageEventContext& context, const TabPageEvent& event);

// For a finished load of `url` in a history tab whose pair is `pair`: the
// tab's title when it was reported for `url`, else empty; none otherwise.
std::optional<std::string> history_title_for_load(std::string_view tab_id, TabGeneration pair, std::string_view url);

// The address an internal document is restored from: the pending one, else
// the current one; none when the pair changed.
std::optional<std::string> tab_restore_address(std::string_view tab_id, TabGeneration pair);

// The tab's favicon bytes, or null.
std::shared_ptr<const std::vector<std::uint8_t>> tab_shared_handle(std::string_view tab_id);

// The site icon of a page a tab finished loading: the favicon cache's file
// for the page's origin is shown at once; a missing or week-old one is
// fetched from the origin's "/favicon.ico" in the background and shown when
// it lands. The icon of another origin goes meanwhile. Nothing for an address
// without an origin (not http or https) or before the platform is installed.
// Threads: any; the file reads and the fetch run on the blocking pool.
void load_tab_favicon(std::string_view tab_id, TabGeneration pair, std::string_view url);

// Shows `bytes` as the tab's icon for the favicon cache key `origin`, while
// the pair matches and the tab's address still has that origin; no bytes
// clear an icon of another origin and keep one of this origin. Whether the
// tab changed (its listeners are told).
bool show_tab_favicon(std::string_view tab_id, TabGeneration pair, std::string_view origin,
                      std::optional<std::vector<std::uint8_t>> bytes);

// Drops a tab's web view to save resources: refuses the main browser's
// current tab ("cannot discard the active browser tab"); draws a new
// generation, marks the tab discarded, ends its startup and tears its web
// view down. TabNotFound for an unknown tab.
std::expected<void, BrowserError> discard_browser_tab(std::string_view tab_id);
// Brings a discarded tab back under a new generation with a new web view that
// loads the address it showed; a tab that is not discarded is left alone.
// Gives the tab's pair; the web view's creation error when it cannot be asked
// for (the tab then stays without one).
std::expected<TabGeneration, BrowserError> reactivate_browser_tab(std::string_view tab_id);

// Refuses an "orvane" address (scheme compared after trimming and ASCII
// lower-casing) with "orvane:// navigation requires sealed native browser
// authority"; internal pages are opened only by holders of the authority.
// Any other address is given back unchanged.
std::expected<std::string, BrowserError> resolve_internal_navigation(std::string_view url);

// Opens a tab for `url` (trimmed; an "orvane://" address with an empty route
// or the route "newtab" becomes "orvane://newtab"; empty means the new-tab
// page) or sends an existing tab there. The id: the requested one, else the
// route name of an "orvane" address with a registered route, made
// owner-scoped ("{id}-{8 hex digits}") when an owner is given; else a fresh
// "tab-{n}". A tab that is not standalone becomes the selected tab.
// Errors: the browser app's ("app.orvane.browser not found"); "tab_id is
// required", "tab_id must contain only ASCII letters, digits, '-' or '_'"
// for a bad requested id; "an existing browser tab cannot change data mode
// or standalone status".
std::expected<std::string, BrowserError> open_tab(std::string_view url, TabOptions options = {});

// Opens a tab owned by the running session `owner_session_id` of
// `owner_app_id` (trimmed for the checks) with every flag at its default; an
// address with a registered route is opened without owner. Gives the tab id.
// Errors: "owner_appid and owner_session_id are required" (blank id or
// session 0); ResourceNotFound "owner ovapp not found for browser tab
// operation: {id}";
// "owner session mismatch for {id}: expected {running}, got {given}"; those
// of open_tab.
std::expected<std::optional<std::string>, BrowserError> open_owned_browser_tab(std::string_view url,
                                                                               std::string_view owner_app_id,
                                                                               std::uint64_t owner_session_id);

// The open tabs in the order they were opened.
std::vector<BrowserTabInfo> list_browser_tabs();

// The ids of the tabs that show `url` by tab_url_key (the shown address, else
// the one being loaded), among the standalone or reuse-marked tabs that are
// not URL-callback tabs, in tab order.
std::vector<std::string> find_tabs_by_url(std::string_view url);

// The selected tab of the main browser window, or none.
std::optional<std::string> selected_browser_tab();

// Ends a tab: takes it out of the table (remembering it when `remember` is
// set and it is an ordinary tab showing an http(s) address, the current one
// else the pending one), drops page automation's records of it, tears its web
// view down and repairs both selections. Error: InvalidParameter "tab_id must
// be a valid runtime browser tab id"; a valid id naming no tab succeeds.
std::expected<void, BrowserError> remove_tab(std::string_view tab_id, bool remember);

// remove_tab with remember, then the owner mini-app (when the tab had one)
// gets the app event "__orvaneBrowserTabClosed" {"id": the text as passed,
// "reason": `reason`}.
std::expected<void, BrowserError> close_tab(std::string_view tab_id, std::string_view reason);

// Whether a remembered tab stays when the owner app `app_id` runs in
// `session_id`: entries of other apps, and of that app's current session.
struct ClosedBrowserTab;
bool closed_tab_kept_for_owner_session(const ClosedBrowserTab& entry, std::string_view app_id,
                                       std::uint64_t session_id);

// One remembered closed tab.
struct ClosedBrowserTab {
    std::optional<std::uint64_t> owner_session_id;
    std::string id;  // the entry's own id, a random UUID made at the close; not the tab id
    std::string url;
    std::string title;  // empty when the tab had none
    std::optional<std::string> owner_appid;
    friend bool operator==(const ClosedBrowserTab&, const ClosedBrowserTab&) = default;
};

// The recently-closed list holds at most this many entries; a further close
// drops the oldest.
inline constexpr std::size_t kMaxRecentlyClosedTabs = 25;

// Copies of the remembered closed tabs, newest first.
std::vector<ClosedBrowserTab> list_recently_closed_tabs();

// Takes the newest entry (or the newest whose id equals `entry_id` exactly)
// off the list and opens its address in a new selected tab, for its owner
// session when it had one; the tab shows the old title until its page reports
// one. Gives the new tab's id. Errors: "no recently closed tab" (empty list or
// no such entry); those of opening, after which the entry is back as the
// newest. Two concurrent calls never reopen one entry twice.
std::expected<std::string, BrowserError> reopen_closed_tab(std::optional<std::string_view> entry_id = std::nullopt);

// ---- The main browser and the tabs kept outside it ---------------------------

// A copy of the tab; none when the text is not a valid tab id or names no tab.
std::optional<BrowserTabInfo> tab_info_by_id(std::string_view text);

// The main browser's current tab: the selected tab while it exists and is not
// standalone, else the oldest tab that is not standalone; none when there is
// no such tab.
std::optional<BrowserTabInfo> main_browser_current_tab();

// The current tab of the whole browser: the standalone tab selected last while
// it exists, else the main browser's current tab, else the oldest tab.
std::optional<BrowserTabInfo> current_tab_summary();

// Shows a tab: a standalone one becomes the current standalone tab; a main
// browser tab is selected (the tab-change hook runs when that changed) and
// ends the standalone one's turn. TabNotFound with the text as given.
std::expected<BrowserTabInfo, BrowserError> select_browser_tab(std::string_view text);
// select_browser_tab, then the tab-selection hook for a main browser tab.
std::expected<BrowserTabInfo, BrowserError> activate_tab(std::string_view text);

// Makes `text` (stored as given) the selected tab of the main browser. A
// standalone tab is never selected. Whether the selection changed.
bool select_tab(std::string_view text);

// The flags of a tab that decide where it may be shown.
struct BrowserTabPlacement {
    bool standalone = false;
    bool ephemeral = false;
    bool url_callback = false;
    friend bool operator==(const BrowserTabPlacement&, const BrowserTabPlacement&) = default;
};
// None for an invalid id or a tab not in the table.
std::optional<BrowserTabPlacement> tab_placement(std::string_view text);

// Takes a tab of the main browser out of it for the side panel of `owner`:
// the tab becomes standalone, owned by that session, and leaves the main
// browser's selection. Errors, checked in this order: InvalidParameter
// "invalid tab id: {text}"; AssetNotFound "browser tab {id}"; InvalidParameter
// "browser tab {id} is already docked"; NotSupported "a URL-callback or
// ephemeral tab cannot move into the side panel". A refusal changes nothing.
std::expected<void, platform::PlatformError> dock_tab_outside_main_browser(std::string_view text,
                                                                           const TabOwner& owner);

// Moves a standalone tab into the main browser and selects it; its place in
// the tab order and its owner stay. Errors (the mini-app error's display
// text): "Invalid parameter: invalid tab id: {text}"; "browser tab {id} not
// found"; "Invalid parameter: browser tab {id} is not docked"; "Unsupported
// operation: a URL-callback tab cannot move into the main browser" (tested
// before) "Unsupported operation: an ephemeral tab cannot move into the main
// browser". A refusal changes nothing.
std::expected<void, BrowserError> move_tab_to_main_browser(std::string_view text);

}  // namespace orvane::browser
