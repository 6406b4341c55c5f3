#include "device/device_members.h"

#include "device/clipboard_members.h"
#include "device/external_handoff.h"
#include "device/key_orientation_events.h"
#include "device/location_member.h"
#include "device/network_members.h"
#include "device/wifi_members.h"
#include "device/scan_code_member.h"
#include "device/share_member.h"
#include "device/tray_members.h"

#include <algorithm>
#include <memory>

#include "orvane/base/platform_error.h"
#include "orvane/platform/native_video.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::device {
namespace {

using Members = std::initializer_list<std::pair<const char*, vesk::Value>>;

vesk::Value record(const vesk::Context& context, Members members) {
    auto object = context.new_object();
    for (const auto& [name, value] : members) (void)object.set(name, value);
    return object;
}

// The member's work after the caller lookup, whose error goes to the script.
template <typename Work>
OvOperation for_live_app(Work work) {
    return [work](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto app = ovapp::appservice::ovapp_from_js_context(call.context);
        if (!app) return std::unexpected(std::move(app.error()));
        return work(call.context, *app);
    };
}

}  // namespace

vesk::Value device_info_record(const vesk::Context& context, const DeviceInfo& info) {
    return record(context, {{"brand", context.string(info.brand)},
                            {"model", context.string(info.model)},
                            {"marketName", context.string(info.market_name)},
                            {"osName", context.string(info.os_name)},
                            {"osVersion", context.string(info.os_version)}});
}

vesk::Value screen_info_record(const vesk::Context& context, const ScreenMetrics& screen) {
    const double scale = screen.dpi == 0 ? 1.0 : static_cast<double>(screen.dpi) / 96.0;
    const auto logical = [scale](std::int32_t pixels) { return static_cast<double>(std::max(pixels, 0)) / scale; };
    return record(context, {{"width", context.number(logical(screen.width))},
                            {"height", context.number(logical(screen.height))},
                            {"scale", context.number(scale)}});
}

vesk::Value system_setting_record(const vesk::Context& context, bool location, bool wifi) {
    return record(context, {{"bluetoothEnabled", context.boolean(false)},
                            {"locationEnabled", context.boolean(location)},
                            {"wifiEnabled", context.boolean(wifi)}});
}

void register_device_operations() {
    register_clipboard_operations();
    register_external_handoff_operations();
    register_tray_operations();
    register_key_orientation_operations();
    register_network_operations();
    register_wifi_operations();
    register_location_operation();
    register_share_operation();
    register_scan_code_operation();
    register_ov_operation("getDeviceInfo", for_live_app([](const vesk::Context& context, const auto&) {
                              return vesk::Result<vesk::Value>(device_info_record(context, cached_device_info()));
                          }));
    register_ov_operation("getScreenInfo", for_live_app([](const vesk::Context& context, const auto&) {
                              return vesk::Result<vesk::Value>(screen_info_record(context, current_screen_metrics()));
                          }));
    register_ov_operation("getSystemSetting", for_live_app([](const vesk::Context& context, const auto&) {
                              return vesk::Result<vesk::Value>(
                                  system_setting_record(context, location_available(), wireless_interface_present()));
                          }));
    // No vibration motor on a Linux desktop.
    const auto vibrate = for_live_app([](const vesk::Context&, const auto&) -> vesk::Result<vesk::Value> {
        return std::unexpected(platform_error_to_js_error(platform::unsupported_here("vibrate")));
    });
    register_ov_operation("vibrateShort", vibrate);
    register_ov_operation("vibrateLong", vibrate);
    register_ov_operation(
        "host.appearance.get",
        for_live_app([](const vesk::Context& context, const auto& instance) -> vesk::Result<vesk::Value> {
            const auto app = std::dynamic_pointer_cast<ovapp::OvApp>(instance);
            if (!app) return std::unexpected(js_error_internal("the logic context has no mini-app instance"));
            return context.string(ovapp::current_appearance_state(*app).dark ? "dark" : "light");
        }));
}

}  // namespace orvane::logic::device
