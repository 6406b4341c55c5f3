#pragma once
// WindowsAppConfig: the host's start configuration, built once before the
// bootstrap and shared read-only by the bootstrap and the mini-app manager.
// The platform layer builds it (orvane/platform/app_paths.h), so it is defined
// there; the host speaks of it under its own namespace.
#include "orvane/platform/windows_app_config.h"

namespace orvane::host {

using WindowsAppConfig = platform::WindowsAppConfig;

}  // namespace orvane::host
