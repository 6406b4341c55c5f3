#pragma once
// Applying a mini-app's orientation preference to its UI. Desktop windows have
// no device orientation to follow, so on Linux the update is refused with
// NotSupported "update_orientation_ui not implemented for this platform"; the
// caller keeps the preference it stored.
//
// Threads: any.
#include <expected>
#include <string_view>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

std::expected<void, PlatformError> update_orientation_ui(std::string_view app_id);

}  // namespace orvane::platform
