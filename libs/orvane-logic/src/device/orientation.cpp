#include "device/orientation.h"

#include "calling_app.h"

#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/orientation.h"

namespace orvane::logic::device {
namespace {

vesk::Result<vesk::Value> set_device_orientation(const vesk::CallInfo& call) {
    auto text = call.arg(0).to_string();
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text != "portrait" && *text != "landscape")
        return std::unexpected(
            js_error_invalid_arg(fmt::format("Invalid orientation value: {}! (expected portrait or landscape)", *text)));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const std::uint8_t mode = *text == "portrait" ? 0 : 1;
    {
        auto state = (*app)->lock_instance_state();
        state->orientation.kind = mode;
        state->orientation.rotation = 0;
    }
    if (auto applied = platform::update_orientation_ui((*app)->app_id()); !applied)
        return std::unexpected(platform_error_to_js_error(applied.error()));
    return call.context.undefined();
}

}  // namespace

void register_orientation_operations() {
    register_ov_operation("setDeviceOrientation", set_device_orientation);
}

}  // namespace orvane::logic::device
