#pragma once
// ov.setDeviceOrientation(value): stores the app's orientation preference
// ("portrait" mode 0, "landscape" mode 1, rotation 0) under its state lock,
// then asks the platform to apply it. Anything but those two exact words is
// refused first with 1002 "Invalid orientation value: {}! (expected portrait
// or landscape)". A platform refusal is thrown as its ApiError (on Linux 6000
// "update_orientation_ui not implemented for this platform"); the stored
// preference stays.
//
// Threads: the worker of the calling context.

namespace orvane::logic::device {

// Registers "setDeviceOrientation"; once.
void register_orientation_operations();

}  // namespace orvane::logic::device
