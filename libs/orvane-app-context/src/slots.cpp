#include "slots.h"

namespace orvane::app_context {
namespace {

constinit base::OwnerRegistration<detail::ContextState> g_registered;

// Leaked: read from static initialisers and destructors and by detached
// threads of a run without a host.
detail::ContextState& own_state() {
    static auto* state = new detail::ContextState;
    return *state;
}

}  // namespace

AppContext::AppContext() : state_(g_registered) {}

AppContext::~AppContext() = default;

detail::ContextState::~ContextState() {
    app_config.reset();
    service_env.reset();
    host_feature_flags.reset();
    display_language_provider.reset();
}

detail::StateRef::StateRef() : base::StateRef<ContextState>(g_registered, own_state) {}

}  // namespace orvane::app_context
