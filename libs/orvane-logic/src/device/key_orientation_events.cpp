#include "device/key_orientation_events.h"

#include "app/listener_unsubscribe.h"
#include "calling_app.h"
#include "device/script_args.h"

#include <mutex>
#include <string>

#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/instance_helpers.h"

namespace orvane::logic::device {
namespace {

vesk::Result<vesk::Value> on_key(const vesk::CallInfo& call, KeyListenerKind kind) {
    auto listener = convert_function(call.arg(0));
    if (!listener) return std::unexpected(conversion_error(listener.error()));
    const char* event = kind == KeyListenerKind::KeyUp ? "KeyUp" : "KeyDown";
    auto id = ovapp::appservice::event_bus_subscribe(call.context, event, *listener);
    if (!id) return std::unexpected(std::move(id.error()));
    auto app = ovapp::appservice::ovapp_from_js_context(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto& instance = **app;
    set_keyboard_listener_count(instance.app_id(), instance.session_id(), kind,
                                keyboard_listener_count(instance.app_id(), instance.session_id(), kind) + 1);
    return new_key_listener_unsubscribe(call.context, kind, *id);
}

vesk::Result<vesk::Value> on_orientation_change(const vesk::CallInfo& call) {
    auto listener = convert_function(call.arg(0));
    if (!listener) return std::unexpected(conversion_error(listener.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    // Pages carry no orientation of their own here: the app's is the current one.
    const auto [rotation, kind] = ovapp::app_orientation(**app);
    const auto value = orientation_event_value(kind, rotation);
    if (!value) return std::unexpected(js_error_invalid_arg("Current orientation unavailable"));
    auto id = ovapp::appservice::event_bus_subscribe(call.context, "DeviceOrientationChange", *listener);
    if (!id) return std::unexpected(std::move(id.error()));
    auto event = call.context.new_object();
    (void)event.set("value", call.context.string(*value));
    // What the listener returns or throws is its own affair.
    const vesk::Value args[] = {event};
    (void)listener->call(args);
    return new_event_listener_unsubscribe(call.context, "DeviceOrientationChange", *id);
}

}  // namespace

std::optional<std::string_view> orientation_event_value(std::uint8_t kind, std::uint16_t rotation) {
    (void)rotation;  // reverse-portrait and reverse-landscape report their base
    switch (kind) {
        case 1: return "landscape";
        case 2: return std::nullopt;
        default: return "portrait";
    }
}

void register_key_orientation_operations() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_ov_operation("onKeyDown", [](const vesk::CallInfo& call) { return on_key(call, KeyListenerKind::KeyDown); });
        register_ov_operation("onKeyUp", [](const vesk::CallInfo& call) { return on_key(call, KeyListenerKind::KeyUp); });
        register_ov_operation("onDeviceOrientationChange", on_orientation_change);
    });
}

}  // namespace orvane::logic::device
