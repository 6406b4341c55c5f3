/*
 * Builds the phone call error as a bare PlatformError, not wrapped in std::unexpected.
 */
#include "orvane/platform/phone_call.h"

namespace orvane::platform {

PlatformError make_phone_call_unsupported() {
    return PlatformError::not_supported("makePhoneCall is not supported on Linux");
}

}  // namespace orvane::platform
