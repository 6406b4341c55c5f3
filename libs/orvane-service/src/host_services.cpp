#include "orvane/service/host_services.h"

#include "process_state.h"

namespace orvane::service {
namespace {

constinit base::OwnerRegistration<detail::ServiceState> g_registered;

}  // namespace

HostServices::HostServices() : state_(g_registered) {}

HostServices::~HostServices() = default;

detail::ServiceState::~ServiceState() { routes.reset(); }

detail::StateRef::StateRef() : base::StateRef<ServiceState>(g_registered) {}

}  // namespace orvane::service
