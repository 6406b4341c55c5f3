#include "orvane/service/host_services.h"

#include "process_state.h"

namespace orvane::service {
namespace {

constinit base::OwnerRegistration<detail::ServiceState> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::ServiceState& own_state() {
    static auto* state = new detail::ServiceState;
    return *state;
}

}  // namespace

HostServices::HostServices() : state_(g_registered) {}

HostServices::~HostServices() = default;

detail::ServiceState::~ServiceState() { routes.reset(); }

detail::StateRef::StateRef() : base::StateRef<ServiceState>(g_registered, own_state) {}

}  // namespace orvane::service
