#pragma once
// Helpers of the manager that its sources share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp {

// The cache clean-up's body: prunes every real directory directly inside
// <data>/orvane/usercache to `limit` bytes.
void run_cache_cleanup(const PlatformHandle& platform, std::uint64_t limit);

}  // namespace orvane::ovapp
