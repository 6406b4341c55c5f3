#include "ostrel/cloud/cloud_client.h"

#include <utility>

#include "client/registered_client.h"

namespace ostrel::cloud {
namespace {

constinit orvane::base::OwnerRegistration<CloudClient> g_registration;

}  // namespace

orvane::base::OwnerRegistration<CloudClient>::Lease registered_cloud_client() { return g_registration.lease(); }

CloudClient::CloudClient() : registered_(g_registration, *this) {}

CloudClient::~CloudClient() = default;

bool CloudClient::install_runtime(std::shared_ptr<const CloudRuntime> runtime) {
    std::lock_guard lock(mutex_);
    if (runtime_) return false;
    runtime_ = std::move(runtime);
    return true;
}

std::shared_ptr<const CloudRuntime> CloudClient::runtime() const {
    std::lock_guard lock(mutex_);
    return runtime_;
}

void CloudClient::publish_identity(RequestIdentity identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

RequestIdentity CloudClient::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

}  // namespace ostrel::cloud
