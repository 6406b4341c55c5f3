#pragma once
// The MCP relay of one agent session: a private local socket to which the
// agent's MCP server (the `agent-mcp` command) connects, proves itself with
// the session's token, names a channel and then passes lines. Lines from the
// agent reach the session through the sink; `send_line` writes the session's
// answers to the connection registered on a channel.
//
// Threads: any thread. The accept task and one task per connection run on
// the shared async runtime, all on the relay's strand; the sink is called
// from there and must not block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace ostrel::agent {

// "\\.\pipe\ostrel-agent-mcp-" then 16 lowercase hex characters (42 in all).
inline constexpr std::string_view kMcpPipePrefix = "\\\\.\\pipe\\ostrel-agent-mcp-";
inline constexpr std::string_view kMcpPipeVariable = "OSTREL_AGENT_MCP";
inline constexpr std::string_view kMcpTokenVariable = "OSTREL_AGENT_MCP_TOKEN";
inline constexpr std::string_view kMcpChannelVariable = "OSTREL_AGENT_MCP_CHANNEL";

inline constexpr std::size_t kMaxRelayConnections = 32;
inline constexpr std::size_t kMaxRelayLine = 16u << 20;
inline constexpr std::size_t kMaxRelayChannel = 64;

// Why the relay has no endpoint: its path breaks the socket path rules, or
// the system refused to listen there. The text is the system's.
struct McpRelayError {
    enum class Kind : std::uint8_t { Path, Listen };
    Kind kind = Kind::Listen;
    std::string text;
    friend bool operator==(const McpRelayError&, const McpRelayError&) = default;
};
inline const std::string& to_string(const McpRelayError& error) { return error.text; }

// Where the relay of `pipe_name` listens (<runtime folder>/ostrel-agent-mcp-<hex>);
// the `agent-mcp` command connects there. Error: Path.
std::expected<std::filesystem::path, McpRelayError> mcp_endpoint_path(std::string_view pipe_name);

// One item the relay reports: a relayed line, an over-long line, or a
// connection's arrival or departure on its channel.
struct McpRelayItem {
    std::string channel;
    std::string line;
    bool overflow = false;
    std::optional<bool> connected;
};

// Why a send did not reach the agent.
struct McpSendError {
    bool not_connected = false;  // no connection on the channel
    std::string text;            // the write's error text otherwise
};

class McpRelay {
public:
    using Sink = std::function<void(McpRelayItem)>;
    // Whether a connected peer may be served; given the connection's
    // descriptor before any byte is read.
    using PeerCheck = std::function<bool(int fd)>;
    // Arms one handshake deadline: `expired` once `limit` has passed; the
    // result disarms it. Any thread may call `expired`.
    using Deadline = std::function<std::function<void()>(std::chrono::steady_clock::duration limit,
                                                         std::function<void()> expired)>;

    // Listens at the endpoint of `pipe_name` (socket 0600 in the private
    // runtime folder) and starts the accept task. Errors: Path, Listen.
    static std::expected<McpRelay, McpRelayError> start(std::string pipe_name, std::string token, Sink sink);

    // Ends the accept task and every connection, removes the socket file and
    // empties the table; a write blocked under the table lock ends with an
    // error. A second call does nothing.
    void stop() const;
    bool stopped() const;
    const std::string& pipe_name() const;

    // Writes `line` and a line feed to the connection registered on
    // `channel`, holding the table lock across the write.
    asio::awaitable<std::expected<void, McpSendError>> send_line(std::string channel, std::string line) const;

    // Connections past the handshake that have not ended.
    std::size_t live_connections() const;

    struct State;  // the source's own

private:
    explicit McpRelay(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The peer check of relays started afterwards; by default the peer's user
// must be ours (SO_PEERCRED). None puts the default back.
void set_mcp_peer_check(McpRelay::PeerCheck check);

// The handshake deadlines of relays started afterwards; by default a steady
// timer. None puts the default back.
void set_mcp_deadline(McpRelay::Deadline deadline);

// The `agent-mcp` command: connects stdin and stdout to the relay named by
// OSTREL_AGENT_MCP, after the token and channel lines. Gives 2 when the
// variables are missing; otherwise ends the process itself (0 when one
// direction ended, 1 on an error, with "agent-mcp: {}" on stderr).
int run_agent_mcp();

}  // namespace ostrel::agent
