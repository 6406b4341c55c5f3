#pragma once
// The device members at the root of `ov` (getDeviceInfo, getScreenInfo,
// getSystemSetting, vibrateShort, vibrateLong) and `ov.host.appearance.get`.
// Each first finds the calling mini-app and throws that lookup's error.
//
// Threads: the worker thread of the calling context; getSystemSetting blocks
// on the location service's bus for at most its query time.
#include <vesk/context.h>
#include <vesk/value.h>

#include "device/device_sources.h"
#include "orvane/logic/screen_source.h"

namespace orvane::logic::device {

// {brand, model, marketName, osName, osVersion}.
vesk::Value device_info_record(const vesk::Context& context, const DeviceInfo& info);
// {width, height, scale}: scale dpi / 96 (1 for DPI 0), sizes in logical
// pixels with fractions kept; a size below 1 counts as 0.
vesk::Value screen_info_record(const vesk::Context& context, const ScreenMetrics& screen);
// {bluetoothEnabled: false, locationEnabled, wifiEnabled}.
vesk::Value system_setting_record(const vesk::Context& context, bool location, bool wifi);

void register_device_operations();

}  // namespace orvane::logic::device
