#pragma once
// Where a browser tab may go: the address forms (scheme, stored form,
// comparison form, cookie host key) and the two handlers of every tab web
// view: decide_navigation (before each navigation of the tab's document or
// one of its frames) and handle_new_window (a page's request for a window).
//
// Threads: the handlers run on the web-view UI thread and never wait; they
// take the policy session's lock for the bookkeeping only, and the browser
// state lock for a moment through the tab lookups, never both at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"

namespace orvane::browser {

// The lower-cased scheme: the text before the first ":" when it is not empty
// and holds only ASCII letters, digits, "+", "-" and "."; else none. Not
// trimmed, so a leading blank gives none; a digit may come first.
std::optional<std::string> url_scheme(std::string_view url);

// Trimmed, leading "[" and trailing "]" removed, ASCII letters lower-cased.
std::string cookie_host_key(std::string_view host);

// The stored and loaded form of an address: trimmed, and "http://" upgraded
// to "https://" except for localhost names, loopback addresses and, in
// development mode, private-network addresses.
std::string normalize_browser_url(std::string_view url, bool development_mode);
// Same, with the process's development mode.
std::string normalize_browser_url(std::string_view url);

// The comparison form: normalised, then for http and https with a host the
// scheme and host lower-cased, the port as written, "/" for an empty path and
// query, user information and fragment left out. Anything else: normalised.
std::string canonical_browser_url(std::string_view url);

// The form in which waits and tab opening compare addresses: the comparison
// form without the query.
std::string url_compare_key(std::string_view url);

// The form in which tabs showing a page are found: the comparison form
// without the query and without a default port.
std::string tab_url_key(std::string_view url);

// The address a caller outside the browser (the control socket, an agent's
// tool) may have a tab open, decided on what the engine will load: the text
// read by the URL standard's parser (leading C0 controls and spaces stripped,
// tabs and newlines dropped, the scheme lower-cased). Blank text stays blank
// (the new-tab page). Refused, with the reason: text that is no absolute URL;
// the schemes that show the user's files or run script in whatever the tab
// shows ("file", "view-source", "filesystem", "javascript"); and every address
// the navigation handler would deny at the top level without a user gesture
// ("blob", "data", other "about" pages, external schemes). A refusal is the
// app error InvalidParameter with the reason.
std::expected<std::string, BrowserError> outside_open_address(std::string_view url);

// The URL-callback flag of a tab, shared between its entry and its web view
// so a re-open can change it without rebuilding the web view.
struct UrlCallbackRecord {
    std::atomic<bool> url_callback{false};
};

// True exactly when the flag is set and the address's scheme is "file".
bool blocks_file_url(const UrlCallbackRecord& record, std::string_view url);

// One navigation as the web-view host hands it to the handler.
struct NavigationRequest {
    std::string url;
    bool user_activation = false;  // the navigation comes from a user gesture
    bool main_frame = true;        // the tab's top-level document
    bool expected = false;         // the host matched it with a navigation it was told to expect
};

// Per tab web view: the end of the window in which a navigation may inherit
// the user activation of an earlier one.
struct NavigationPolicySession {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

inline constexpr std::chrono::seconds kInheritedActivationWindow{10};

// Where a handed-off address goes: 0 the system's browser, 2 a new browser
// tab, 3 the side panel.
enum class OpenUrlTarget : std::uint8_t { External = 0, Self = 1, NewBrowserTab = 2, Aside = 3 };

// What the handlers reach outside the browser core. The host fills it with
// the real clock, URL opening and surface service; tests fill it with fakes.
struct NavigationPolicyEnv {
    std::function<std::chrono::steady_clock::time_point()> now;
    // The host's URL opening; its result is ignored.
    std::function<void(std::string_view app_id, std::string_view url, std::uint64_t session_id, OpenUrlTarget)>
        open_url;
    // Asks the running owner mini-app to show `url` in a new surface `surface_id`
    // from a task of its own; does nothing when the owner is not running.
    std::function<void(std::string owner_app_id, std::string surface_id, std::string url)> open_owner_surface;
    // Loads an internal address into the tab as a trusted document, from a task
    // of its own.
    std::function<void(std::string url, std::string_view reason)> replace_tab_document;
    // Whether plain HTTP to private networks is kept.
    std::function<bool()> development_mode;
};

// The capture of one tab web view's handlers.
struct NavigationPolicyContext {
    std::string app_id;  // the browser mini-app's id
    std::uint64_t browser_session_id = 0;
    std::string tab_id;
    std::shared_ptr<UrlCallbackRecord> url_callback;
    std::shared_ptr<NavigationPolicySession> session;
    NavigationPolicyEnv env;
};

// The navigation handler: true cancels the navigation. Denials are logged at
// debug level as "[InternalBrowser] Denied navigation url={} reason={}".
bool decide_navigation(const NavigationPolicyContext& context, const NavigationRequest& request);

// The new-window handler: never opens a window of the web view's own; always
// true. The engine asks it only for a window the page's user activated (one
// per activation). An "ov" or "orvane" address is never opened from here: the
// browser's own pages open only from its controls.
bool handle_new_window(const NavigationPolicyContext& context, std::string_view url);

// The tab's flags, read under the browser state lock; false / none for an
// invalid or unknown tab id.
bool tab_reuse_for_open_url(std::string_view tab_id);
std::optional<std::string> tab_owner_appid(std::string_view tab_id);

// The production environment: the steady clock, the host's URL opening, the
// owner's surface service on a background thread and the process's development
// mode. `replace_tab_document` is the delegate's and is left to the caller.
NavigationPolicyEnv host_navigation_policy_env();

}  // namespace orvane::browser
