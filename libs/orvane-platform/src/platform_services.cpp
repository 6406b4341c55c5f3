#include "orvane/platform/platform_services.h"

#include "banner_window.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constinit base::OwnerRegistration<detail::PlatformState> g_registered;

}  // namespace

PlatformServices::PlatformServices() : state_(g_registered) {}

// The notification loops use the state while they run: they are ended and
// waited for before it goes.
PlatformServices::~PlatformServices() { state_->toasts.stop_threads(); }

detail::PlatformState::PlatformState() : banners(window_banner_presenter(), window_banner_scheduler()) {}

detail::PlatformState::~PlatformState() = default;

detail::StateRef::StateRef() : base::StateRef<PlatformState>(g_registered) {}

detail::HeldStateRef::HeldStateRef() {
    lease_.emplace(g_registered);
    if (!*lease_) base::no_owner_registered(typeid(PlatformState));
    state_ = &**lease_;
}

}  // namespace orvane::platform
