#include <mutex>
#include <utility>

#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "bridge/process_state.h"

namespace orvane::ovapp::bridge {
namespace {

// Posts frames as web messages to the page's current web view.
class WebViewPoster final : public PagePoster {
public:
    explicit WebViewPoster(std::weak_ptr<PageInstance> page) : page_(std::move(page)) {}
    std::expected<void, OvAppError> post(const std::optional<BridgeRoute>&, std::string frame) override {
        auto page = page_.lock();
        auto view = page ? page_webview_handle(*page) : nullptr;
        if (!view) return std::unexpected(OvAppError::web_view("WebView not ready"));
        return view->post_message(frame);
    }

private:
    std::weak_ptr<PageInstance> page_;
};

}  // namespace

std::shared_ptr<PageBridgeEndpoint> ensure_page_bridge_endpoint(const std::shared_ptr<PageInstance>& page) {
    // Two first messages of one page must not make two endpoints.
    const ovapp::detail::BridgeStateRef state;
    std::lock_guard creating(state->endpoint_creation);
    if (auto existing = page_bridge_endpoint(*page)) return existing;
    const std::weak_ptr<PageInstance> weak_page = page;
    // The sink reaches the endpoint it belongs to only once it exists.
    auto self = std::make_shared<std::weak_ptr<PageBridgeEndpoint>>();
    const appservice::PageRef ref{page->path, page->instance_id};
    LogicSink sink = [weak_page, self, ref](LogicBridgeMessage message) -> std::expected<void, OvAppError> {
        auto bound = weak_page.lock();
        auto app = bound ? bound->app.lock() : nullptr;
        if (!app) return std::unexpected(OvAppError::channel_error("sending on a closed channel"));
        return bound->service->send(
            appservice::BridgeMessage{app, ref, logic_bridge_task(self->lock(), std::move(message))});
    };
    auto endpoint = PageBridgeEndpoint::create(
        {{page->instance_id, page->app_id, page->path}, page->app, std::make_shared<WebViewPoster>(weak_page),
         std::move(sink), shared_runtime(), nullptr, nullptr});
    *self = endpoint;
    {
        std::lock_guard lock(page->nonce_mutex);
        endpoint->set_expected_nonce(page->bridge_nonce);
    }
    PagePortHooks hooks;
    hooks.departed = [weak_page] {
        auto bound = weak_page.lock();
        return !bound || page_is_departed(*bound) || !page_webview_handle(*bound);
    };
    hooks.push_script = [weak_page](std::string script) {
        auto bound = weak_page.lock();
        if (auto view = bound ? page_webview_handle(*bound) : nullptr) (void)view->execute_script(script);
    };
    endpoint->set_logic_port(make_endpoint_page_port(endpoint, std::move(hooks)));
    page_set_bridge_endpoint(*page, endpoint);
    return endpoint;
}

void install_page_bridge_endpoints() {
    install_page_port_maker(std::make_shared<PagePortMaker>(
        [](const std::shared_ptr<PageInstance>& page) -> std::shared_ptr<appservice::PagePort> {
            ensure_page_bridge_endpoint(page);
            return appservice::find_page_port(page->instance_id);
        }));
}

}  // namespace orvane::ovapp::bridge
