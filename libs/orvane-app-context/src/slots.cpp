#include "slots.h"

namespace orvane::app_context {
namespace {

constinit base::OwnerRegistration<AppContext> g_registered;

// Leaked: read from static initialisers and destructors and by detached
// threads of a run without a host.
detail::ContextState& own_state() {
    static auto* state = new detail::ContextState;
    return *state;
}

}  // namespace

AppContext::AppContext() : state_(std::make_unique<detail::ContextState>()) { registered_ = g_registered.add(*this); }

AppContext::~AppContext() {
    if (registered_) g_registered.remove(*this);
}

detail::ContextState::~ContextState() {
    app_config.reset();
    service_env.reset();
    host_feature_flags.reset();
    display_language_provider.reset();
}

detail::StateRef::StateRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace orvane::app_context
