#include "orvane/platform/share.h"

#include "orvane/platform/native_video.h"

namespace orvane::platform {

std::expected<ShareOutcome, PlatformError> share_content(const ShareRequest&) {
    return std::unexpected(unsupported_here("share"));
}

}  // namespace orvane::platform
