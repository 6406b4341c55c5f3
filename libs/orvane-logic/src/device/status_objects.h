#pragma once
// The result objects that status-bearing members start from: {status: "ok"}
// and {status: "canceled"}. They fail only when the runtime cannot make the
// object or set its property.
#include <cstdint>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::device {

// The business code with which a platform reports that the user dismissed
// its prompt or dialog.
inline constexpr std::uint32_t kDismissedBusinessCode = 2000;

vesk::Result<vesk::Value> make_status_ok_object(const vesk::Context& context);
vesk::Result<vesk::Value> make_status_canceled_object(const vesk::Context& context);

}  // namespace orvane::logic::device
