#include "orvane/ovapp/session/platform_surfaces.h"

#include <memory>
#include <utility>

#include "session/surface_internal.h"

namespace orvane::ovapp {
using detail::SessionInstalled;

void install_url_surface_content_provider(UrlSurfaceContentProvider provider) {
    install_handler(&SessionInstalled::url_surface_provider, std::move(provider));
}

std::optional<UrlSurfaceWebView> provide_url_surface(const UrlSurfaceRequest& request) {
    auto provider = installed_handler(&SessionInstalled::url_surface_provider);
    if (!provider) return std::nullopt;
    return (*provider)(request);
}

void install_surface_close_handler(SurfaceCloseHandler handler) {
    install_handler(&SessionInstalled::surface_close, std::move(handler));
}

void request_surface_close(std::string_view surface_id) {
    if (auto handler = installed_handler(&SessionInstalled::surface_close)) (*handler)(surface_id);
}

void install_surface_context_change_hook(SurfaceContextChangeHook hook) {
    install_handler(&SessionInstalled::surface_context_change, std::move(hook));
}

void run_surface_context_change_hook(const std::shared_ptr<OvApp>& app) {
    if (auto hook = installed_handler(&SessionInstalled::surface_context_change)) (*hook)(app);
}

void install_layout_size_source(LayoutSizeSource source) {
    install_handler(&SessionInstalled::layout_size_source, std::move(source));
}

std::optional<LayoutSize> recorded_layout_size(std::string_view app_id) {
    if (auto source = installed_handler(&SessionInstalled::layout_size_source)) return (*source)(app_id);
    return std::nullopt;
}

}  // namespace orvane::ovapp
