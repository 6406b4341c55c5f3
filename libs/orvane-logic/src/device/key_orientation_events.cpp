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
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/instance_helpers.h"

namespace orvane::logic::device {
namespace {

// Kept in the logic context's store: when the context goes, and with it the
// session's listeners, the session's key counts go too.
struct KeySessionCounts {
    std::string app_id;
    std::uint64_t session = 0;
    ~KeySessionCounts() {
        if (app_id.empty()) return;
        set_keyboard_listener_count(app_id, session, KeyListenerKind::KeyDown, 0);
        set_keyboard_listener_count(app_id, session, KeyListenerKind::KeyUp, 0);
    }
};

vesk::Result<vesk::Value> on_key(const vesk::CallInfo& call, KeyListenerKind kind) {
    auto listener = convert_function(call.arg(0));
    if (!listener) return std::unexpected(conversion_error(listener.error()));
    const char* event = kind == KeyListenerKind::KeyUp ? "KeyUp" : "KeyDown";
    auto id = ovapp::appservice::event_bus_subscribe(call.context, event, *listener);
    if (!id) return std::unexpected(std::move(id.error()));
    auto app = ovapp::appservice::ovapp_from_js_context(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto& instance = **app;
    if (auto counts = call.context.store().get_or_emplace<KeySessionCounts>(); counts->app_id.empty()) {
        counts->app_id = instance.app_id();
        counts->session = instance.session_id();
    }
    set_keyboard_listener_count(instance.app_id(), instance.session_id(), kind,
                                keyboard_listener_count(instance.app_id(), instance.session_id(), kind) + 1);
    return new_key_listener_unsubscribe(call.context, kind, *id);
}

// The app's orientation, with the current page's own kind in place of the
// app's where the page's configuration names one.
std::pair<std::uint16_t, std::uint8_t> current_orientation(const ovapp::OvApp& app) {
    auto [rotation, kind] = ovapp::app_orientation(app);
    const auto path = ovapp::current_page_path(app);
    if (!path || path->empty()) return {rotation, kind};
    const auto page = ovapp::find_page_instance_by_path(app, *path);
    if (!page) return {rotation, kind};
    std::optional<ovapp::PageOrientation> own;
    {
        std::lock_guard lock(page->state_mutex);
        own = page->state.view_state.orientation;
    }
    if (own) kind = *own == ovapp::PageOrientation::Landscape ? 1 : *own == ovapp::PageOrientation::Auto ? 2 : 0;
    if (kind == 2) rotation = 0;
    return {rotation, kind};
}

vesk::Result<vesk::Value> on_orientation_change(const vesk::CallInfo& call) {
    auto listener = convert_function(call.arg(0));
    if (!listener) return std::unexpected(conversion_error(listener.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto [rotation, kind] = current_orientation(**app);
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
    register_ov_operation("onKeyDown", [](const vesk::CallInfo& call) { return on_key(call, KeyListenerKind::KeyDown); });
    register_ov_operation("onKeyUp", [](const vesk::CallInfo& call) { return on_key(call, KeyListenerKind::KeyUp); });
    register_ov_operation("onDeviceOrientationChange", on_orientation_change);
}

}  // namespace orvane::logic::device
