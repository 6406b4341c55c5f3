#pragma once
// The `ov.ostrel.agent` script API: the capability gate, the namespace and
// the `AgentSession` class, and the translation of agent errors for scripts.
//
// Only mini-apps on the process-wide agent-granted list get the namespace,
// and every namespace member checks the grant again at each call. Members
// follow one convention: too few arguments throw a TypeError (E_INVALID_ARG,
// "{} arguments required, but {} found", data {expected, got}); argument type
// errors throw; the refusal and option errors reject the returned promise
// (the refusal first); agent errors reject with code E_ERROR (E_PERMISSION_
// DENIED for the refusal) and the message "<E_AGENT_...>: <text>"; results
// arrive as one JSON text parsed in the calling context.
//
// Members of this build: `detect(programs?, options?)`. The AgentSession class
// (instances come only from spawn) has its read-only properties; its methods
// and the other namespace members join with the session layer.
//
// Threads: everything taking a context runs on that context's worker; the
// grant list may be set from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "ostrel/agent/agent_error.h"

namespace ostrel::agent {

// The type name scripts see in receiver errors.
inline constexpr std::string_view kAgentSessionTypeName = "ostrel_agent_bridge::js::AgentSession";

// Sets the agent-granted app ids of the registered agent bridge once
// (agent_bridge.h); later calls change nothing. Gives whether this call set
// it. Until it is set, and while no bridge is registered, every caller is
// refused.
bool set_agent_granted_apps(std::vector<std::string> app_ids);
// Whether `app_id` is on the list (exact comparison); false while unset.
bool agent_granted(std::string_view app_id);

// The app id of the mini-app behind `context`; none when the context has no
// mini-app or its binding can no longer be resolved.
std::optional<std::string> calling_app_id(const vesk::Context& context);

// None when the context's mini-app is granted; else the refusal: Error,
// code E_PERMISSION_DENIED, "E_PERMISSION_DENIED: ov.ostrel.agent is not
// granted to this ovapp".
std::optional<vesk::Error> require_agent_grant(const vesk::Context& context);

// Error, code E_ERROR (E_PERMISSION_DENIED for NotGranted), message
// "<kind's code>: <text>", no data.
vesk::Error agent_error_to_api_error(const AgentError& error);

// Installs the agent API into a new logic context: for a refused context
// nothing (no `agent` on `ostrel_namespace`, no class) and no error;
// otherwise a new session owner id kept in the context's store, the
// namespace object as `ostrel_namespace.agent`, and the AgentSession class
// unless the context has it. Errors: the script runtime's.
vesk::Result<void> install_agent_api(const vesk::Context& context, const vesk::Value& ostrel_namespace);

// The session owner id of a context the agent API was installed in: drawn
// from the agent bridge's counter that starts at 1, one per installation.
std::optional<std::uint64_t> agent_owner_id(const vesk::Context& context);

// What an AgentSession instance answers about its session (set by spawn,
// never changed).
struct SessionDescription {
    std::string id;
    std::uint32_t pid = 0;
    std::optional<std::string> label;
    std::string program;
    std::string cwd;
    // The session's MCP server entry as compact JSON text; none without MCP.
    std::optional<std::string> mcp_json;
    std::uint64_t started_at_ms = 0;
};

// A new AgentSession instance of `context` for `description`. Error
// E_INVALID_ARG when the class is not registered there.
vesk::Result<vesk::Value> wrap_agent_session(const vesk::Context& context, SessionDescription description);

}  // namespace ostrel::agent
