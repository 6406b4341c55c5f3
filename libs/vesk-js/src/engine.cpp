#include "vesk/engine.h"

#include "engine_state.h"

namespace vesk {
namespace {

constinit orvane::base::OwnerRegistration<detail::EngineState> g_registered;

// Leaked: workers of a run without a host may read it until exit.
detail::EngineState& own_state() {
    static auto* state = new detail::EngineState;
    return *state;
}

}  // namespace

Engine::Engine() : state_(g_registered) {}

Engine::~Engine() = default;

detail::EngineRef::EngineRef() : orvane::base::StateRef<EngineState>(g_registered, own_state) {}

}  // namespace vesk
