#include "device/tray_members.h"

#include "device/script_args.h"

#include <mutex>

#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"

namespace orvane::logic::device {
namespace {

vesk::Result<vesk::Value> set_title(const vesk::CallInfo& call) {
    const auto title = call.arg(0);
    if (!title.is_undefined() && !title.is_null())
        if (auto text = convert_text(title); !text) return std::unexpected(conversion_error(text.error()));
    return call.context.undefined();
}

vesk::Result<vesk::Value> set_icon(const vesk::CallInfo& call) {
    if (auto text = convert_text(call.arg(0)); !text) return std::unexpected(conversion_error(text.error()));
    return call.context.undefined();
}

}  // namespace

void register_tray_operations() {
    register_ov_operation("tray.setTitle", set_title);
    register_ov_operation("tray.setIcon", set_icon);
    // The window host owns the tray icon: after the route check these change nothing.
    for (const auto* name : {"tray.show", "tray.hide"})
        register_ov_operation(name, [](const vesk::CallInfo& call) { return vesk::Result<vesk::Value>(call.context.undefined()); });
}

}  // namespace orvane::logic::device
