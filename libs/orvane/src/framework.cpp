#include "orvane/host/framework.h"

#include "process_state.h"

namespace orvane::host {
namespace {

constinit base::OwnerRegistration<detail::FrameworkState> g_registered;

}  // namespace

Framework::Framework() : state_(g_registered) {}

Framework::~Framework() = default;

detail::StateRef::StateRef() : base::StateRef<FrameworkState>(g_registered) {}

}  // namespace orvane::host
