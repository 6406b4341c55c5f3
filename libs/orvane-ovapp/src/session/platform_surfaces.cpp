#include "orvane/ovapp/session/platform_surfaces.h"

#include <utility>

#include "orvane/base/hook_slot.h"

namespace orvane::ovapp {
namespace {

template <class Handler>
using Slot = base::HookSlot<const Handler>;

// What a slot holds for `handler`: none for an empty one.
template <class Handler>
std::shared_ptr<const Handler> boxed(Handler handler) {
    return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

Slot<UrlSurfaceContentProvider>& provider_slot() {
    static auto* slot = new Slot<UrlSurfaceContentProvider>;  // used by detached threads until exit
    return *slot;
}
Slot<SurfaceCloseHandler>& close_slot() {
    // Leaked: used by detached threads until exit.
    static auto* slot = new Slot<SurfaceCloseHandler>;
    return *slot;
}
Slot<SurfaceContextChangeHook>& context_slot() {
    // Leaked: used by detached threads until exit.
    static auto* slot = new Slot<SurfaceContextChangeHook>;
    return *slot;
}

}  // namespace

void install_url_surface_content_provider(UrlSurfaceContentProvider provider) {
    provider_slot().install(boxed(std::move(provider)));
}

std::optional<UrlSurfaceWebView> provide_url_surface(const UrlSurfaceRequest& request) {
    auto provider = provider_slot().get();
    if (!provider) return std::nullopt;
    return (*provider)(request);
}

void install_surface_close_handler(SurfaceCloseHandler handler) { close_slot().install(boxed(std::move(handler))); }

void request_surface_close(std::string_view surface_id) {
    if (auto handler = close_slot().get()) (*handler)(surface_id);
}

void install_surface_context_change_hook(SurfaceContextChangeHook hook) {
    context_slot().install(boxed(std::move(hook)));
}

void run_surface_context_change_hook(const std::shared_ptr<OvApp>& app) {
    if (auto hook = context_slot().get()) (*hook)(app);
}

namespace {
Slot<LayoutSizeSource>& layout_size_slot() {
    static auto* slot = new Slot<LayoutSizeSource>;  // read by the window host's threads until exit
    return *slot;
}
}  // namespace

void install_layout_size_source(LayoutSizeSource source) { layout_size_slot().install(boxed(std::move(source))); }

std::optional<LayoutSize> recorded_layout_size(std::string_view app_id) {
    if (auto source = layout_size_slot().get()) return (*source)(app_id);
    return std::nullopt;
}

}  // namespace orvane::ovapp
