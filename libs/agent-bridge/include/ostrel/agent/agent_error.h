#pragma once
// AgentError: the error of every agent bridge operation, in twelve kinds,
// each with the code scripts see and the text it displays.
//
// Scripts get it through agent_error_to_api_error (script_api.h): code
// "E_ERROR" ("E_PERMISSION_DENIED" for NotGranted), message "<code>: <text>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

// How many agent sessions may run at once (the text of TooManySessions).
inline constexpr int kMaxRunningSessions = 8;

enum class AgentErrorKind : std::uint8_t {
    CliNotFound,      // message
    NodeNotFound,     // message
    CwdInvalid,       // message
    SpawnFailed,      // message
    TooManySessions,  // no payload
    SessionNotFound,  // session id
    SessionClosed,    // session id, or none (the spawning ovapp was unloaded)
    WriteFailed,      // message
    LineInvalid,      // message
    ReadBusy,         // session id
    ToolInvalid,      // message
    NotGranted,       // no payload
};

struct AgentError {
    AgentErrorKind kind = AgentErrorKind::CliNotFound;
    // The message, or the session id for the kinds that carry one; empty for
    // the kinds without payload and for SessionClosed without an id.
    std::string payload;

    static AgentError with_message(AgentErrorKind kind, std::string message) { return {kind, std::move(message)}; }
    static AgentError session(AgentErrorKind kind, std::string session_id) { return {kind, std::move(session_id)}; }

    friend bool operator==(const AgentError&, const AgentError&) = default;
};

// "E_AGENT_CLI_NOT_FOUND", ..., "E_PERMISSION_DENIED" for NotGranted.
std::string_view error_code(AgentErrorKind kind);

// What the error displays: the message, or the kind's fixed text filled with
// the session id ("no agent session {id}", "agent session {id} has exited",
// ...).
std::string to_string(const AgentError& error);

}  // namespace ostrel::agent
