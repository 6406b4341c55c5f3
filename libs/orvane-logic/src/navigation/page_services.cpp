#include "navigation/page_services.h"

#include <optional>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"

namespace orvane::logic::navigation {
namespace {

using ReadyOutcome = ovapp::PageWebViewReadyChannel::Outcome;

std::unexpected<vesk::Error> internal(std::string message) {
    return std::unexpected(vesk::host_error(vesk::kCodeInternal, std::move(message)));
}

}  // namespace

asio::awaitable<ReadyOutcome> wait_webview_ready(std::shared_ptr<ovapp::PageInstance> page) {
    auto [sender, receiver] = messaging::oneshot<ReadyOutcome>();
    // The channel may answer on any thread; the sender outlives this call.
    auto shared = std::make_shared<messaging::OneshotSender<ReadyOutcome>>(std::move(sender));
    ovapp::wait_page_webview_ready(page, [shared](ReadyOutcome outcome) { (void)shared->send(std::move(outcome)); });
    auto received = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!received) {
        co_return std::unexpected(ovapp::PageReadyError{ovapp::PageReadyError::Kind::ChannelClosed,
                                                        std::string(ovapp::kWebViewReadyChannelClosed)});
    }
    co_return std::move(*received);
}

asio::awaitable<vesk::Result<vesk::Value>> ensure_page_service(vesk::Context context, std::shared_ptr<ovapp::OvApp> app,
                                                               std::shared_ptr<ovapp::PageInstance> page) {
    if (auto ready = co_await wait_webview_ready(page); !ready) co_return internal(std::move(ready.error().text));
    if (auto rebuild = ovapp::rebuild_page_service_if_needed(app, *page)) {
        auto result = co_await messaging::async_receive(*rebuild, asio::use_awaitable);
        // A closed channel must not leave the caller waiting for ever.
        if (!result) co_return internal("Page service rebuild was dropped");
        if (!*result) co_return internal("Failed to rebuild page service: " + to_string(result->error()));
    }
    auto runtime_context = ovapp::appservice::active_runtime_context(context);
    if (!runtime_context) co_return std::unexpected(std::move(runtime_context.error()));
    auto service = ovapp::appservice::lookup_page_service(context, page->instance_id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    if (!*service) co_return internal("PageInstance service not found");
    co_return context.wrap(std::make_shared<ovapp::appservice::PageService>(std::move(**service)));
}

}  // namespace orvane::logic::navigation
