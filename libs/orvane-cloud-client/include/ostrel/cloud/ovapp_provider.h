#pragma once
// The cloud client's update provider for the mini-app store: the device
// fingerprint of this installation for the host's orvane id, and update
// checks of mini-apps, plugins and the host against the cloud service
// (update_client.h).
//
// Stateless; any thread.
#include <memory>

#include "orvane/update/provider.h"

namespace ostrel::cloud {

std::shared_ptr<orvane::update::OvAppProvider> make_cloud_ovapp_provider();

}  // namespace ostrel::cloud
