#pragma once
// CloudClient: the cloud client's state for the process: the installed cloud
// runtime (cloud_runtime.h) and the request identity the auth store publishes
// for the tenant and user request headers (auth_store.h).
//
// The host builds one before the product, which installs the runtime at its
// start and stops the runtime's work at its end. The first one built
// registers itself; install_cloud_runtime, installed_cloud_runtime and the
// request identity functions forward to it, and answer as their headers say
// while none is registered (a second one, as in tests, is reached only
// through its members). Tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight.
#include <memory>
#include <mutex>

#include "orvane/base/owner_registration.h"
#include "ostrel/cloud/auth_store.h"

namespace ostrel::cloud {

class CloudRuntime;

class CloudClient {
public:
    CloudClient();
    // Unregisters, waiting for forwarded calls in flight; the runtime goes
    // with its last holder.
    ~CloudClient();
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    // Installs `runtime` unless one is installed; false when one was.
    bool install_runtime(std::shared_ptr<const CloudRuntime> runtime);
    // The installed runtime, or null.
    std::shared_ptr<const CloudRuntime> runtime() const;

    void publish_identity(RequestIdentity identity);
    RequestIdentity identity() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const CloudRuntime> runtime_;
    RequestIdentity identity_;
    orvane::base::OwnerRegistration<CloudClient>::Entry registered_;  // last: unregistered first
};

}  // namespace ostrel::cloud
