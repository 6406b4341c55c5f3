#include "orvane/logic/script_api.h"

#include "process_state.h"

namespace orvane::logic {
namespace {

constinit base::OwnerRegistration<ScriptApi> g_registered;

// Leaked: detached workers of a run without a host may read it until exit.
detail::LogicState& own_state() {
    static auto* state = new detail::LogicState;
    return *state;
}

}  // namespace

ScriptApi::ScriptApi() : state_(std::make_unique<detail::LogicState>()) { registered_ = g_registered.add(*this); }

ScriptApi::~ScriptApi() {
    if (registered_) g_registered.remove(*this);
}

ScriptHostCallbacksRef::ScriptHostCallbacksRef()
    : lease_(g_registered), callbacks_(lease_ ? &lease_->state_->callbacks : &own_state().callbacks) {}

detail::LogicState::~LogicState() { text_catalogue.reset(); }

detail::StateRef::StateRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace orvane::logic
