#pragma once
// The cloud client's update provider for the mini-app store: the device
// fingerprint of this installation for the host's orvane id. Update checks
// against the cloud service are not part of this build: every check answers
// that there is no newer package, as the store's built-in provider does.
//
// Stateless; any thread.
#include <memory>

#include "orvane/update/provider.h"

namespace ostrel::cloud {

std::shared_ptr<orvane::update::OvAppProvider> make_cloud_ovapp_provider();

}  // namespace ostrel::cloud
