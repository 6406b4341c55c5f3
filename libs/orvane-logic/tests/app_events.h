#pragma once
// Hands an app event to a context's app-scope listeners of its name, as the
// app event bus does when the host publishes one.
#include <optional>
#include <string_view>

#include <vesk/context.h>

#include "orvane/ovapp/appservice/event_bus.h"

namespace orvane::logic::testing {

inline void emit_app_event(const vesk::Context& context, std::string_view event, const vesk::Value& payload) {
    for (const auto& listener : ovapp::appservice::event_bus_registry(context).bus->listeners(std::nullopt))
        if (listener.event_name == event) {
            const vesk::Value args[] = {payload};
            (void)listener.callback.call(args);
        }
}

}  // namespace orvane::logic::testing
