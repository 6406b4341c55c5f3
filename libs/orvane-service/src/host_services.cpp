#include "orvane/service/host_services.h"

#include "orvane/service/preference_methods.h"
#include "process_state.h"

namespace orvane::service {
namespace {

constinit base::OwnerRegistration<detail::ServiceState> g_registered;

}  // namespace

// The preference routes go into the mini-app owner's route table of the time
// (built before this one), so that each owner serves them, not only the
// process's first.
HostServices::HostServices() : state_(g_registered) { register_preference_host_methods(); }

HostServices::~HostServices() = default;

detail::StateRef::StateRef() : base::StateRef<ServiceState>(g_registered) {}

}  // namespace orvane::service
