#pragma once
// The desktop's orientation for mini-app logic: while the host runs on a
// display, how the monitor under the current host window is turned is
// watched (RandR), and each change between portrait and landscape reaches
// every running app's logic as "DeviceOrientationChange" {value}
// (orvane/logic/monitor_orientation.h).
#include <memory>

#include <ostrel/winsys/x11/monitor_rotation.h>

namespace orvane::windows {

// The watch, ended with it; none without a display or where the display
// cannot say how its monitors are turned (logged).
std::unique_ptr<ostrel::winsys::x11::MonitorRotationWatch> start_monitor_orientation_events();

}  // namespace orvane::windows
