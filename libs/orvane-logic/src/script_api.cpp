/*
 * Ties ScriptApi objects and StateRef handles to the same LogicState registration, which is
 * constant-initialised and so ready before any dynamic initialiser runs.
 */
#include "orvane/logic/script_api.h"

#include "process_state.h"

namespace orvane::logic {
namespace {

constinit base::OwnerRegistration<detail::LogicState> g_registered;

}  // namespace

ScriptApi::ScriptApi() : state_(g_registered) {}

ScriptApi::~ScriptApi() = default;

detail::LogicState::~LogicState() = default;

detail::StateRef::StateRef() : base::StateRef<LogicState>(g_registered) {}

}  // namespace orvane::logic
