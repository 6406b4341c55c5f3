// Component events: held until the page says the component is ready, then
// delivered to the page in the order raised by the page's one event worker.
#include "host_state.h"

#include <orvane/log/logging.h>
#include <orvane/windows/chrome/support.h>

#include <cerrno>
#include <cstring>

namespace orvane::windows::components {
namespace event_impl {

using nlohmann::ordered_json;

void deliver(HostState& state, const ComponentDelivery& d) {
    auto outcome = state.services->post_to_page(d.page, component_event_message(d));
    if (!outcome) orvane::log::debug(kComponentsLog, "failed to post native-component event to view: {}", to_string(outcome.error()));
}

// Drains the lane until it is empty, then ends; the next event starts a new worker.
void drain(const std::shared_ptr<HostState>& state, const std::shared_ptr<EventLane>& lane) {
    for (;;) {
        ComponentDelivery next;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->queue.empty()) {
                lane->running = false;
                return;
            }
            next = std::move(lane->queue.front());
            lane->queue.pop_front();
        }
        deliver(*state, next);
    }
}

// The id of the first queued event, for the worker's name.
std::string delivery_id(const std::shared_ptr<EventLane>& lane) {
    std::lock_guard lock(lane->mutex);
    return lane->queue.empty() ? std::string() : lane->queue.front().id;
}

std::shared_ptr<EventLane> lane_for(HostState& state, const std::string& webtag) {
    std::lock_guard lock(state.lanes.mutex);
    auto& lane = state.lanes.value[webtag];
    if (!lane) lane = std::make_shared<EventLane>();
    return lane;
}

}  // namespace event_impl

using namespace event_impl;

std::string component_event_message(const ComponentDelivery& d) {
    ordered_json payload;
    payload["action"] = "component.event";
    payload["id"] = d.id;
    payload["componentId"] = d.id;
    payload["event"] = d.name;
    payload["detail"] = d.detail;
    payload["pageId"] = d.page.app_id + ":" + d.page.page_path;
    ordered_json message;
    message["type"] = "event";
    message["name"] = "nativecomponent";
    message["payload"] = std::move(payload);
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_component_event(HostState& state, const std::string& key, std::string name, ordered_json detail) {
    ComponentDelivery delivery;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        auto& c = it->second;
        if (!c.ready) {
            if (c.pending.size() >= kMaxPendingEvents) c.pending.pop_front();
            c.pending.push_back({std::move(name), std::move(detail)});
            return;
        }
        delivery = {c.page, c.id, std::move(name), std::move(detail)};
    }
    const std::string webtag = delivery.page.webtag;
    auto lane = lane_for(state, webtag);
    bool start;
    {
        std::lock_guard lock(lane->mutex);
        lane->queue.push_back(std::move(delivery));
        start = !lane->running;
        lane->running = true;
    }
    if (!start) return;
    auto self = state.shared_from_this();  // the worker keeps the registries alive
    const bool spawned = chrome::spawn_named_thread("orvane-nc-event-" + delivery_id(lane),
                                                    [self, lane] { drain(self, lane); });
    if (!spawned) {
        orvane::log::warn(kComponentsLog, "failed to spawn native-component event thread: {}",
                          std::strerror(errno));
        std::lock_guard lock(lane->mutex);
        lane->queue.clear();
        lane->running = false;
    }
}

}  // namespace orvane::windows::components
