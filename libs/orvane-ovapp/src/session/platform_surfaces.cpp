#include "orvane/ovapp/session/platform_surfaces.h"

#include <utility>

#include "orvane/base/hook_slot.h"
#include "session/process_state.h"

namespace orvane::ovapp {
namespace {

// What a slot holds for `handler`: none for an empty one.
template <class Handler>
std::shared_ptr<const Handler> boxed(Handler handler) {
    return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}


}  // namespace

void install_url_surface_content_provider(UrlSurfaceContentProvider provider) {
    detail::SessionStateRef()->url_surface_provider.install(boxed(std::move(provider)));
}

std::optional<UrlSurfaceWebView> provide_url_surface(const UrlSurfaceRequest& request) {
    auto provider = detail::SessionStateRef()->url_surface_provider.get();
    if (!provider) return std::nullopt;
    return (*provider)(request);
}

void install_surface_close_handler(SurfaceCloseHandler handler) { detail::SessionStateRef()->surface_close.install(boxed(std::move(handler))); }

void request_surface_close(std::string_view surface_id) {
    if (auto handler = detail::SessionStateRef()->surface_close.get()) (*handler)(surface_id);
}

void install_surface_context_change_hook(SurfaceContextChangeHook hook) {
    detail::SessionStateRef()->surface_context_change.install(boxed(std::move(hook)));
}

void run_surface_context_change_hook(const std::shared_ptr<OvApp>& app) {
    if (auto hook = detail::SessionStateRef()->surface_context_change.get()) (*hook)(app);
}

void install_layout_size_source(LayoutSizeSource source) { detail::SessionStateRef()->layout_size_source.install(boxed(std::move(source))); }

std::optional<LayoutSize> recorded_layout_size(std::string_view app_id) {
    if (auto source = detail::SessionStateRef()->layout_size_source.get()) return (*source)(app_id);
    return std::nullopt;
}

}  // namespace orvane::ovapp
