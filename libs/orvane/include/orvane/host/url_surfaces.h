#pragma once
// The host's side of the platform surface layer: which web view a surface
// showing a plain URL gets, closing surface windows by surface id, and the
// helpers of the main window's "primary" surface state (starting the home
// mini-app's logic, the content width, the window width and size class).
//
// The Windows app start installs provide_url_surface_webview in the surface
// layer's content-provider slot and close_surface_by_id in its surface-close
// slot, and calls start_home_ovapp_logic once its window is up.
//
// Threads: each call runs on its caller's thread (the surface layer's for
// surfaces, the window host's for sizes); web views are loaded on the
// process-wide asynchronous runtime.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/webview/session.h"

namespace orvane::host {

// The web view of a URL surface (none for content that is not a URL):
//  1. a request naming a browser tab adopts that tab when it exists and is
//     standalone; otherwise the warning "URL surface cannot adopt browser tab
//     {id}: not docked" is logged and the surface gets its own web view;
//  2. a request without a tab asks the browser to check the URL
//     (resolve_internal_navigation) and open a tab owned by the owner session
//     (open_owned_browser_tab; a URL-callback request gets a standalone
//     URL-callback tab of the owner session instead); a failure is logged as
//     the warning "URL surface browser tab failed for {url}: {error}" and the
//     surface gets its own web view;
//  3. an adopted tab gives app id "app.orvane.browser", the tab's page and
//     instance number, the tab id and a close hook that closes the tab;
//  4. otherwise a browser-profile web view keyed by (owner app id, URL, owner
//     session id) is created and loaded by url_surface_load_task; the result
//     is (owner app id, URL, no tab, owner session id, no close hook).
// Its web view refuses file: navigations unless the request allows local
// files; its new-window requests are all taken, and with local files allowed
// a non-file URL is opened outside the host for the owner app while it runs.
std::optional<ovapp::UrlSurfaceWebView> provide_url_surface_webview(const ovapp::UrlSurfaceRequest& request);

// Waits for the web view's creation result and loads `url` into it. Logged at
// error level, never retried: "URL surface webview create failed for {url}:
// {error}" (a channel closed without a result is "webview ready channel
// unexpectedly closed"), "URL surface failed to load {url}: {error}".
asio::awaitable<void> url_surface_load_task(webview::PendingWebView pending, std::string url);

// The close hook of an adopted tab: closes the tab with the reason "user";
// the result is ignored.
void close_adopted_tab(const std::string& tab_id);

// Ends the registered surface window of `surface_id` for the app's own
// close, which announces itself: its record goes, a URL surface's close hook
// runs and its web view is destroyed. An unknown id does nothing.
void close_surface_by_id(std::string_view surface_id);

struct HomeLogicError {
    enum class Kind : std::uint8_t {
        NotConfigured,  // "home ovapp is not configured": no `homeAppId`
        NotReady,       // "home ovapp '{id}' is not ready": it is not running
        WorkerFailed,   // the worker binding's error display text
        LaunchFailed,   // the onLaunch dispatch's error display text
    };
    Kind kind = Kind::NotConfigured;
    std::string text;
    friend bool operator==(const HomeLogicError&, const HomeLogicError&) = default;
};
inline const std::string& to_string(const HomeLogicError& error) { return error.text; }

// Binds the home mini-app's logic to a script worker and dispatches its
// onLaunch (once per instance).
std::expected<void, HomeLogicError> start_home_ovapp_logic();

// For a running app: stores the content width of the "primary" surface state,
// clamped to [0, window width] (a non-finite width gives 0), and publishes the
// app's surfaces when the derived presentation changed. Otherwise nothing.
void set_app_content_width(std::string_view app_id, double width);

// For a running app: places its primary surface when the graph has no main
// surface, stores the window width, moves the size class (compact below 600,
// medium to 840, expanded above; a move to a neighbouring class waits until
// the width is the hysteresis margin, 24, past the boundary), applies the
// content width as set_app_content_width does and publishes when the
// presentation changed or a surface was placed. A changed size class runs the
// surface-context-change hook once for every running app. Gives whether the
// size class changed (false for an app that is not running).
bool apply_app_window_width(std::string_view app_id, double window_width, double content_width);

// Resizes the home control app's primary surface so that the sidebar keeps
// `sidebar_width` (logical pixels): with the main window's width in logical
// pixels as apply_app_window_width does, else as set_app_content_width.
void resize_home_control_surface(std::string_view home_app_id, std::optional<double> window_width,
                                 double sidebar_width);

}  // namespace orvane::host
