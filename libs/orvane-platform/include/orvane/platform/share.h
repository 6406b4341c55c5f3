#pragma once
// The system's sharing facility. A Linux desktop offers none to the host: a
// valid request is answered NotSupported "share is not supported on Linux yet".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

struct ShareRequest {
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> page_link;
    std::vector<std::string> files;
};

enum class ShareOutcome : std::uint8_t { Dismissed, Completed, Unknown };

std::expected<ShareOutcome, PlatformError> share_content(const ShareRequest& request);

}  // namespace orvane::platform
