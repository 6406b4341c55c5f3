#pragma once
// The process-wide slots of the common layer, declared here so that the
// library's test support can put them back between tests. Product code reaches
// each only through the functions of its own file.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp::detail {

// app_source.cpp: created by the first setter, guarded by app_source_mutex().
using AppSourceOverrideMap = std::map<std::string, AppSourceOverride, std::less<>>;
std::mutex& app_source_mutex();
std::unique_ptr<AppSourceOverrideMap>& app_source_override_map();

// platform_handle.cpp: both outlive static destruction, since worker threads
// may still ask for the platform while the process exits.
std::mutex& platform_handle_mutex();
std::shared_ptr<const PlatformHandle>& platform_handle_slot();

}  // namespace orvane::ovapp::detail
