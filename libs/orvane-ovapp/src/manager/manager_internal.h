#pragma once
// Pieces of the manager that its sources share.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "orvane/ovapp/error.h"
#include "orvane/ovapp/platform_handle.h"

namespace orvane::ovapp {

class OvApps;

// Installs `manager` in the singleton slot unless it is filled; whether it did.
bool install_ovapps_manager(std::shared_ptr<OvApps> manager);

// The cache clean-up's body: prunes every real directory directly inside
// <data>/orvane/usercache to `limit` bytes.
void run_cache_cleanup(const PlatformHandle& platform, std::uint64_t limit);

}  // namespace orvane::ovapp
