#pragma once
// The script side of agent sessions: the AgentSession methods and the
// namespace members spawn, limits, resolveDirectory and defaultWorkspace.
#include <functional>
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace ostrel::agent {

// The session id of a call's receiver, or the receiver error.
using SessionIdOf = std::function<vesk::Result<std::string>(const vesk::CallInfo&)>;

// send, sendMcp, read, kill, dispose, in this order.
std::vector<vesk::HostMethod> agent_session_methods(SessionIdOf id_of);

// Puts spawn, resolveDirectory and defaultWorkspace on `agent`, in this order.
vesk::Result<void> install_session_members(const vesk::Context& context, const vesk::Value& agent);
// Puts limits on `agent`.
vesk::Result<void> install_limits_member(const vesk::Context& context, const vesk::Value& agent);

// Rejects `promise` with `error`; nothing when the promise's context is gone.
void reject_in_context(const vesk::PromiseCapability& promise, const vesk::Error& error);

}  // namespace ostrel::agent
