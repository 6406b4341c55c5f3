#pragma once
// What the TV bridge asks of the host: where a mini-app's file lies.
#include <memory>

#include "ostrel/tv/bridge/install.h"

namespace ostrel::native {

// The calling mini-app's scope: its path resolution and resource-scope check,
// and the app root the file lies beneath.
std::shared_ptr<const tv::bridge::TvBridgeServices> make_tv_bridge_services();

}  // namespace ostrel::native
