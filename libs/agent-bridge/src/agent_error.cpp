#include "ostrel/agent/agent_error.h"

#include <fmt/format.h>

namespace ostrel::agent {

std::string_view error_code(AgentErrorKind kind) {
    switch (kind) {
        case AgentErrorKind::CliNotFound: return "E_AGENT_CLI_NOT_FOUND";
        case AgentErrorKind::NodeNotFound: return "E_AGENT_NODE_NOT_FOUND";
        case AgentErrorKind::CwdInvalid: return "E_AGENT_CWD_INVALID";
        case AgentErrorKind::SpawnFailed: return "E_AGENT_SPAWN_FAILED";
        case AgentErrorKind::TooManySessions: return "E_AGENT_TOO_MANY_SESSIONS";
        case AgentErrorKind::SessionNotFound: return "E_AGENT_SESSION_NOT_FOUND";
        case AgentErrorKind::SessionClosed: return "E_AGENT_SESSION_CLOSED";
        case AgentErrorKind::WriteFailed: return "E_AGENT_WRITE_FAILED";
        case AgentErrorKind::LineInvalid: return "E_AGENT_LINE_INVALID";
        case AgentErrorKind::ReadBusy: return "E_AGENT_READ_BUSY";
        case AgentErrorKind::ToolInvalid: return "E_AGENT_TOOL_INVALID";
        case AgentErrorKind::NotGranted: return "E_PERMISSION_DENIED";
    }
    return "E_ERROR";
}

std::string to_string(const AgentError& error) {
    switch (error.kind) {
        case AgentErrorKind::TooManySessions:
            return fmt::format("at most {} agent sessions may run at once", kMaxRunningSessions);
        case AgentErrorKind::SessionNotFound: return fmt::format("no agent session {}", error.payload);
        case AgentErrorKind::SessionClosed:
            if (error.payload.empty()) return "the ovapp that spawned this session was unloaded";
            return fmt::format("agent session {} has exited", error.payload);
        case AgentErrorKind::ReadBusy: return fmt::format("agent session {} already has a pending read", error.payload);
        case AgentErrorKind::NotGranted: return "ov.ostrel.agent is not granted to this ovapp";
        default: return error.payload;
    }
}

}  // namespace ostrel::agent
