#pragma once
// Phone calls: a Linux desktop has no dialler.
#include "orvane/base/platform_error.h"

namespace orvane::platform {

// NotSupported "makePhoneCall is not supported on Linux".
PlatformError make_phone_call_unsupported();

}  // namespace orvane::platform
