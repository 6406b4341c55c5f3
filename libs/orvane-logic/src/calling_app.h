#pragma once
// The full mini-app a script context belongs to, for members that act on
// their caller's own folders and state.
#include <expected>
#include <memory>

#include "orvane/logic/api_error.h"

namespace vesk {
class Context;
}
namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic {

// The context's app; its lookup error, or 1005 "OvApp has been dropped" when
// the context's app is not a full mini-app any more.
std::expected<std::shared_ptr<ovapp::OvApp>, ApiError> calling_app(const vesk::Context& context);

}  // namespace orvane::logic
