/*
 * Holds the process-wide registration through which Engine provides its state and every EngineRef
 * reaches it.
 */
#include "vesk/engine.h"

#include "engine_state.h"

namespace vesk {
namespace {

constinit orvane::base::OwnerRegistration<detail::EngineState> g_registered;

}  // namespace

Engine::Engine() : state_(g_registered) {}

Engine::~Engine() = default;

detail::EngineRef::EngineRef() : orvane::base::StateRef<EngineState>(g_registered) {}

}  // namespace vesk
