#include "orvane/logic/monitor_orientation.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::logic {

std::string_view monitor_orientation_value(const MonitorTurn& turn) {
    const bool sideways = turn.degrees == 90 || turn.degrees == 270;
    const auto wide = sideways ? turn.height : turn.width;
    const auto tall = sideways ? turn.width : turn.height;
    return wide >= tall ? "landscape" : "portrait";
}

void publish_device_orientation(std::string_view value) {
    for (const auto& app : ovapp::running_instances()) {
        nlohmann::ordered_json payload;
        payload["value"] = value;
        (void)ovapp::publish_app_event(app, "DeviceOrientationChange", std::move(payload));
    }
}

MonitorOrientationPublisher::MonitorOrientationPublisher(Publish publish) : publish_(std::move(publish)) {}

bool MonitorOrientationPublisher::report(const MonitorTurn& turn) {
    const auto value = monitor_orientation_value(turn);
    const bool changed = last_ && *last_ != value;
    last_ = value;
    if (changed && publish_) publish_(value);
    return changed;
}

}  // namespace orvane::logic
