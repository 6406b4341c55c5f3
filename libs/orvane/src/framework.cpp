#include "orvane/host/framework.h"

#include "process_state.h"

namespace orvane::host {
namespace {

constinit base::OwnerRegistration<detail::FrameworkState> g_registered;

// Leaked: detached threads of a run without a host (grant requests of page
// loads, the dev bundle hook, the visibility worker) may read it until exit.
detail::FrameworkState& own_state() {
    static auto* state = new detail::FrameworkState;
    return *state;
}

}  // namespace

Framework::Framework() : state_(g_registered) {}

Framework::~Framework() = default;

detail::FrameworkState::~FrameworkState() {
    surface_listener_notifier.reset();
    default_window_size.reset();
}

detail::StateRef::StateRef() : base::StateRef<FrameworkState>(g_registered, own_state) {}

}  // namespace orvane::host
