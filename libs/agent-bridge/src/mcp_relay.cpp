#include "ostrel/agent/mcp_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/pal/local_socket.h"

namespace ostrel::agent {
namespace {

using Local = asio::local::stream_protocol;
using Strand = asio::strand<asio::any_io_executor>;

constexpr std::string_view kMcpTarget = "ostrel_agent_bridge::mcp";
constexpr std::size_t kTokenLineMax = 256;
constexpr std::size_t kChannelLineMax = kMaxRelayChannel + 2;
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kDiscardChunk = 65536;
constexpr std::chrono::seconds kHandshakeTime{5};
constexpr std::chrono::milliseconds kAcceptBackoff{100};

std::mutex g_check_mutex;
McpRelay::PeerCheck g_peer_check;
McpRelay::Deadline g_deadline;

McpRelay::PeerCheck peer_check() {
    std::lock_guard lock(g_check_mutex);
    if (g_peer_check) return g_peer_check;
    return &pal::peer_is_same_user;
}

McpRelay::Deadline handshake_deadline() {
    std::lock_guard lock(g_check_mutex);
    return g_deadline;
}

// One connected agent: its socket and the bytes read past the last line.
struct Connection {
    explicit Connection(Local::socket s) : socket(std::move(s)) {}
    Local::socket socket;
    std::string pending;
    std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
    bool ended = false;
    std::vector<char> chunk = std::vector<char>(kReadChunk);
};

// Up to and including the next line feed, at most `max` bytes; what is left
// at the end of the stream (possibly nothing); none on a read error.
asio::awaitable<std::optional<std::string>> read_line(Connection& c, std::size_t max) {
    for (;;) {
        const std::size_t limit = std::min(c.pending.size(), max);
        if (const auto at = c.pending.find('\n', std::min(c.scanned, limit)); at != std::string::npos && at < max) {
            std::string line = c.pending.substr(0, at + 1);
            c.pending.erase(0, at + 1);
            c.scanned = 0;
            co_return line;
        }
        if (c.pending.size() >= max || c.ended) {
            const std::size_t take = std::min(c.pending.size(), max);
            std::string line = c.pending.substr(0, take);
            c.pending.erase(0, take);
            c.scanned = 0;
            co_return line;
        }
        c.scanned = c.pending.size();
        std::error_code ec;
        const std::size_t n =
            co_await c.socket.async_read_some(asio::buffer(c.chunk), asio::redirect_error(asio::use_awaitable, ec));
        c.pending.append(c.chunk.data(), n);
        if (ec == asio::error::eof)
            c.ended = true;
        else if (ec)
            co_return std::nullopt;
    }
}

// read_line within `limit`; the read is cancelled when the time is up.
// `deadline` empty: a steady timer.
asio::awaitable<std::optional<std::string>> read_line_within(Connection& c, std::size_t max,
                                                             std::chrono::steady_clock::duration limit,
                                                             const McpRelay::Deadline& deadline) {
    // Read and cleared on the connection's strand only, so a late expiry
    // never touches a socket that is gone.
    auto waiting = std::make_shared<bool>(true);
    std::function<void()> disarm;
    if (deadline) {
        disarm = deadline(limit, [executor = c.socket.get_executor(), &socket = c.socket, waiting] {
            asio::post(executor, [&socket, waiting] {
                if (*waiting) socket.cancel();
            });
        });
    } else {
        auto timer = std::make_shared<asio::steady_timer>(c.socket.get_executor(), limit);
        timer->async_wait([&socket = c.socket, waiting](std::error_code ec) {
            if (!ec && *waiting) socket.cancel();
        });
        disarm = [timer] { timer->cancel(); };
    }
    auto line = co_await read_line(c, max);
    *waiting = false;
    if (disarm) disarm();
    co_return line;
}

// A line without its line feed and one carriage return before it.
std::string_view strip_line(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Compares every byte whatever the first difference.
bool token_matches(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]);
    return diff == 0;
}

bool channel_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

std::optional<std::string> valid_channel(const std::optional<std::string>& line) {
    if (!line || !line->ends_with('\n')) return std::nullopt;
    const std::string_view name = strip_line(*line);
    if (name.size() > kMaxRelayChannel || !std::ranges::all_of(name, channel_byte)) return std::nullopt;
    return std::string(name);
}

}  // namespace

struct McpRelay::State {
    State(Strand s, Local::acceptor a) : strand(std::move(s)), acceptor(std::move(a)) {}

    std::string pipe_name;
    std::string token;
    Sink sink;
    PeerCheck check;
    Deadline deadline;
    pal::LocalListener endpoint;  // the acceptor listens on a duplicate of its descriptor

    // Everything below is touched on the strand only, the table under its lock.
    Strand strand;
    Local::acceptor acceptor;
    struct Entry {
        std::shared_ptr<Connection> connection;
        std::uint64_t id = 0;
    };
    orvane::ovapp::bridge::AsyncMutex table_lock;
    std::map<std::string, Entry> table;
    std::set<std::shared_ptr<Connection>> open;

    std::atomic<std::size_t> live{0};
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<bool> stopped{false};
};

namespace {

using State = McpRelay::State;

void close_connection(State& state, const std::shared_ptr<Connection>& connection) {
    std::error_code ec;
    connection->socket.close(ec);
    state.open.erase(connection);
}

asio::awaitable<void> serve_connection(std::weak_ptr<State> weak, std::shared_ptr<Connection> connection) {
    auto state = weak.lock();
    if (!state || state->stopped) co_return;
    const auto token_line = co_await read_line_within(*connection, kTokenLineMax, kHandshakeTime, state->deadline);
    if (!token_line || !token_matches(strip_line(*token_line), state->token)) {
        orvane::log::warn(kMcpTarget, "agent-cli: MCP relay connection with a bad token dropped");
        co_return close_connection(*state, connection);
    }
    const auto channel =
        valid_channel(co_await read_line_within(*connection, kChannelLineMax, kHandshakeTime, state->deadline));
    if (!channel) {
        orvane::log::warn(kMcpTarget, "agent-cli: MCP relay connection without a valid channel dropped");
        co_return close_connection(*state, connection);
    }
    if (state->live.fetch_add(1) >= kMaxRelayConnections) {
        state->live.fetch_sub(1);
        orvane::log::warn(kMcpTarget, fmt::format("agent-cli: MCP relay connection over the limit of {} dropped",
                                                  kMaxRelayConnections));
        co_return close_connection(*state, connection);
    }
    const std::uint64_t id = state->next_id.fetch_add(1);
    {
        auto guard = co_await state->table_lock.lock();
        if (!guard || state->stopped) co_return;
        state->table.insert_or_assign(*channel, State::Entry{connection, id});
    }
    const McpRelay::Sink sink = state->sink;
    state.reset();
    sink(McpRelayItem{*channel, {}, false, true});

    for (;;) {
        auto line = co_await read_line(*connection, kMaxRelayLine + 1);
        if (!line || line->empty()) break;
        if (!line->ends_with('\n') && line->size() == kMaxRelayLine + 1) {
            // Too long: thrown away up to its end without being kept.
            line.reset();
            bool found_end = false;
            while (!found_end) {
                auto part = co_await read_line(*connection, kDiscardChunk);
                if (!part || part->empty()) break;
                found_end = part->ends_with('\n');
            }
            if (!found_end) break;
            sink(McpRelayItem{*channel, {}, true, std::nullopt});
            continue;
        }
        const bool complete = line->ends_with('\n');
        sink(McpRelayItem{*channel, orvane::base::lossy_utf8(strip_line(*line)), false, std::nullopt});
        if (!complete) break;
    }

    state = weak.lock();
    if (!state || state->stopped) co_return;
    state->live.fetch_sub(1);
    bool owned = false;
    {
        auto guard = co_await state->table_lock.lock();
        if (!guard) co_return;
        if (auto it = state->table.find(*channel); it != state->table.end() && it->second.id == id) {
            state->table.erase(it);
            owned = true;
        }
    }
    close_connection(*state, connection);
    if (owned) sink(McpRelayItem{*channel, {}, false, false});
}

asio::awaitable<void> accept_connections(std::shared_ptr<State> state) {
    const std::weak_ptr<State> weak = state;
    for (;;) {
        Local::socket socket(state->strand);
        std::error_code ec;
        co_await state->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (state->stopped || !state->acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors or buffers: the listener stays, and so do the
            // connections; try again shortly.
            asio::steady_timer pause(state->strand, kAcceptBackoff);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (!state->check(socket.native_handle())) {
            orvane::log::warn(kMcpTarget, "agent-cli: MCP relay connection of another user dropped");
            socket.close(ec);
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        state->open.insert(connection);
        asio::co_spawn(state->strand, serve_connection(weak, std::move(connection)), asio::detached);
    }
}

asio::awaitable<std::expected<void, McpSendError>> send_on_strand(std::shared_ptr<State> state, std::string channel,
                                                                  std::string line) {
    auto guard = co_await state->table_lock.lock();
    if (!guard) co_return std::unexpected(McpSendError{false, "the send was cancelled"});
    const auto it = state->table.find(channel);
    if (state->stopped || it == state->table.end()) co_return std::unexpected(McpSendError{true, {}});
    const auto connection = it->second.connection;
    line.push_back('\n');
    std::error_code ec;
    co_await asio::async_write(connection->socket, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(McpSendError{false, pal::system_error_text(ec)});
    co_return std::expected<void, McpSendError>{};
}

void stop_state(const std::shared_ptr<State>& state) {
    if (state->stopped.exchange(true)) return;
    // The file goes now; the descriptors on the strand, where they are used.
    pal::close_local_listener(state->endpoint);
    asio::dispatch(state->strand, [state] {
        std::error_code ec;
        state->acceptor.close(ec);
        for (const auto& connection : state->open) connection->socket.close(ec);
        state->open.clear();
        if (auto guard = state->table_lock.try_lock()) state->table.clear();
    });
}

// Stops the relay when the last McpRelay of it goes.
struct Owner {
    std::shared_ptr<State> state;
    ~Owner() {
        if (state) stop_state(state);
    }
};

}  // namespace

std::expected<std::filesystem::path, McpRelayError> mcp_endpoint_path(std::string_view pipe_name) {
    auto path = ostrel::pal::local_socket_path(pipe_name, ostrel::pal::local_socket_dir());
    if (!path) return std::unexpected(McpRelayError{McpRelayError::Kind::Path, pal::system_error_text(path.error())});
    return *path;
}

std::expected<McpRelay, McpRelayError> McpRelay::start(std::string pipe_name, std::string token, Sink sink) {
    const auto listen_failed = [](std::string text) { return McpRelayError{McpRelayError::Kind::Listen, std::move(text)}; };
    auto path = mcp_endpoint_path(pipe_name);
    if (!path) return std::unexpected(path.error());
    auto listener = pal::listen_local_socket(*path);
    if (!listener) return std::unexpected(listen_failed(pal::system_error_text(listener.error())));
    Strand strand = asio::make_strand(orvane::ovapp::shared_runtime());
    Local::acceptor acceptor(strand);
    std::error_code ec;
    const int shared = ::fcntl(listener->fd, F_DUPFD_CLOEXEC, 0);
    if (shared < 0) ec = std::error_code(errno, std::system_category());
    if (!ec) acceptor.assign(Local(), shared, ec);
    if (ec) {
        if (shared >= 0) ::close(shared);
        pal::close_local_listener(*listener);
        return std::unexpected(listen_failed(pal::system_error_text(ec)));
    }
    auto state = std::make_shared<State>(strand, std::move(acceptor));
    state->pipe_name = std::move(pipe_name);
    state->token = std::move(token);
    state->sink = std::move(sink);
    state->check = peer_check();
    state->deadline = handshake_deadline();
    state->endpoint = *listener;
    asio::co_spawn(strand, accept_connections(state), asio::detached);
    auto owner = std::make_shared<Owner>();
    owner->state = state;
    return McpRelay(std::shared_ptr<State>(owner, owner->state.get()));
}

void McpRelay::stop() const { stop_state(state_); }
bool McpRelay::stopped() const { return state_->stopped.load(); }
const std::string& McpRelay::pipe_name() const { return state_->pipe_name; }
std::size_t McpRelay::live_connections() const { return state_->live.load(); }

asio::awaitable<std::expected<void, McpSendError>> McpRelay::send_line(std::string channel, std::string line) const {
    // On the strand, where the connections live; the task keeps the relay.
    co_return co_await asio::co_spawn(state_->strand, send_on_strand(state_, std::move(channel), std::move(line)),
                                      asio::use_awaitable);
}

void set_mcp_peer_check(McpRelay::PeerCheck check) {
    std::lock_guard lock(g_check_mutex);
    g_peer_check = std::move(check);
}

void set_mcp_deadline(McpRelay::Deadline deadline) {
    std::lock_guard lock(g_check_mutex);
    g_deadline = std::move(deadline);
}

// ---- The agent-mcp command -----------------------------------------------------

namespace {

constexpr std::size_t kCopyChunk = 65536;
constexpr int kConnectRetries = 50;
constexpr std::chrono::milliseconds kConnectPause{20};

std::atomic<bool> g_relay_ended{false};

// Ends the process with the first side that finishes; the other is left
// where it stands.
[[noreturn]] void end_relay(int code, const std::string& problem) {
    if (!g_relay_ended.exchange(true)) {
        if (!problem.empty()) {
            const std::string text = "agent-mcp: " + problem + "\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
        }
        ::_exit(code);
    }
    for (;;) ::pause();
}

std::string errno_text(int error) { return pal::system_error_text(std::error_code(error, std::system_category())); }

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> unicode_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    std::string text(value);
    if (orvane::base::lossy_utf8(text) != text) return std::nullopt;
    return text;
}

}  // namespace

int run_agent_mcp() {
    const std::string channel = unicode_variable(kMcpChannelVariable).value_or("");
    const char* pipe_name = std::getenv(std::string(kMcpPipeVariable).c_str());
    const auto token = unicode_variable(kMcpTokenVariable);
    if (!pipe_name || !token) {
        std::fprintf(stderr, "agent-mcp: %s / %s are not set; this command is started by the Ostrel Agent\n",
                     kMcpPipeVariable.data(), kMcpTokenVariable.data());
        std::fflush(stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const auto path = mcp_endpoint_path(pipe_name);
    if (!path)
        end_relay(1, fmt::format("the MCP endpoint {}={} names no socket file: {}", kMcpPipeVariable, pipe_name,
                                 to_string(path.error())));
    int fd = -1;
    for (int retries = 0;; ++retries) {
        auto connected = pal::connect_local_socket(*path);
        if (connected) {
            fd = *connected;
            break;
        }
        // Busy: the listener's queue is full for the moment.
        if (connected.error() != std::errc::resource_unavailable_try_again || retries >= kConnectRetries)
            end_relay(1, fmt::format("{}: cannot reach the MCP endpoint {} of {}={} (is the agent session that "
                                     "started this command still running?)",
                                     pal::system_error_text(connected.error()),
                                     orvane::base::lossy_utf8(path->native()), kMcpPipeVariable, pipe_name));
        std::this_thread::sleep_for(kConnectPause);
    }
    if (auto sent = pal::send_all(fd, *token + "\n" + channel + "\n"); !sent)
        end_relay(1, pal::system_error_text(sent.error()));

    std::thread input([fd] {
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) end_relay(1, errno_text(errno));
            if (n == 0) {
                ::shutdown(fd, SHUT_WR);
                end_relay(0, {});
            }
            if (auto sent = pal::send_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !sent)
                end_relay(1, pal::system_error_text(sent.error()));
        }
    });
    std::thread output([fd] {
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) end_relay(1, errno_text(errno));
            if (n == 0) end_relay(0, {});
            if (!write_all(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) end_relay(1, errno_text(errno));
        }
    });
    input.join();
    output.join();
    return 0;
}

}  // namespace ostrel::agent
