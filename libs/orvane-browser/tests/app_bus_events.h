#pragma once
// The app bus events the running-app fixture's logic receiver got, as
// (event name, payload text); other messages are dropped.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/ovapp/appservice/service_message.h"

namespace orvane::browser::test {

template <class Receiver>
std::vector<std::pair<std::string, std::string>> take_bus_events(Receiver& receiver) {
    std::vector<std::pair<std::string, std::string>> events;
    while (auto next = receiver.try_receive())
        if (const auto* event = std::get_if<ovapp::appservice::AppBusEvent>(&next->body))
            events.emplace_back(event->event, event->payload_json);
    return events;
}

}  // namespace orvane::browser::test
