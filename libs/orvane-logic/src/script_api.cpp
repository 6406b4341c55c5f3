#include "orvane/logic/script_api.h"

#include "process_state.h"

namespace orvane::logic {
namespace {

constinit base::OwnerRegistration<detail::LogicState> g_registered;

// Leaked: detached workers of a run without a host may read it until exit.
detail::LogicState& own_state() {
    static auto* state = new detail::LogicState;
    return *state;
}

}  // namespace

ScriptApi::ScriptApi() : state_(g_registered) {}

ScriptApi::~ScriptApi() = default;

ScriptHostCallbacksRef::ScriptHostCallbacksRef() : state_(g_registered, own_state), callbacks_(&state_->callbacks) {}

detail::LogicState::~LogicState() { text_catalogue.reset(); }

detail::StateRef::StateRef() : base::StateRef<LogicState>(g_registered, own_state) {}

}  // namespace orvane::logic
