#pragma once
// ov.onKeyDown, ov.onKeyUp and ov.onDeviceOrientationChange: each subscribes
// its listener to the app's event bus ("KeyDown", "KeyUp",
// "DeviceOrientationChange") and returns the function that unsubscribes it
// once. The key members keep the process's key-listener counts of the app's
// session up to date, and drop them when the logic context ends; the
// orientation member first calls the new listener with {value: "portrait" |
// "landscape"} (the current page's configured orientation before the app's)
// and refuses an orientation of auto with 1002 "Current orientation
// unavailable".
//
// Threads: the worker of the calling context.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::logic::device {

// The value reported to orientation listeners for an app orientation (kind
// 0 portrait, 1 landscape, 2 auto, 3 not set; rotation 0 or 180): reverse
// orientations report their base; auto has none.
std::optional<std::string_view> orientation_event_value(std::uint8_t kind, std::uint16_t rotation);

// Registers the three members; once.
void register_key_orientation_operations();

}  // namespace orvane::logic::device
