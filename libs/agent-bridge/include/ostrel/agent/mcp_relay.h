#pragma once
// The MCP relay of one agent session, in its least form: the endpoint is
// recorded but not served yet, so no relay connection ever announces a
// channel. Starting it can be made to fail (its callers' failure path), and
// stopping it is idempotent.
//
// Threads: any thread.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

// "\\.\pipe\ostrel-agent-mcp-" then 16 lowercase hex characters (42 in all).
inline constexpr std::string_view kMcpPipePrefix = "\\\\.\\pipe\\ostrel-agent-mcp-";
inline constexpr std::string_view kMcpPipeVariable = "OSTREL_AGENT_MCP";
inline constexpr std::string_view kMcpTokenVariable = "OSTREL_AGENT_MCP_TOKEN";

// Where the relay of `pipe_name` listens (<runtime folder>/ostrel-agent-mcp-<hex>);
// the `agent-mcp` command connects there. Error: the path rules' text.
std::expected<std::filesystem::path, std::string> mcp_endpoint_path(std::string_view pipe_name);

// One item the relay reports: a relayed line, an over-long line, or a
// connection's arrival or departure on its channel.
struct McpRelayItem {
    std::string channel;
    std::string line;
    bool overflow = false;
    std::optional<bool> connected;
};

class McpRelay {
public:
    using Sink = std::function<void(McpRelayItem)>;

    // Opens the endpoint of `pipe_name` for `token`. Error: the system's text.
    static std::expected<McpRelay, std::string> start(std::string pipe_name, std::string token, Sink sink);

    // Closes the endpoint and every connection; a second call does nothing.
    void stop();
    bool stopped() const;
    const std::string& pipe_name() const;

    // The connection that announced `channel`; none in this form.
    bool connected(std::string_view channel) const;

private:
    struct State;
    explicit McpRelay(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// For tests of the failure path: the next starts fail with `text` while set.
void fail_mcp_relay_start(std::optional<std::string> text);

}  // namespace ostrel::agent
