#include "device/status_objects.h"

#include <string_view>

namespace orvane::logic::device {
namespace {

vesk::Result<vesk::Value> status_object(const vesk::Context& context, std::string_view status) {
    auto object = context.new_object();
    if (auto done = object.set("status", context.string(status)); !done) return std::unexpected(std::move(done.error()));
    return object;
}

}  // namespace

vesk::Result<vesk::Value> make_status_ok_object(const vesk::Context& context) { return status_object(context, "ok"); }

vesk::Result<vesk::Value> make_status_canceled_object(const vesk::Context& context) {
    return status_object(context, "canceled");
}

}  // namespace orvane::logic::device
