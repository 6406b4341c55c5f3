/*
 * Supplies the webview behind a surface that shows a URL, and starts and resizes the home
 * mini-app's surfaces. A URL surface preferably adopts a standalone browser tab, either one named
 * in the request or one opened for it, and falls back to a webview of its own that loads in the
 * background. The width functions change an app's surface graph under its mutex and publish it
 * after the lock is released, and only when the visible result differs.
 */
#include "orvane/host/url_surfaces.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/tabs.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/surface/surface_presentation.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/webtag.h"

namespace orvane::host {
namespace {

constexpr std::string_view kUrlSurfacesLogTarget = "orvane::url_surfaces";

// The scheme is compared without regard to case or surrounding blanks, so " File:/x" counts. A
// text without a colon has no scheme and does not.
bool is_file_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    return base::equals_ignore_ascii_case(base::trim_white_space(url.substr(0, colon)), "file");
}

// Returns nothing when the tab is no longer in the list, which callers treat as a reason to fall
// back.
std::optional<ovapp::UrlSurfaceWebView> adopt_tab(const std::string& tab_id) {
    for (auto& tab : browser::list_browser_tabs()) {
        if (tab.tab_id != tab_id) continue;
        // The close callback holds its own copy of the id, because it outlives the tab entry of
        // this loop.
        return ovapp::UrlSurfaceWebView{std::string(browser::kBrowserAppId), std::move(tab.path), tab.tab_id,
                                        tab.session_id, [id = tab.tab_id] { close_adopted_tab(id); }};
    }
    return std::nullopt;
}

ovapp::UrlSurfaceWebView own_webview(const ovapp::UrlSurfaceRequest& request) {
    // Copied out of the request because the callbacks below stay with the webview after the
    // request is gone.
    const bool local_files = request.local_files;
    const std::string owner = request.owner_app_id;
    auto builder = webview::WebViewBuilder::browser(
        webview::format_webtag(request.owner_app_id, request.url, request.owner_session_id));
    builder.data_mode(request.ephemeral ? webview::WebViewDataMode::Ephemeral
                                        : webview::WebViewDataMode::ProfileDefault);
    // Only a surface that asked for local files may show file: pages.
    builder.on_navigation([local_files](const webview::NavigationRequest& navigation) {
        // True stops the navigation.
        return !local_files && is_file_url(navigation.url);
    });
    builder.on_new_window([local_files, owner](std::string_view url) {
        // Only a surface showing local files hands a link on to the outside, and only if the link
        // is no file URL and the owner still runs. In every case the callback returns true, so the
        // request counts as handled here.
        if (local_files && !is_file_url(url) && ovapp::lookup_ovapp(owner))
            ovapp::open_url_externally(ovapp::OpenUrlRequest{owner, std::string(url), true});
        return true;
    });
    auto pending = builder.create();
    // Nobody waits for the detached task, so the surface is returned before its page has loaded
    // and a failure shows up only in the log.
    asio::co_spawn(ovapp::shared_runtime(), url_surface_load_task(std::move(pending), request.url), asio::detached);
    return ovapp::UrlSurfaceWebView{request.owner_app_id, request.url, std::nullopt, request.owner_session_id, {}};
}

// A URL-callback page (a sign-in's authorization page) gets a tab of its own
// that stays out of the main browser: its callback must reach the waiting
// sign-in, and it may neither load files nor move into the tab strip.
std::expected<std::optional<std::string>, browser::BrowserError> url_callback_tab(
    std::string_view url, const ovapp::UrlSurfaceRequest& request) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{request.owner_app_id, request.owner_session_id};
    options.standalone = true;
    options.ephemeral = request.ephemeral;
    options.url_callback = true;
    auto opened = browser::open_tab(url, std::move(options));
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Wrapped in an optional to match open_owned_browser_tab(), so that both can stand in one
    // conditional expression.
    return std::optional<std::string>(std::move(*opened));
}

// The presentation of the state's graph; call under its graph lock.
surface::SurfacePresentation presentation_of(const std::shared_ptr<ovapp::SurfaceState>& state) {
    return surface::build_surface_presentation(state->graph);
}

}  // namespace

// Empty only for content that is no URL. A request for a URL always gets a webview, since each
// failed attempt at a tab ends in own_webview().
std::optional<ovapp::UrlSurfaceWebView> provide_url_surface_webview(const ovapp::UrlSurfaceRequest& request) {
    if (request.content_kind != ovapp::SurfaceContentKind::Url) return std::nullopt;
    // A request that names a tab never opens another one: it gets that tab or a webview of its
    // own.
    if (request.browser_tab_id) {
        const auto id = browser::parse_tab_id(*request.browser_tab_id);
        if (id && browser::is_standalone_tab(*id)) {
            // The tab can be gone between the two calls, in which case the code falls through to
            // the own webview.
            if (auto adopted = adopt_tab(*id)) return adopted;
        } else {
            log::warn(kUrlSurfacesLogTarget, "URL surface cannot adopt browser tab {}: not docked", *request.browser_tab_id);
        }
        return own_webview(request);
    }
    auto checked = browser::resolve_internal_navigation(request.url);
    // Only one branch runs, and a URL that cannot be resolved becomes the error without any tab
    // being opened.
    auto opened = !checked              ? std::unexpected(checked.error())
                  : request.url_callback ? url_callback_tab(*checked, request)
                                         : browser::open_owned_browser_tab(*checked, request.owner_app_id,
                                                                           request.owner_session_id);
    if (!opened) {
        log::warn(kUrlSurfacesLogTarget, "URL surface browser tab failed for {}: {}", request.url, opened.error().to_string());
    } else if (*opened) {
        // Opening can succeed without an id; that case, like a tab missing from the list, goes on
        // to the own webview.
        if (auto adopted = adopt_tab(**opened)) return adopted;
    }
    return own_webview(request);
}

// Both parameters are taken by value so that they live in the coroutine frame. A reference to the
// caller's string could dangle after the first suspension.
asio::awaitable<void> url_surface_load_task(webview::PendingWebView pending, std::string url) {
    auto created = co_await webview::async_wait_webview_ready(std::move(pending));
    if (!created) {
        log::error(kUrlSurfacesLogTarget, "URL surface webview create failed for {}: {}", url, windows::to_string(created.error()));
        co_return;
    }
    if (auto loaded = webview::webview_load_url((*created)->address(), url); !loaded)
        log::error(kUrlSurfacesLogTarget, "URL surface failed to load {}: {}", url, windows::to_string(loaded.error()));
}

// The surface's close callback has no way to report a failure, so the result is dropped.
void close_adopted_tab(const std::string& tab_id) { (void)browser::close_tab(tab_id, "user"); }

void close_surface_by_id(std::string_view surface_id) {
    (void)ovapp::forget_platform_surface(surface_id, "programmatic");
}

// The steps build on each other: a configured id, a running app, a bound worker, then the launch.
// The kind of error tells which one failed.
std::expected<void, HomeLogicError> start_home_ovapp_logic() {
    using Kind = HomeLogicError::Kind;
    const auto failed = [](Kind kind, std::string text) { return std::unexpected(HomeLogicError{kind, std::move(text)}); };
    const auto home = app_context::home_app_id();
    if (!home) return failed(Kind::NotConfigured, "home ovapp is not configured");
    auto app = ovapp::lookup_ovapp(*home);
    if (!app) return failed(Kind::NotReady, fmt::format("home ovapp '{}' is not ready", *home));
    if (auto bound = ovapp::ensure_app_worker(app); !bound) return failed(Kind::WorkerFailed, ovapp::to_string(bound.error()));
    // Its session is opening from here: the logic's onLaunch runs before the
    // page is opened and may use what only a live session may (its own files),
    // which a closed session refused until the open caught up.
    const bool made_opening = app->swap_session_state(ovapp::SessionState::Closed, ovapp::SessionState::Opening);
    if (auto launched = ovapp::trigger_on_launch(app); !launched) {
        // Undone only if this call made the change; a session that was already opening or open
        // stays as it was.
        if (made_opening) app->swap_session_state(ovapp::SessionState::Opening, ovapp::SessionState::Closed);
        return failed(Kind::LaunchFailed, ovapp::to_string(launched.error()));
    }
    return {};
}

void set_app_content_width(std::string_view app_id, double width) {
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    auto state = ovapp::surface_state_for(ovapp::kPrimarySurfaceId, app->app_context());
    bool changed = false;
    {
        std::lock_guard lock(state->graph_mutex);
        // Taken under the same lock as the change, so the comparison sees the effect of this width
        // alone.
        const auto before = presentation_of(state);
        surface::set_reserved_width(state->graph, width);
        changed = presentation_of(state) != before;
    }
    // Outside the lock scope, so the graph is not held while listeners are told.
    if (changed) ovapp::publish_app_surfaces(*state);
}

// Returns whether the size class changed, which is separate from whether anything was published: a
// width can alter the presentation within one class.
bool apply_app_window_width(std::string_view app_id, double window_width, double content_width) {
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return false;
    const auto display_name = ovapp::ovapp_display_name(*app);
    auto state = ovapp::surface_state_for(ovapp::kPrimarySurfaceId, app->app_context());
    auto main = ovapp::primary_surface_entry(*app);  // before the graph lock, which it takes
    bool publish = false;
    bool class_changed = false;
    {
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        const auto before = presentation_of(state);
        const bool had_main = ovapp::has_main_surface(graph);
        // The resize below needs a main surface to work on, so a graph without one gets it first
        // and is then published whatever the comparison says.
        if (!had_main)
            ovapp::place_surface(graph, std::move(main), ovapp::SurfaceContent::ovapp(app->app_id()), display_name);
        class_changed = surface::resize_surface_graph(graph, window_width, content_width);
        publish = !had_main || presentation_of(state) != before;
    }
    if (publish) ovapp::publish_app_surfaces(*state);
    if (class_changed) {
        // Runs for all running apps, not just the one whose window was resized.
        for (const auto& running : ovapp::running_ovapps()) ovapp::run_surface_context_change_hook(running);
    }
    return class_changed;
}

// Without a window width only the reserved width is updated; with one, the whole graph is resized
// and the sidebar width serves as the content width.
void resize_home_control_surface(std::string_view home_app_id, std::optional<double> window_width,
                                 double sidebar_width) {
    if (window_width) (void)apply_app_window_width(home_app_id, *window_width, sidebar_width);
    else set_app_content_width(home_app_id, sidebar_width);
}

}  // namespace orvane::host
