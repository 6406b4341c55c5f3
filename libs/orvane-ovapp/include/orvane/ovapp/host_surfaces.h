#pragma once
// What the mini-app code asks of the window host: presenting an app session's
// surface, closing an app session's surface windows, bringing an app forward,
// UI-update notices, and making the web view of a page. The window host and
// the web-view host install their implementations at start-up; until they do:
//  - present_app_surface fails with PlatformError PresenterUnavailable;
//  - close_surface_windows_for succeeds (no window is registered);
//  - invoke_surface_hook and post_ui_update do nothing;
//  - pages get no web view (create_page_webview succeeds without one).
//
// Threads: any thread. Each slot's lock is held only to copy its handler.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/ovapp/error.h"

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

// The web-view host's side: makes the web view of a page (with the "ov"
// scheme and the page's delegate), or fails with WebView and the reason.
using PageWebViewFactory =
    std::function<std::expected<std::shared_ptr<PageWebView>, OvAppError>(const OvApp& app, const PageInstance& page)>;
void install_page_webview_factory(PageWebViewFactory factory);

// Asks for the page's web view and hands the answer to
// on_page_webview_created. Errors: the factory's (after the page was marked
// failed). Without a factory: success, the page stays without a web view.
std::expected<void, OvAppError> create_page_webview(const OvApp& app, PageInstance& page);

// Completes a page's web-view creation: binds the web view, or records the
// failure text on the page; a web view made for a disposed page is not bound.
void on_page_webview_created(PageInstance& page, std::expected<std::shared_ptr<PageWebView>, std::string> created);

}  // namespace orvane::ovapp
