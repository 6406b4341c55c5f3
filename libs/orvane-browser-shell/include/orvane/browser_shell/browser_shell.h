#pragma once
// The browser shell: the in-app browser's internal pages (a mini-app of their
// own, "app.orvane.browser", shipped in the assets directory) and the host
// methods those pages call.
//
// Threads: every call may come from any thread. The registrations are guarded
// by process-wide once-flags; a second thread waits for the first to finish.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ovapp/common/error.h"

namespace orvane::browser_shell {

// The WebUI's app id, its manifest inside the assets directory, and the
// control protocol version this host speaks with it.
inline constexpr std::string_view kBrowserAppId = "app.orvane.browser";
inline constexpr std::string_view kBrowserManifestPath = "app.orvane.browser/ovapp.json";
inline constexpr std::uint32_t kControlProtocolVersion = 3;
// The framework SDK version that app.getInfo reports.
inline constexpr std::string_view kSdkVersion = "0.30.0";

// Reads a whole file of the assets directory, the path relative to it
// ("app.orvane.browser/ovapp.json"). The assets directory is the one of the
// native runtime record (orvane/service/native_runtime.h). Blocking.
// Errors (OvAppError):
//  - Runtime "browser asset loading requires an initialized host runtime":
//    the record is not installed yet;
//  - ResourceNotFound "browser asset {path} ({platform error})": the asset
//    reader refused the path (absolute, climbing out) or could not open it;
//  - IoError "failed to read {path}: {system error}".
std::expected<std::string, ovapp::OvAppError> read_browser_asset(std::string_view path);

// One page of the WebUI: the name it is registered under and its entry file,
// relative to the WebUI's folder.
struct BrowserWebUiPage {
    std::string name;
    std::string path;
    friend bool operator==(const BrowserWebUiPage&, const BrowserWebUiPage&) = default;
};

// The WebUI manifest: `appId` (required), `version` (optional, null is none),
// `controlProtocolVersion` (required, u32), `pages` (absent: empty). Other keys
// are ignored; a repeated key is an error; both records may also be written as
// arrays of their values in this order.
struct BrowserWebUiManifest {
    std::string app_id;
    std::optional<std::string> version;
    std::uint32_t control_protocol_version = 0;
    std::vector<BrowserWebUiPage> pages;
    friend bool operator==(const BrowserWebUiManifest&, const BrowserWebUiManifest&) = default;
};

// Reads and checks the manifest's bytes (one JSON value, white space around
// it). Errors, all InvalidJsonFile:
//  - "app.orvane.browser/ovapp.json: {reader's text}";
//  - "app.orvane.browser/ovapp.json: appId must be app.orvane.browser, got {appId}";
//  - "app.orvane.browser/ovapp.json: controlProtocolVersion must be 3, got {n}".
// The pages are not examined.
std::expected<BrowserWebUiManifest, ovapp::OvAppError> browser_webui_manifest(std::string_view bytes);

// One internal browser page as the host registers it: the route (the page's
// name) and its entry asset (the page's path).
struct BrowserPageRoute {
    std::string route;
    std::string entry;
    friend bool operator==(const BrowserPageRoute&, const BrowserPageRoute&) = default;
};
// The manifest's pages sorted byte-wise by route; of two pages with the same
// route the later one in the manifest wins. Nothing is checked here: the
// browser control registration refuses bad names and empty entries.
std::vector<BrowserPageRoute> browser_pages_by_route(const BrowserWebUiManifest& manifest);

// The answer of app.getInfo, written as compact JSON with the keys
// productName, version, sdkVersion, webuiVersion, gitSha in this order:
// the localised product name and `productVersion` of the application context
// ("" without one), kSdkVersion, the manifest's `version` ("" when the
// manifest cannot be read, fails its checks or has none), and the build's
// 7-character source revision. Reads the manifest on every call.
std::string browser_app_info();

// Registers the browser shell's host methods, once per process (later calls
// do nothing), in this order, all of audience BrowserControlOnly but the two
// `shell` methods (ControlAppOrBrowserOnly):
//   downloads: list clearCompleted remove cancel pause retry resume open reveal watch*
//   bookmarks: list add remove toggle getStatus rename move reorder setPinned
//              createGroup renameGroup deleteGroup reorderGroups importHtml
//              exportHtml watch*
//   tabs: recentlyClosed reopen
//   shell: pins reorderPins
//   history: list remove clear watch*
//   privacy: getUsage clearCache clearAllSiteData clearBrowsingData
//            clearSiteData getSiteDataContext
//   app: getInfo
//   downloads: getSettings chooseDirectory resetDirectory
// (* stream methods). Each call runs its command off the bridge's thread with
// the host's data directory and the caller's current page as its dialogs'
// owner; the stream methods forward their watch's messages.
void register_browser_shell_host_methods();

// Fills the browser's slots once per process: the download retry handler and
// page paths, and the visit and title hooks that record history.
void install_browser_shell_hooks();

// The browser shell's one-time set-up: registers its host methods (when not
// yet done), installs its hooks and, once the app data directory is recorded, loads the bookmark
// store and logs "browser bookmarks loaded: {n} bookmark(s) in {m} group(s)
// from {path}" (or the warning "browser bookmarks could not be loaded: {error}").
// Once per process; later calls do nothing.
void complete_browser_shell_setup();

// The match key of a URL: the form under which two addresses count as the
// same page (bookmarks, history visits, open tabs). White space around it
// goes, then everything from the first "#", then one trailing "/"; with a
// "://" the scheme and the host part (up to the first "/" or "?", user
// information and port included) are ASCII lower-cased and the rest is kept
// as it is. Never fails; a blank text gives "".
std::string url_match_key(std::string_view url);

// What classify_url_input makes of an address-bar text.
struct ClassifiedUrl {
    std::string url;                          // the lower-cased scheme, "://", the rest as typed
    std::optional<std::string> added_scheme;  // the default scheme, when the text had no "://"
    friend bool operator==(const ClassifiedUrl&, const ClassifiedUrl&) = default;
};
// Whether a typed text (trimmed; no white space inside) is an http or https
// address with a host (optionally "[IPv6]" and ":digits"); a text without "://"
// gets `default_scheme` and must then name "localhost", a dotted host or an IP
// address. None when it is not a web address.
std::optional<ClassifiedUrl> classify_url_input(std::string_view text, std::string_view default_scheme);

}  // namespace orvane::browser_shell
