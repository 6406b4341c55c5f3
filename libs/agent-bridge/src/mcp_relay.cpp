#include "ostrel/agent/mcp_relay.h"

#include <mutex>

#include "ostrel/pal/local_socket.h"

namespace ostrel::agent {

struct McpRelay::State {
    std::string pipe_name;
    std::string token;
    Sink sink;
    std::atomic<bool> stopped{false};
};

namespace {

std::mutex g_failure_mutex;
std::optional<std::string> g_failure;

}  // namespace

std::expected<std::filesystem::path, std::string> mcp_endpoint_path(std::string_view pipe_name) {
    auto path = ostrel::pal::local_socket_path(pipe_name, ostrel::pal::local_socket_dir());
    if (!path) return std::unexpected(path.error().message());
    return *path;
}

std::expected<McpRelay, std::string> McpRelay::start(std::string pipe_name, std::string token, Sink sink) {
    {
        std::lock_guard lock(g_failure_mutex);
        if (g_failure) return std::unexpected(*g_failure);
    }
    if (auto path = mcp_endpoint_path(pipe_name); !path) return std::unexpected(path.error());
    auto state = std::make_shared<State>();
    state->pipe_name = std::move(pipe_name);
    state->token = std::move(token);
    state->sink = std::move(sink);
    return McpRelay(std::move(state));
}

void McpRelay::stop() { state_->stopped.store(true); }
bool McpRelay::stopped() const { return state_->stopped.load(); }
const std::string& McpRelay::pipe_name() const { return state_->pipe_name; }
bool McpRelay::connected(std::string_view) const { return false; }

void fail_mcp_relay_start(std::optional<std::string> text) {
    std::lock_guard lock(g_failure_mutex);
    g_failure = std::move(text);
}

}  // namespace ostrel::agent
