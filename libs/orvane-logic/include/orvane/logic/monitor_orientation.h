#pragma once
// The desktop's orientation as mini-app logic hears of it: the window host
// watches how the monitor under its window is turned and hands each reading
// to a MonitorOrientationPublisher; a reading whose value differs from the
// one before reaches the logic of every running app as the app event
// "DeviceOrientationChange" with {value}. What a new listener is told at once
// is the app's own orientation (ov.onDeviceOrientationChange); these events
// say that the monitor turned.
//
// Threads: a publisher takes its readings from one thread at a time (the
// watch's); publishing to the apps is safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace orvane::logic {

// A monitor's rotation in degrees (0, 90, 180 or 270) and the size of its mode
// before the rotation.
struct MonitorTurn {
    std::uint16_t degrees = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// "landscape" when the monitor as turned is at least as wide as it is tall,
// else "portrait": a landscape panel turned by 90 or 270 degrees is portrait,
// by 180 still landscape.
std::string_view monitor_orientation_value(const MonitorTurn& turn);

// Publishes {"value": value} as "DeviceOrientationChange" to every running app.
void publish_device_orientation(std::string_view value);

class MonitorOrientationPublisher {
public:
    using Publish = std::function<void(std::string_view value)>;
    explicit MonitorOrientationPublisher(Publish publish = &publish_device_orientation);

    // The first reading is only kept: it is how the desktop was, not a
    // change. Each later one is published when its value differs from the
    // last kept. True when it was published.
    bool report(const MonitorTurn& turn);

private:
    Publish publish_;
    std::optional<std::string_view> last_;
};

}  // namespace orvane::logic
