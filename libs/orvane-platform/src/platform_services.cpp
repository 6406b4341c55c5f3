#include "orvane/platform/platform_services.h"

#include "banner_window.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constinit base::OwnerRegistration<detail::PlatformState> g_registered;

// Leaked: detached threads of a run without a host (a banner, a dialog, the
// network monitor) may read it until exit.
detail::PlatformState& own_state() {
    static auto* state = new detail::PlatformState;
    return *state;
}

}  // namespace

PlatformServices::PlatformServices() : state_(g_registered) {}

// The notification loops use the state while they run: they are ended and
// waited for before it goes.
PlatformServices::~PlatformServices() { state_->toasts.stop_threads(); }

detail::PlatformState::PlatformState() : banners(window_banner_presenter(), window_banner_scheduler()) {}

detail::PlatformState::~PlatformState() = default;

detail::StateRef::StateRef() : base::StateRef<PlatformState>(g_registered, own_state) {}

detail::HeldStateRef::HeldStateRef() {
    lease_.emplace(g_registered);
    if (*lease_) {
        state_ = &**lease_;
    } else {
        lease_.reset();
        state_ = &own_state();
    }
}

}  // namespace orvane::platform
