#include "orvane/service/host_services.h"

#include "process_state.h"

namespace orvane::service {
namespace {

constinit base::OwnerRegistration<HostServices> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::ServiceState& own_state() {
    static auto* state = new detail::ServiceState;
    return *state;
}

}  // namespace

HostServices::HostServices() : state_(std::make_unique<detail::ServiceState>()) { registered_ = g_registered.add(*this); }

HostServices::~HostServices() {
    if (registered_) g_registered.remove(*this);
}

detail::ServiceState::~ServiceState() { routes.reset(); }

detail::StateRef::StateRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace orvane::service
