#pragma once
// What the mini-app code asks of the window host: presenting an app session's
// surface, closing an app session's surface windows, bringing an app forward,
// UI-update notices, making and closing the web view of a page, and opening
// URLs outside the host. The window host and the web-view host install their
// implementations at start-up; until they do:
//  - present_app_surface fails with PlatformError PresenterUnavailable;
//  - close_surface_windows_for succeeds (no window is registered);
//  - invoke_surface_hook and post_ui_update do nothing;
//  - pages get no web view (the page host then leaves the page without one);
//  - URLs go to the system's handler.
//
// Threads: any thread. The owner's lock is held only to copy a handler.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;
class PageWebView;

// One presentation of an app session.
struct SurfacePresentation {
    std::string platform_text;  // the host's product name from the platform handle
    std::string app_id;
    std::string display_name;
    std::string page_webtag;
    std::string surface_id;
    std::uint64_t session_id = 0;
    bool aside = false;
    std::uint8_t transition = 0;  // page navigations: 0 none, 1 forward, 2 back

    // A further surface of the app (open_app_surface, session/app_surfaces.h).
    std::string content;  // the page path or the URL shown
    std::optional<std::string> adopt_tab_id;
    // x, y, width, height as the surface script API gives them; NaN when absent.
    std::array<double, 4> geometry{kNoGeometry, kNoGeometry, kNoGeometry, kNoGeometry};
    // A float's width and height as shares of its area; NaN when absent.
    std::array<double, 2> fraction{kNoGeometry, kNoGeometry};
    std::uint32_t overlay = 0;
    bool window = false;  // a page in a desktop window of its own
    std::uint32_t chrome = 0;
    std::uint32_t role = 0;
    std::uint32_t position = 0;
    bool close_button = false;
    std::uint8_t dismiss = 1;  // 0 tap outside, 1 manual
    bool modal = false;
    bool ephemeral = false;
    bool url_callback = false;

    static constexpr double kNoGeometry = std::numeric_limits<double>::quiet_NaN();
};

// The window host's side.
class SurfaceHost {
public:
    virtual ~SurfaceHost() = default;
    virtual std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request) = 0;
    virtual std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string& app_id,
                                                                                   std::uint64_t session_id) = 0;
    virtual void invoke_surface_hook(const std::string& app_id) = 0;
    virtual void post_ui_update(const std::string& text) = 0;
};

// Installs the window host's side, replacing an earlier one (null: none).
void install_surface_host(std::shared_ptr<SurfaceHost> host);

std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request);
std::expected<void, platform::PlatformError> close_surface_windows_for(std::string_view app_id,
                                                                       std::uint64_t session_id);
void invoke_surface_hook(std::string_view app_id);
void post_ui_update(std::string_view text);

// ---- page web views ---------------------------------------------------------

// What the `ov` scheme of a page's web view is served by: a handler bound to
// one page for one request (the ov:// resolution reads the page's app and
// session through it).
struct PageSchemeHandler {
    std::shared_ptr<PageInstance> page;
};
// Makes a handler for each request; null once the page is gone.
using SchemeHandlerFactory = std::function<std::shared_ptr<PageSchemeHandler>()>;

// Everything the web-view host needs to make a page's web view: the builder's
// settings, in the order they are set.
struct PageWebViewRequest {
    std::string webtag;                   // the key of the page's web view
    std::weak_ptr<PageInstance> delegate;  // the page whose delegate handles the view's events
    // Custom schemes by lower-case name; a page's view has "ov".
    std::map<std::string, SchemeHandlerFactory> schemes;
    // Asked before every navigation of the view: true cancels it.
    std::function<bool(std::string_view url)> navigation_policy;
    // Asked for every new-window request: true means handled (no view is made).
    std::function<bool(std::string_view url)> new_window_policy;
};

// The web-view host's side: makes the web view a request describes, or fails
// with WebView and the reason.
using PageWebViewFactory = std::function<std::expected<std::shared_ptr<PageWebView>, OvAppError>(
    const OvApp& app, const PageInstance& page, const PageWebViewRequest& request)>;
void install_page_webview_factory(PageWebViewFactory factory);

// Closes a page's web view (the web-view host forgets its `webtag`).
void destroy_webview(std::string_view webtag, const std::shared_ptr<PageWebView>& webview);

// ---- opening URLs outside the host --------------------------------------------

struct OpenUrlRequest {
    std::string app_id;
    std::string url;
    bool new_window = false;
    std::uint64_t session_id = 0;  // the asking app instance's session (device.openUrl)
    std::uint8_t target = 0;       // 0 external, 1 the app's surface, 2 a new browser tab, 3 the aside surface
    bool wait_for_tab = false;     // the asker waits (off the UI thread) for the tab the handler opens
};

// What the host's URL handler did with a request: not handled, handled (with
// the in-app tab it opened, when it opened one), or handled and failed.
struct UrlHandling {
    bool handled = false;
    std::optional<std::string> tab_id;
    std::optional<std::string> failure;  // the reason a handled request failed
    // A yes/no handler still fits: yes is handled without a tab.
    UrlHandling(bool handled_request = false) : handled(handled_request) {}  // NOLINT(google-explicit-constructor)
};

// The host's own URL handler (the shell's browser), when it has one.
using UrlHandler = std::function<UrlHandling(const OpenUrlRequest& request)>;
void install_url_handler(UrlHandler handler);

// Opens the URL outside the page: through the installed URL handler, else
// through the system's handler (ostrel::pal::open_external), which takes only
// http, https, mailto and tel URLs; a page's virtual address is mapped back
// to its ov:// form first, so it never reaches the system's handler, and a
// file: URL no handler took never reaches it either (NotSupported "browser
// tab"). A refusal or failure is logged ("Refused to open URL outside the
// host: {}" as a warning, with the app id) and given back: InvalidParameter
// for a refused URL, Platform for an opener that could not start or a
// handler's failure. Success gives the tab the handler opened, if any.
std::expected<std::optional<std::string>, platform::PlatformError> open_url_for_app(const OpenUrlRequest& request);
// open_url_for_app for callers that have no one to tell of a failure.
void open_url_externally(const OpenUrlRequest& request);

// The in-app browser's tabs as a script's tab handle reaches them, filled by
// the window host. An empty member (or no hooks) answers no.
struct BrowserTabHooks {
    using Activated = std::function<void(std::expected<void, platform::PlatformError>)>;
    std::function<bool(std::string_view tab_id)> close_tab;
    std::function<bool()> open_downloads_page;
    // Brings the tab forward and calls `done` once with the outcome, on any thread.
    std::function<void(std::string tab_id, Activated done)> activate_tab;
};
void install_browser_tab_hooks(std::shared_ptr<const BrowserTabHooks> hooks);
std::shared_ptr<const BrowserTabHooks> browser_tab_hooks();

}  // namespace orvane::ovapp
