#pragma once
// The lease on the registered CloudClient that the free functions forward
// through (orvane/base/owner_registration.h); held for one short step.
#include "orvane/base/owner_registration.h"
#include "ostrel/cloud/cloud_client.h"

namespace ostrel::cloud {

orvane::base::OwnerRegistration<CloudClient>::Lease registered_cloud_client();

}  // namespace ostrel::cloud
