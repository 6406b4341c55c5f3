#include "surfaces/headless_surfaces.h"

#include <algorithm>

#include "orvane/browser/tabs.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/platform/surface_document.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/webview/session.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/shell/runtime/surface_reconcile.h"
#include "host/host_window.h"
#include "surfaces/surface_panels_host.h"

namespace orvane::windows::detail {

namespace {

// A float surface as the surface window registry takes it; sizes are the
// script's width and height, as lengths or as shares of the area. A page float shows its page's web view, a URL
// float (a sign-in's URL-callback surface among them) the one the URL-surface
// provider gives it.
ovapp::PlatformSurfaceRequest float_request(const ovapp::SurfacePresentation& request) {
    ovapp::PlatformSurfaceRequest out;
    out.web = request.page_webtag.empty();
    out.content = out.web ? request.content : request.page_webtag;
    out.browser_tab_id = request.adopt_tab_id;
    out.ephemeral = request.ephemeral;
    out.url_callback = request.url_callback;
    out.surface_id = request.surface_id;
    out.app_id = request.app_id;
    out.instance = request.session_id;
    out.size[0] = request.geometry[2];
    out.size[1] = request.geometry[3];
    out.size[2] = request.fraction[0];
    out.size[3] = request.fraction[1];
    out.kind = ovapp::SurfaceKind::Overlay;
    out.chrome = request.chrome;
    out.role = ovapp::SurfaceWindowRole::Float;
    out.position = static_cast<std::uint8_t>(request.position);
    out.close_button = request.close_button;
    out.dismiss = request.dismiss == 0 ? ovapp::SurfaceDismiss::TapOutside : ovapp::SurfaceDismiss::Manual;
    out.modal = request.modal;
    return out;
}

// A web page asked for in an app's side panel is shown by a standalone tab
// of the app's session that open-URL requests may reuse; gives the tab id.
std::expected<std::string, platform::PlatformError> open_side_panel_page_tab(const ovapp::SurfacePresentation& request) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{request.app_id, request.session_id};
    options.standalone = true;
    options.reuse_for_open_url = true;
    options.ephemeral = request.ephemeral;
    auto opened = browser::open_tab(request.content, std::move(options));
    if (!opened) return std::unexpected(platform::PlatformError::platform(opened.error().to_string()));
    return std::move(*opened);
}

}  // namespace

ovapp::PlatformSurfaceRequest main_surface_request(std::string_view app_id, std::string_view webtag,
                                                   std::uint64_t session) {
    ovapp::PlatformSurfaceRequest out;
    out.content = std::string(webtag);
    out.surface_id = std::string(app_id);
    out.app_id = std::string(app_id);
    out.instance = session;
    out.kind = ovapp::SurfaceKind::Overlay;
    out.role = ovapp::SurfaceWindowRole::Main;
    return out;
}

void install_surface_window_services(std::function<void(std::string_view webtag, bool visible)> page_visibility) {
    auto services = std::make_shared<ovapp::SurfaceWindowServices>();
    services->webview_live = [](std::string_view webtag) { return webview::find_webview(webtag) != nullptr; };
    services->first_content = &platform::surface_document_ready;
    services->destroy_webview = [](std::string_view webtag) {
        if (auto view = webview::find_webview(webtag)) webview::destroy_webview(webtag, view);
    };
    // A float's close button and the web-view wait's time-out close its surface in the app.
    services->register_close_action = [](std::string_view webtag, std::function<void()> action) {
        register_surface_close_handler(webtag, std::move(action));
    };
    // A closed page surface's page goes with it, disposed for the reason's code.
    services->surface_close = &shell::runtime::handle_page_surface_closed;
    services->session_event = [](std::string_view surface_id, std::string_view reason) {
        const auto owner = ovapp::find_surface_owner_app(surface_id);
        if (auto app = owner ? ovapp::lookup_ovapp(*owner) : nullptr)
            ovapp::close_app_surface_with_reason(*app, surface_id, reason);
    };
    // The page's native components follow at once; its lifecycle hears it once
    // the page is mounted (a false answer is retried).
    services->page_visibility = [page_visibility = std::move(page_visibility)](std::string_view webtag, bool visible) {
        if (page_visibility) page_visibility(webtag, visible);
        return shell::runtime::handle_page_visibility(webtag, visible);
    };
    // The shell decides whether the main area shows an app's main or a browser tab.
    services->mains_follow_shell = true;
    ovapp::install_surface_window_services(std::move(services));
}

std::expected<void, platform::PlatformError> HeadlessSurfaceHost::present_app_surface(
    const ovapp::SurfacePresentation& request) {
    log::debug("orvane_windows_sdk", "presenting {} (session {})", request.app_id, request.session_id);
    {
        // A surface presented again (every navigation presents the page it
        // shows) replaces its record: the list holds each shown surface once,
        // not every page a session ever showed.
        std::lock_guard lock(mutex_);
        auto same = std::find_if(presented_.begin(), presented_.end(), [&](const ovapp::SurfacePresentation& p) {
            return p.app_id == request.app_id && p.session_id == request.session_id &&
                   p.surface_id == request.surface_id && p.role == request.role && p.aside == request.aside;
        });
        if (same != presented_.end()) *same = request;
        else presented_.push_back(request);
    }
    const bool web_page = request.content.starts_with("https://") || request.content.starts_with("http://");
    if (request.role == 2 && (!request.page_webtag.empty() || web_page))
        return ovapp::register_platform_surface(float_request(request), request.app_id);
    // A page aside is registered here and drawn by the publications that show it.
    if (request.role == 1 && !request.page_webtag.empty()) {
        auto aside = float_request(request);
        aside.role = ovapp::SurfaceWindowRole::Aside;
        aside.kind = request.overlay ? ovapp::SurfaceKind::Overlay : ovapp::SurfaceKind::Window;
        return ovapp::register_platform_surface(aside, request.app_id);
    }
    // A page window: its page's own host window, framed, sized as asked.
    if (request.window && !request.page_webtag.empty()) {
        auto window = float_request(request);
        window.kind = ovapp::SurfaceKind::Window;
        window.role = ovapp::SurfaceWindowRole::Main;
        return ovapp::register_platform_surface(window, request.app_id);
    }
    if (present_session_panel(request)) return {};
    if (request.role == 0 && !request.aside && !request.page_webtag.empty() && request.content.empty()) {
        auto registered = ovapp::register_platform_surface(
            main_surface_request(request.app_id, request.page_webtag, request.session_id), request.app_id);
        // The page's own window shows it: up with the page it is, down with the pages left.
        if (registered) show_session_page_window(request.page_webtag);
        return registered;
    }
    if (request.role == 1 && web_page && request.page_webtag.empty() && !request.adopt_tab_id && !request.url_callback) {
        // A URL aside: a registered surface that shows that tab's web view and closes the tab with it.
        auto tab = open_side_panel_page_tab(request);
        if (!tab) return std::unexpected(std::move(tab.error()));
        auto aside = float_request(request);
        aside.role = ovapp::SurfaceWindowRole::Aside;
        aside.kind = ovapp::SurfaceKind::Overlay;
        aside.browser_tab_id = std::move(*tab);
        return ovapp::register_platform_surface(aside, request.app_id);
    }
    return {};
}

std::expected<void, platform::PlatformError> HeadlessSurfaceHost::close_surface_windows_for(const std::string& app_id,
                                                                                            std::uint64_t session_id) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(presented_, [&](const ovapp::SurfacePresentation& p) {
            return p.app_id == app_id && p.session_id == session_id;
        });
    }
    ovapp::close_session_surface_windows(app_id, session_id);
    shell::runtime::handle_app_windows_closed(app_id, session_id);
    return {};
}

// The shell runtime answers these hooks.
void HeadlessSurfaceHost::invoke_surface_hook(const std::string& app_id) {
    shell::runtime::mark_surface_role_change(app_id);
}

void HeadlessSurfaceHost::post_ui_update(const std::string& app_id) { shell::runtime::handle_ui_update_request(app_id); }

std::vector<ovapp::SurfacePresentation> HeadlessSurfaceHost::presented() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

}  // namespace orvane::windows::detail
