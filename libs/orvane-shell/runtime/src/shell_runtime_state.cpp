/*
 * Keeps the one registration through which ShellRuntimeState and detail::StateRef reach the same
 * RuntimeState; constinit makes it ready before dynamic initialisation runs.
 */
#include "orvane/shell/runtime/shell_runtime_state.h"

#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

constinit base::OwnerRegistration<detail::RuntimeState> g_registered;

}  // namespace

ShellRuntimeState::ShellRuntimeState() : state_(g_registered) {}

ShellRuntimeState::~ShellRuntimeState() = default;

detail::StateRef::StateRef() : base::StateRef<RuntimeState>(g_registered) {}

}  // namespace orvane::shell::runtime
