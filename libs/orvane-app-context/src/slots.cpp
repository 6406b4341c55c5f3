/*
 * Keeps the one registration through which AppContext provides its state and each StateRef in the
 * library finds it.
 */
#include "slots.h"

namespace orvane::app_context {
namespace {

constinit base::OwnerRegistration<detail::ContextState> g_registered;

}  // namespace

AppContext::AppContext() : state_(g_registered) {}

AppContext::~AppContext() = default;

detail::StateRef::StateRef() : base::StateRef<ContextState>(g_registered) {}

}  // namespace orvane::app_context
