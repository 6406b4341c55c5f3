#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_host.h"

#include "orvane/ovapp/core/page_instance.h"
#include "orvane/base/text.h"
#include "orvane/platform/host_text.h"
#include "common/log_line.h"
#include "page/page_internal.h"
#include "page/process_state.h"

namespace orvane::ovapp {
namespace {

bool is_file_url(std::string_view url) {
    return base::ascii_lower(base::trim_white_space(url).substr(0, 5)) == "file:";
}

}  // namespace

void install_surface_host(std::shared_ptr<SurfaceHost> host) { detail::PageStateRef()->surface_host.install(std::move(host)); }

std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request) {
    auto host = detail::PageStateRef()->surface_host.get();
    if (!host) return std::unexpected(platform::PlatformError::presenter_unavailable());
    return host->present_app_surface(request);
}

std::expected<void, platform::PlatformError> close_surface_windows_for(std::string_view app_id,
                                                                       std::uint64_t session_id) {
    auto host = detail::PageStateRef()->surface_host.get();
    if (!host) return {};
    return host->close_surface_windows_for(std::string(app_id), session_id);
}

void invoke_surface_hook(std::string_view app_id) {
    if (auto host = detail::PageStateRef()->surface_host.get()) host->invoke_surface_hook(std::string(app_id));
}

void post_ui_update(std::string_view text) {
    if (auto host = detail::PageStateRef()->surface_host.get()) host->post_ui_update(std::string(text));
}

void install_page_webview_factory(PageWebViewFactory factory) {
    detail::PageStateRef()->installed.replace(&detail::PageInstalled::webview_factory, factory ? std::make_shared<PageWebViewFactory>(std::move(factory)) : nullptr);
}

std::shared_ptr<PageWebViewFactory> installed_page_webview_factory() {
    auto factory = detail::PageStateRef()->installed.get(&detail::PageInstalled::webview_factory);
    return factory && *factory ? factory : nullptr;
}

void destroy_webview(std::string_view webtag, const std::shared_ptr<PageWebView>& webview) {
    if (!webview) return;
    webview->close(webtag);
}

void install_url_handler(UrlHandler handler) {
    detail::PageStateRef()->installed.replace(&detail::PageInstalled::url_handler, handler ? std::make_shared<UrlHandler>(std::move(handler)) : nullptr);
}

std::expected<std::optional<std::string>, platform::PlatformError> open_url_for_app(const OpenUrlRequest& request) {
    const auto refuse = [&](platform::PlatformError error) {
        const auto shown = error.kind == platform::PlatformError::Kind::NotSupported ? platform::to_string(error) : error.text;
        detail::log_event(log::Level::Warn, {request.app_id}, "Refused to open URL outside the host: {}", shown);
        return std::unexpected(std::move(error));
    };
    if (auto handler = detail::PageStateRef()->installed.get(&detail::PageInstalled::url_handler); handler && *handler) {
        auto handling = (*handler)(request);
        if (handling.failure) return refuse(platform::PlatformError::platform(std::move(*handling.failure)));
        if (handling.handled) return std::move(handling.tab_id);
    }
    // A local file is the in-app browser's to show or no one's.
    if (is_file_url(request.url)) return refuse(platform::PlatformError::not_supported("browser tab"));
    auto opened = platform::open_with_system_handler(map_virtual_page_url(base::trim_white_space(request.url)));
    if (!opened) return refuse(std::move(opened.error()));
    return std::nullopt;
}

void open_url_externally(const OpenUrlRequest& request) { (void)open_url_for_app(request); }

void install_browser_tab_hooks(std::shared_ptr<const BrowserTabHooks> hooks) {
    detail::PageStateRef()->installed.replace(&detail::PageInstalled::browser_tab_hooks, std::move(hooks));
}

std::shared_ptr<const BrowserTabHooks> browser_tab_hooks() { return detail::PageStateRef()->installed.get(&detail::PageInstalled::browser_tab_hooks); }

}  // namespace orvane::ovapp
