#pragma once
// Every browser tab has a web view of its own, kept by the web-view host under
// the tab's webtag "app.orvane.browser:/tabs/{id}#{browser session}". A tab
// web view is made in two stages: create_tab_webview asks the host for it
// (browser profile, the tab's data mode, the "ov" and "orvane" schemes, the
// navigation, new-window, download and file chooser handlers and the tab's
// delegate) and starts the startup task, which waits for the web view,
// restores the browser-wide user agent and loads the tab's first address,
// following re-opens that change it meanwhile.
//
// Threads: any thread but the web-view UI thread. The browser state lock is
// held only for one read or write; no web-view command or wait happens under
// it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::webview {
class WebViewSession;
}

namespace orvane::browser {

// "app.orvane.browser:{tab page path}#{session id}".
std::string tab_webtag(std::string_view tab_page_path, std::uint64_t session_id);

// Builds the tab's web view and starts its startup task; the result says
// nothing about whether the web view will come up. Errors: the browser app's
// (not running, its service cannot start); then nothing is built.
std::expected<void, BrowserError> create_tab_webview(std::string_view tab_page_path, std::uint64_t browser_session,
                                                     std::string_view tab_id, std::uint64_t generation, bool ephemeral,
                                                     std::shared_ptr<UrlCallbackRecord> url_callback);

// The tab's web view. TabNotFound (text as given) for an invalid or unknown
// id; TabWebViewNotFound when the host has none under the tab's webtag.
std::expected<std::shared_ptr<webview::WebViewSession>, BrowserError> find_tab_webview(std::string_view text);

// The tab's current address, else its pending one, else none; TabNotFound
// for an invalid or unknown id.
std::expected<std::optional<std::string>, BrowserError> tab_current_url(std::string_view text);

// The web view of the tab page in that browser session. ResourceNotFound
// "browser tab not found: {path}" (a path outside "/tabs/", a missing tab or
// another session) or "browser webview not found: {webtag}".
std::expected<std::shared_ptr<webview::WebViewSession>, ovapp::OvAppError> find_tab_page_webview(
    std::string_view tab_page_path, std::uint64_t session_id);

// Loads an address into a tab's existing web view: an "orvane" address as a
// trusted document, anything else with the host's load command.
std::expected<void, ovapp::OvAppError> navigate_tab_webview(std::string_view tab_page_path, std::uint64_t session_id,
                                                            std::uint64_t generation, std::string_view url);

// Revokes the web view's trusted document slot (its bridge session is told
// "Browser document revoked") and destroys the web view while the host still
// keeps it under the tab's webtag.
void teardown_tab_webview(std::string_view tab_page_path, std::uint64_t session_id,
                          const std::shared_ptr<webview::WebViewSession>& view);

// "interactive" or "complete", exactly.
bool is_document_ready_state(std::string_view state);

// Which declared page of the browser app implements a tab page: the page its
// address shows (the home page for the new-tab page, a registered route's
// page), as the app lists it; none for anything else.
std::optional<std::string> tab_page_app_path(std::string_view page_path);

// ---- The page side of internal documents --------------------------------------
// Loading an "orvane" address into a tab web view needs the tab's page in the
// browser app (its bridge session and binding). The page layer installs the
// loader once; until then such loads are refused with UnsupportedOperation
// "browser tab documents are not available".
struct TabDocumentLoad {
    std::string tab_id;
    std::string tab_page_path;
    TabGeneration pair;
    std::shared_ptr<webview::WebViewSession> view;
    std::string url;
};
using TabDocumentLoader = std::function<std::expected<void, ovapp::OvAppError>(const TabDocumentLoad&)>;
// False when a loader is installed already.
bool set_tab_document_loader(TabDocumentLoader loader);
std::expected<void, ovapp::OvAppError> load_tab_document(const TabDocumentLoad& load);

}  // namespace orvane::browser
