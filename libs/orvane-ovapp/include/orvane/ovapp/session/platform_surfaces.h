#pragma once
// The platform surface layer's slots (its window records are in
// surface_windows.h).
//
// The surface layer knows windows, surfaces and web views but not what a
// mini-app or a browser tab is; the host fills these slots at start-up:
//  - the URL-surface content provider: decides which web view shows a surface
//    whose content is a plain URL;
//  - the surface-close handler: closes a surface window named by surface id;
//  - the surface-context-change hook: tells an app that its surface context
//    (size class) changed.
// An empty slot does nothing: the provider gives no web view, the close
// handler and the hook are simply not called.
//
// Threads: any thread. Each lock is held only to copy a handler; handlers run
// after it is released.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::ovapp {

class OvApp;

// ---- URL surfaces ------------------------------------------------------------

// Content kinds of a surface.
enum class SurfaceContentKind : std::uint8_t { OvApp = 0, Url = 1, Browser = 2, Declared = 3 };

// What the surface layer asks its content provider for.
struct UrlSurfaceRequest {
    SurfaceContentKind content_kind = SurfaceContentKind::Url;
    std::string url;
    std::string owner_app_id;
    std::uint64_t owner_session_id = 0;
    std::optional<std::string> browser_tab_id;  // a browser tab to adopt
    bool ephemeral = false;                     // the created web view's data is not kept
    bool local_files = false;                   // the surface may show file: URLs
    bool url_callback = false;                  // a URL-callback surface: its page stays out of the browser
};

// The web view a URL surface shows. The layer forms its webtag from app id,
// page and instance number.
struct UrlSurfaceWebView {
    std::string app_id;
    std::string page;
    std::optional<std::string> tab_id;  // set for an adopted browser tab
    std::uint64_t instance = 0;
    // Run once when the surface goes away (set for an adopted tab).
    std::function<void()> close_hook;
};

using UrlSurfaceContentProvider = std::function<std::optional<UrlSurfaceWebView>(const UrlSurfaceRequest&)>;

// Stores the provider, replacing an earlier one (null: none).
void install_url_surface_content_provider(UrlSurfaceContentProvider provider);
// Asks the installed provider; none without one.
std::optional<UrlSurfaceWebView> provide_url_surface(const UrlSurfaceRequest& request);

// ---- handler slots -----------------------------------------------------------

using SurfaceCloseHandler = std::function<void(std::string_view surface_id)>;
// Stores the handler, replacing an earlier one (null: none).
void install_surface_close_handler(SurfaceCloseHandler handler);
// Calls the installed handler with `surface_id`; nothing without one.
void request_surface_close(std::string_view surface_id);

using SurfaceContextChangeHook = std::function<void(const std::shared_ptr<OvApp>& app)>;
// Stores the hook, replacing an earlier one (null: none).
void install_surface_context_change_hook(SurfaceContextChangeHook hook);
// Calls the installed hook with `app`; nothing without one.
void run_surface_context_change_hook(const std::shared_ptr<OvApp>& app);

// The size the window host last laid an app's web views out at, in logical
// pixels, for the app instance (session) it measured, with its size class.
struct LayoutSize {
    std::uint64_t instance = 0;
    double width = 0;
    double height = 0;
    bool regular = false;
};
using LayoutSizeSource = std::function<std::optional<LayoutSize>(std::string_view app_id)>;
// Stores the source, replacing an earlier one (null: none).
void install_layout_size_source(LayoutSizeSource source);
// The installed source's answer; none without one.
std::optional<LayoutSize> recorded_layout_size(std::string_view app_id);

}  // namespace orvane::ovapp
