#include "orvane/control_runtime/control_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/control/endpoint.h"
#include "orvane/control_runtime/control_sessions.h"
#include "orvane/control_runtime/gate.h"
#include "orvane/log/logging.h"
#include "registered_server.h"
#include "ostrel/pal/local_socket.h"

namespace orvane::control_runtime {
namespace {

namespace fs = std::filesystem;
namespace pal = ostrel::pal;

constexpr std::string_view kLogTarget = "orvane::control_server";
constexpr std::size_t kReadChunk = 8192;
constexpr int kMaxRetriedAcceptFailures = 15;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(200);
// Longest request line, line feed excluded: what a connection holds at most.
constexpr std::size_t kMaxRequestLineBytes = 16u * 1024u * 1024u;

// At most this many connections are served at once; further ones wait in the
// listen backlog until one ends.
constexpr std::size_t kMaxConnections = 32;

struct RunningServer {
    ControlServer& owner;
    // The owner's generation: grows by one at every stop; a server's pipe name
    // and its connections carry the value current at its start.
    std::atomic<std::uint64_t>& current_generation;
    std::string pipe_name;
    std::uint64_t generation = 0;  // at installation
    pal::LocalListener listener;
    base::UniqueFd wake;  // eventfd: a stop, or a connection that ended
    std::atomic<bool> running{true};
    std::atomic<bool> accepting{true};  // false once the accept thread has ended
    std::thread accept_thread;
    // Accepted connections are served by threads that stay for the next one:
    // starting and joining a thread per connection cost as much as serving it.
    std::mutex connections_mutex;
    std::condition_variable connection_queued;
    std::deque<base::UniqueFd> queued;  // accepted, not yet taken by a thread
    std::vector<int> serving;           // descriptors being served, shut down at stop
    std::size_t live = 0;               // queued and served connections
    std::size_t idle = 0;               // threads waiting for a connection
    std::vector<std::thread> threads;   // joined at stop
};

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void signal(const base::UniqueFd& wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof(one));
}

// Every string of `value` (keys too) with invalid UTF-8 replaced.
void replace_invalid_utf8(control::Json& value) {
    if (value.is_string()) {
        value = base::lossy_utf8(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) replace_invalid_utf8(item);
    } else if (value.is_object()) {
        control::Json fixed = control::Json::object();
        for (auto& [key, item] : value.items()) {
            replace_invalid_utf8(item);
            fixed[base::lossy_utf8(key)] = std::move(item);
        }
        value = std::move(fixed);
    }
}

// The answer line of `response`. A response that cannot be written (text that
// is not UTF-8) is written with the bad bytes replaced; failing that, as a
// request_failed error: the client waits for an answer with no time-out.
std::string encode_answer(control::ControlResponse response) {
    auto text = control::write_control_message(control::ControlMessage(response));
    if (!text) {
        const std::string first_error = to_string(text.error());
        control::ControlResponse fixed = response;
        fixed.id = base::lossy_utf8(fixed.id);
        if (fixed.result) {
            control::Json value = fixed.result->get();
            replace_invalid_utf8(value);
            fixed.result = control::JsonValue(std::move(value));
        }
        if (fixed.error) {
            fixed.error->code = base::lossy_utf8(fixed.error->code);
            fixed.error->message = base::lossy_utf8(fixed.error->message);
            if (fixed.error->data) {
                control::Json value = fixed.error->data->get();
                replace_invalid_utf8(value);
                fixed.error->data = control::JsonValue(std::move(value));
            }
        }
        text = control::write_control_message(control::ControlMessage(fixed));
        if (!text)
            text = control::write_control_message(control::ControlMessage(control_error_response(
                base::lossy_utf8(response.id), "request_failed",
                fmt::format("response could not be encoded: {}", first_error))));
    }
    std::string line = text.value_or(std::string());
    line.push_back('\n');
    return line;
}

// Handles one line as read (LF included when there was one); false ends the connection.
bool serve_line(RunningServer& server, int fd, std::string line, std::uint64_t generation) {
    if (!base::is_valid_utf8(line)) {
        log::debug(kLogTarget, "control connection closed: stream did not contain valid UTF-8");
        return false;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (base::is_blank(line)) return true;
    if (server.current_generation.load() != generation) return false;
    return pal::send_all(fd, encode_answer(server.owner.serve(line))).has_value();
}

// Answers a request line over the limit, then the connection ends: the rest of
// the line is never read.
void refuse_long_line(int fd) {
    (void)pal::send_all(fd, encode_answer(control_error_response(
                                "", "bad_request", fmt::format("request line exceeds {} bytes", kMaxRequestLineBytes))));
    log::debug(kLogTarget, "control connection closed: request line too long");
}

void serve_connection(RunningServer& server, int fd, std::uint64_t generation) {
    std::string pending;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            log::debug(kLogTarget, fmt::format("control connection closed: {}",
                                               pal::system_error_text({errno, std::system_category()})));
            return;
        }
        if (n == 0) {
            if (!pending.empty()) serve_line(server, fd, std::move(pending), generation);
            return;
        }
        // Only the new bytes can end the held line.
        const std::size_t held = pending.size();
        // A line longer than a read gets the room of the longest at once: grown
        // by doubling, its copies and the blocks they leave behind would keep
        // up to three times the limit resident.
        if (held + static_cast<std::size_t>(n) > kReadChunk && pending.capacity() < kMaxRequestLineBytes + kReadChunk)
            pending.reserve(kMaxRequestLineBytes + kReadChunk);
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto lf = pending.find('\n', held); lf != std::string::npos; lf = pending.find('\n', start)) {
            if (!serve_line(server, fd, pending.substr(start, lf + 1 - start), generation)) return;
            start = lf + 1;
        }
        pending.erase(0, start);
        // Checked as the bytes come: a line without an end must not grow the host.
        if (pending.size() > kMaxRequestLineBytes) {
            refuse_long_line(fd);
            return;
        }
    }
}

void serve_one(RunningServer& server, int fd, std::uint64_t generation) {
    try {
        serve_connection(server, fd, generation);
    } catch (const std::exception& e) {
        log::error(kLogTarget, fmt::format("control connection failed: {}", e.what()));
    } catch (...) {
        log::error(kLogTarget, "control connection failed");
    }
}

// Serves queued connections one after another until the server stops.
void connection_main(RunningServer& server, std::uint64_t generation) {
    name_thread("orvane-ctl-conn");
    std::unique_lock lock(server.connections_mutex);
    for (;;) {
        server.connection_queued.wait(lock, [&] { return !server.queued.empty() || !server.running.load(); });
        if (server.queued.empty()) return;
        base::UniqueFd fd = std::move(server.queued.front());
        server.queued.pop_front();
        --server.idle;
        server.serving.push_back(fd.get());
        lock.unlock();
        serve_one(server, fd.get(), generation);
        lock.lock();
        std::erase(server.serving, fd.get());
        // The peer sees the end now, before the next connection is waited for.
        fd.reset();
        const bool was_full = server.live-- == kMaxConnections;
        ++server.idle;
        if (was_full) signal(server.wake);
    }
}

// How many connections are queued or served.
std::size_t live_connections(RunningServer& server) {
    std::lock_guard lock(server.connections_mutex);
    return server.live;
}

void start_connection(RunningServer& server, int fd, std::uint64_t generation) {
    base::UniqueFd connection(fd);
    std::lock_guard lock(server.connections_mutex);
    // Idle threads not yet woken count against the queue: each takes one.
    if (server.queued.size() >= server.idle) {
        try {
            server.threads.emplace_back(connection_main, std::ref(server), generation);
            ++server.idle;
        } catch (const std::system_error&) {
            // Without a thread of its own the connection waits for a busy one;
            // with none at all it is dropped and the client sees the end.
            if (server.threads.empty()) return;
        }
    }
    server.queued.push_back(std::move(connection));
    ++server.live;
    server.connection_queued.notify_one();
}

// Wakes every connection thread and waits for them.
void stop_connections(RunningServer& server) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(server.connections_mutex);
        // Both directions: a client that reads nothing must not hold the stop.
        for (const int fd : server.serving) ::shutdown(fd, SHUT_RDWR);
        server.queued.clear();
        threads.swap(server.threads);
        server.connection_queued.notify_all();
    }
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

void accept_loop(RunningServer& server) {
    int failures = 0;
    while (server.running.load()) {
        // At the limit only the wake is watched: new clients wait in the backlog.
        const bool room = live_connections(server) < kMaxConnections;
        pollfd fds[2] = {{server.wake.get(), POLLIN, 0}, {server.listener.fd, POLLIN, 0}};
        const int ready = ::poll(fds, room ? 2 : 1, -1);
        if (!server.running.load()) break;
        if (ready < 0 && errno == EINTR) continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(server.wake.get(), &count, sizeof(count));
        }
        if (ready <= 0 || !room || !(fds[1].revents & POLLIN)) continue;
        auto peer = pal::accept_local_peer(server.listener.fd);
        if (peer) {
            start_connection(server, *peer, server.generation);
            failures = 0;
            continue;
        }
        if (peer.error() == std::errc::operation_not_permitted) continue;  // a stranger, dropped
        if (peer.error() == std::errc::resource_unavailable_try_again) continue;  // the client left first
        log::warn(kLogTarget, fmt::format("control socket accept failed: {}", pal::system_error_text(peer.error())));
        // Out of descriptors: the connection waits in the backlog until some are
        // freed, and giving up would leave the control channel dead for good.
        if (peer.error() == std::errc::too_many_files_open ||
            peer.error() == std::errc::too_many_files_open_in_system) {
            std::this_thread::sleep_for(kAcceptRetryDelay);
            continue;
        }
        if (failures >= kMaxRetriedAcceptFailures) {
            log::error(kLogTarget, "control socket giving up after repeated accept failures");
            break;
        }
        ++failures;
        std::this_thread::sleep_for(kAcceptRetryDelay);
    }
}

void accept_main(RunningServer& server) {
    name_thread("orvane-control");
    try {
        accept_loop(server);
    } catch (const std::exception& e) {
        log::error(kLogTarget, fmt::format("control accept thread failed: {}", e.what()));
    } catch (...) {
        log::error(kLogTarget, "control accept thread failed");
    }
    server.accepting.store(false);
}

void stop(std::unique_ptr<RunningServer> server) {
    server->running.store(false);
    server->current_generation.fetch_add(1);
    signal(server->wake);
    if (server->accept_thread.joinable()) server->accept_thread.join();
    // No new connections from here: new clients find no socket.
    pal::close_local_listener(server->listener);
    stop_connections(*server);
}

void remove_endpoint(const fs::path& control_dir) {
    std::error_code ignored;
    fs::remove(control::endpoint_file_path(control_dir), ignored);
}

std::expected<std::unique_ptr<RunningServer>, ControlServerError> start(ControlServer& owner,
                                                                       std::atomic<std::uint64_t>& generation,
                                                                       const fs::path& control_dir) {
    auto server = std::make_unique<RunningServer>(owner, generation);
    server->generation = generation.load();
    server->pipe_name = control::control_pipe_name(control_dir, server->generation);
    auto fail = [&](const std::error_code& e) {
        return std::unexpected(ControlServerError{ControlServerError::Kind::Socket,
                                                  fmt::format("{}: {}", server->pipe_name, pal::system_error_text(e))});
    };
    auto path = pal::local_socket_path(server->pipe_name, pal::local_socket_dir());
    if (!path) return fail(path.error());
    auto listener = pal::listen_local_socket(*path);
    if (!listener) return fail(listener.error());
    server->listener = std::move(*listener);
    server->wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!server->wake) {
        const std::error_code e(errno, std::system_category());
        pal::close_local_listener(server->listener);
        return fail(e);
    }
    log::info(kLogTarget, fmt::format("control socket listening on {}", server->pipe_name));
    try {
        server->accept_thread = std::thread(accept_main, std::ref(*server));
    } catch (const std::system_error& e) {
        pal::close_local_listener(server->listener);
        return fail(e.code());
    }
    return server;
}

// Whether clients reach `pipe_name` though no endpoint file can be written in
// `control_dir`: the folder refuses writes, and the name is the one a client
// takes when it finds no endpoint file.
bool serves_without_endpoint(const fs::path& control_dir, const std::string& pipe_name) {
    // The folder may not exist yet: its nearest existing parent decides.
    fs::path probe = control_dir;
    int refused = 0;
    // The effective ids decide, as they do for the write that failed.
    while ((refused = ::faccessat(AT_FDCWD, probe.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno) == ENOENT &&
           probe.has_relative_path())
        probe = probe.parent_path();
    return (refused == EROFS || refused == EACCES) && control::find_control_pipe_name(control_dir) == pipe_name;
}

}  // namespace

struct ControlServer::Slot {
    std::mutex mutex;
    std::optional<fs::path> control_dir;
    std::unique_ptr<RunningServer> server;
    std::atomic<std::uint64_t> generation{0};
    bool closing = false;  // set by the destructor: no server starts again
};

ControlServer::ControlServer(SessionClock& clock) : sessions_(clock), slot_(std::make_unique<Slot>()) {
    register_control_server(*this);
}

ControlServer::~ControlServer() {
    {
        std::lock_guard lock(slot_->mutex);
        slot_->closing = true;
        // Only a server of ours means the endpoint file is ours: after a failed
        // switch-on it may name another host's.
        if (slot_->server) {
            stop(std::move(slot_->server));
            remove_endpoint(*slot_->control_dir);
            log::info(kLogTarget, "control socket switched off");
        }
    }
    // Forwarded calls may still be under way (an indicator's Stop, a handler
    // on a thread of its own); the members they use go only after them.
    unregister_control_server(*this);
}

void ControlServer::set_control_dir(const fs::path& control_dir) {
    std::lock_guard lock(slot_->mutex);
    if (slot_->control_dir) {
        log::info(kLogTarget, "control directory is already set; ignoring another");
        return;
    }
    slot_->control_dir = control_dir;
}

std::expected<void, ControlServerError> ControlServer::install(bool enabled) {
    auto& s = *slot_;
    std::lock_guard lock(s.mutex);
    if (!s.control_dir)
        return std::unexpected(ControlServerError{ControlServerError::Kind::NotInstalled, "control socket is not installed"});
    const fs::path dir = *s.control_dir;

    if (!enabled) {
        if (s.server) stop(std::move(s.server));
        remove_endpoint(dir);
        log::info(kLogTarget, "control socket switched off");
        return {};
    }
    if (s.server && s.server->accepting.load()) return {};
    if (s.server) stop(std::move(s.server));
    if (s.closing)
        return std::unexpected(ControlServerError{ControlServerError::Kind::NotInstalled, "control socket is not installed"});

    auto server = start(*this, s.generation, dir);
    if (!server) return std::unexpected(server.error());
    if (auto written = control::write_endpoint_file(dir, (*server)->pipe_name); !written) {
        // A folder that cannot be written (a read-only state folder) keeps no
        // endpoint file, but clients find the first name without one: a server
        // under that name stays, so that the command line still reaches the host.
        if (serves_without_endpoint(dir, (*server)->pipe_name)) {
            log::warn(kLogTarget, fmt::format("control endpoint file not written ({}); serving under {}",
                                              control::to_string(written.error()), (*server)->pipe_name));
            s.server = std::move(*server);
            return {};
        }
        stop(std::move(*server));
        remove_endpoint(dir);
        return std::unexpected(
            ControlServerError{ControlServerError::Kind::EndpointFile, std::move(written.error().text)});
    }
    s.server = std::move(*server);
    return {};
}

bool ControlServer::running() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->server && slot_->server->running.load() && slot_->server->accepting.load();
}

std::expected<void, ControlServerError> ControlServer::publish_command_locator(const fs::path& app_state_dir,
                                                                              IndicatorServices indicator) {
    const fs::path data_dir = app_state_dir.parent_path();
    if (data_dir.empty() || data_dir == app_state_dir)
        return std::unexpected(ControlServerError{ControlServerError::Kind::NoParent, "app state directory has no parent"});
    set_control_dir(control::control_dir(data_dir));
    std::call_once(indicator_once_, [&] { install_control_session_indicator(sessions_, std::move(indicator)); });
    return install(true);
}

void ControlServer::stop_agent_session() {
    try {
        if (running()) {
            if (auto off = install(false); !off) {
                log::warn("orvane::control_session",
                          fmt::format("stopping the agent session failed: {}", to_string(off.error())));
                return;
            }
        }
        sessions_.end_session(ControlSessionEndReason::Stopped);
    } catch (...) {
        log::error("orvane::control_session", "stopping the agent session failed");
    }
}

control::ControlResponse ControlServer::serve(std::string_view line) {
    return control_session_gate(routes_, sessions_, line);
}

}  // namespace orvane::control_runtime
