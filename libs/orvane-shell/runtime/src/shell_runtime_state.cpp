#include "orvane/shell/runtime/shell_runtime_state.h"

#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

constinit base::OwnerRegistration<detail::RuntimeState> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::RuntimeState& own_state() {
    static auto* state = new detail::RuntimeState;
    return *state;
}

}  // namespace

ShellRuntimeState::ShellRuntimeState() : state_(g_registered) {}

ShellRuntimeState::~ShellRuntimeState() = default;

detail::StateRef::StateRef() : base::StateRef<RuntimeState>(g_registered, own_state) {}

}  // namespace orvane::shell::runtime
