#include "slots.h"

namespace orvane::app_context {
namespace {

constinit base::OwnerRegistration<detail::ContextState> g_registered;

}  // namespace

AppContext::AppContext() : state_(g_registered) {}

AppContext::~AppContext() = default;

detail::ContextState::~ContextState() {
    app_config.reset();
    service_env.reset();
    host_feature_flags.reset();
    display_language_provider.reset();
}

detail::StateRef::StateRef() : base::StateRef<ContextState>(g_registered) {}

}  // namespace orvane::app_context
