#include "vesk/engine.h"

#include "engine_state.h"

namespace vesk {
namespace {

constinit orvane::base::OwnerRegistration<Engine> g_registered;

// Leaked: workers of a run without a host may read it until exit.
detail::EngineState& own_state() {
    static auto* state = new detail::EngineState;
    return *state;
}

}  // namespace

Engine::Engine() : state_(std::make_unique<detail::EngineState>()) { registered_ = g_registered.add(*this); }

Engine::~Engine() {
    if (registered_) g_registered.remove(*this);
}

detail::EngineRef::EngineRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace vesk
