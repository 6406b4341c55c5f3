#include "orvane/shell/runtime/shell_runtime_state.h"

#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

constinit base::OwnerRegistration<ShellRuntimeState> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::RuntimeState& own_state() {
    static auto* state = new detail::RuntimeState;
    return *state;
}

}  // namespace

ShellRuntimeState::ShellRuntimeState() : state_(std::make_unique<detail::RuntimeState>()) {
    registered_ = g_registered.add(*this);
}

ShellRuntimeState::~ShellRuntimeState() {
    if (registered_) g_registered.remove(*this);
}

detail::StateRef::StateRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace orvane::shell::runtime
