#include "orvane/ovapp/host_surfaces.h"

#include "orvane/ovapp/page_instance.h"
#include "orvane/windows/hook_slot.h"

namespace orvane::ovapp {
namespace {

windows::HookSlot<SurfaceHost>& surface_host_slot() {
    static windows::HookSlot<SurfaceHost> slot;
    return slot;
}

windows::HookSlot<PageWebViewFactory>& webview_factory_slot() {
    static windows::HookSlot<PageWebViewFactory> slot;
    return slot;
}

}  // namespace

void install_surface_host(std::shared_ptr<SurfaceHost> host) { surface_host_slot().install(std::move(host)); }

std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request) {
    auto host = surface_host_slot().get();
    if (!host) return std::unexpected(platform::PlatformError::presenter_unavailable());
    return host->present_app_surface(request);
}

std::expected<void, platform::PlatformError> close_surface_windows_for(std::string_view app_id,
                                                                       std::uint64_t session_id) {
    auto host = surface_host_slot().get();
    if (!host) return {};
    return host->close_surface_windows_for(std::string(app_id), session_id);
}

void invoke_surface_hook(std::string_view app_id) {
    if (auto host = surface_host_slot().get()) host->invoke_surface_hook(std::string(app_id));
}

void post_ui_update(std::string_view text) {
    if (auto host = surface_host_slot().get()) host->post_ui_update(std::string(text));
}

void install_page_webview_factory(PageWebViewFactory factory) {
    webview_factory_slot().install(factory ? std::make_shared<PageWebViewFactory>(std::move(factory)) : nullptr);
}

std::expected<void, OvAppError> create_page_webview(const OvApp& app, PageInstance& page) {
    auto factory = webview_factory_slot().get();
    if (!factory || !*factory) return {};
    auto created = (*factory)(app, page);
    if (!created) {
        on_page_webview_created(page, std::unexpected(to_string(created.error())));
        return std::unexpected(created.error());
    }
    on_page_webview_created(page, std::move(*created));
    return {};
}

void on_page_webview_created(PageInstance& page, std::expected<std::shared_ptr<PageWebView>, std::string> created) {
    if (!created) {
        std::lock_guard lock(page.state_mutex);
        page.state.webview_failure = std::move(created.error());
        return;
    }
    // A page that left meanwhile does not get the new web view.
    if (page.disposed.load()) return;
    page_bind_webview(page, std::move(*created));
}

}  // namespace orvane::ovapp
