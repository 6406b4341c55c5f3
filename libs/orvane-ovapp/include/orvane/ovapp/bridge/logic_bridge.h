#pragma once
// The logic side of a page's bridge: what the page's service does with each
// message the host hands its logic (bind, ready, requests, notifications,
// channels, acknowledgements, unbind), the channel objects logic code
// receives, and the tasks that answer the page. Also the page's way out of its
// logic over its bridge endpoint (a PagePort), and the endpoint that a page of
// a real run gets with its first web message.
//
// Threads: handle_bridge_message and the tasks run on the app's logic worker;
// the port and the endpoint wiring on any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/page_port.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::ovapp {
class PageInstance;
}

namespace orvane::ovapp::bridge {

// Handles one message for the page's service. Returns once it has decided and
// spawned its tasks; an answer it could not send is its error.
asio::awaitable<std::expected<void, OvAppError>> handle_bridge_message(vesk::Context context,
                                                                       appservice::PageService service,
                                                                       std::shared_ptr<PageBridgeEndpoint> endpoint,
                                                                       LogicBridgeMessage message);

// The worker task that handles `message` for the page of `endpoint`.
appservice::BridgeTask logic_bridge_task(std::shared_ptr<PageBridgeEndpoint> endpoint, LogicBridgeMessage message);

// A logic sink that hands every message to the app's logic worker (non-blocking).
// `send` is the page's way to its worker; the endpoint is looked up when a
// message comes (weak).
LogicSink worker_logic_sink(std::function<std::expected<void, OvAppError>(appservice::ServiceMessage)> send,
                            appservice::InstanceRef instance, appservice::PageRef page,
                            std::weak_ptr<PageBridgeEndpoint> endpoint);

// What the port asks of the page beyond its endpoint; every hook may be empty.
struct PagePortHooks {
    std::function<bool()> departed;                  // default: never
    std::function<void(std::string)> push_script;   // default: nothing
    std::function<void()> on_first_view_ready;      // emits the page's pending lifecycle events
};

// The page's PagePort over its endpoint, filed under the page instance id.
std::shared_ptr<appservice::PagePort> make_endpoint_page_port(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                              PagePortHooks hooks = {});

// The page's bridge endpoint, made on first use for a page of a real run: its
// frames are posted to the page's web view as web messages, its logic messages
// go to the app's worker, and its port is filed for the page's service (and
// kept by the endpoint).
std::shared_ptr<PageBridgeEndpoint> ensure_page_bridge_endpoint(const std::shared_ptr<PageInstance>& page);

// Installs ensure_page_bridge_endpoint as the maker of page ports (OvApp::page_port).
void install_page_bridge_endpoints();

}  // namespace orvane::ovapp::bridge
