#include "orvane/control_runtime/control_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/control/endpoint.h"
#include "orvane/log/logging.h"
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

// Grows by one at every stop; a server's pipe name and its connections carry
// the value current at its start. Trivially destructible: connection threads
// are detached and may outlive static destruction.
std::atomic<std::uint64_t> g_generation{0};

struct RunningServer {
    std::string pipe_name;
    pal::LocalListener listener;
    base::UniqueFd wake;  // eventfd that wakes the accept thread
    std::atomic<bool> running{true};
    std::atomic<bool> accepting{true};  // false once the accept thread has ended
    std::thread accept_thread;
};

struct ServerSlot {
    std::mutex mutex;
    std::optional<fs::path> control_dir;
    std::unique_ptr<RunningServer> server;
};

// Leaked: a detached connection thread may still run at exit.
ServerSlot& slot() {
    static auto* s = new ServerSlot;
    return *s;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Sends one answer line; false when the connection is unusable.
bool answer(int fd, std::string_view line) {
    auto text = control::write_control_message(control::ControlMessage(control_session_gate(line)));
    if (!text) return true;  // nothing written for this line
    text->push_back('\n');
    return pal::send_all(fd, *text).has_value();
}

// Handles one line as read (LF included when there was one); false ends the connection.
bool serve_line(int fd, std::string line, std::uint64_t generation) {
    if (!base::is_valid_utf8(line)) {
        log::debug(kLogTarget, "control connection closed: stream did not contain valid UTF-8");
        return false;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (base::is_blank(line)) return true;
    if (g_generation.load() != generation) return false;
    return answer(fd, line);
}

// Answers a request line over the limit, then the connection ends: the rest of
// the line is never read.
void refuse_long_line(int fd) {
    const control::ControlResponse refused{
        "", std::nullopt,
        control::ControlError{"bad_request", fmt::format("request line exceeds {} bytes", kMaxRequestLineBytes)}};
    if (auto text = control::write_control_message(control::ControlMessage(refused))) {
        text->push_back('\n');
        (void)pal::send_all(fd, *text);
    }
    log::debug(kLogTarget, "control connection closed: request line too long");
}

void connection_loop(base::UniqueFd fd, std::uint64_t generation) {
    name_thread("orvane-ctl-conn");
    std::string pending;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            log::debug(kLogTarget, fmt::format("control connection closed: {}",
                                               pal::system_error_text({errno, std::system_category()})));
            return;
        }
        if (n == 0) {
            if (!pending.empty()) serve_line(fd.get(), std::move(pending), generation);
            return;
        }
        // Only the new bytes can end the held line.
        const std::size_t held = pending.size();
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto lf = pending.find('\n', held); lf != std::string::npos; lf = pending.find('\n')) {
            std::string line = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            if (!serve_line(fd.get(), std::move(line), generation)) return;
        }
        // Checked as the bytes come: a line without an end must not grow the host.
        if (pending.size() > kMaxRequestLineBytes) {
            refuse_long_line(fd.get());
            return;
        }
    }
}

void start_connection(int fd, std::uint64_t generation) {
    base::UniqueFd owned(fd);
    try {
        std::thread(connection_loop, std::move(owned), generation).detach();
    } catch (const std::system_error&) {
        // The connection is dropped; the client sees the end of the stream.
    }
}

void accept_loop(RunningServer& server, std::uint64_t generation) {
    name_thread("orvane-control");
    int failures = 0;
    while (server.running.load()) {
        pollfd fds[2] = {{server.listener.fd, POLLIN, 0}, {server.wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (!server.running.load()) break;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        auto peer = pal::accept_local_peer(server.listener.fd);
        if (peer) {
            start_connection(*peer, generation);
            failures = 0;
            continue;
        }
        if (peer.error() == std::errc::operation_not_permitted) continue;  // a stranger, dropped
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
    server.accepting.store(false);
}

void stop(std::unique_ptr<RunningServer> server) {
    server->running.store(false);
    g_generation.fetch_add(1);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto woken = ::write(server->wake.get(), &one, sizeof(one));
    if (server->accept_thread.joinable()) server->accept_thread.join();
    pal::close_local_listener(server->listener);
}

void remove_endpoint(const fs::path& control_dir) {
    std::error_code ignored;
    fs::remove(control::endpoint_file_path(control_dir), ignored);
}

std::expected<std::unique_ptr<RunningServer>, std::string> start(const fs::path& control_dir) {
    auto server = std::make_unique<RunningServer>();
    const std::uint64_t generation = g_generation.load();
    server->pipe_name = control::control_pipe_name(control_dir, generation);
    auto fail = [&](const std::error_code& e) {
        return std::unexpected(fmt::format("{}: {}", server->pipe_name, pal::system_error_text(e)));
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
        server->accept_thread = std::thread(accept_loop, std::ref(*server), generation);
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

void set_control_dir(const fs::path& control_dir) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.control_dir) {
        log::info(kLogTarget, "control directory is already set; ignoring another");
        return;
    }
    s.control_dir = control_dir;
}

std::expected<void, std::string> install_control_server(bool enabled) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.control_dir) return std::unexpected("control socket is not installed");
    const fs::path dir = *s.control_dir;

    if (!enabled) {
        if (s.server) stop(std::move(s.server));
        remove_endpoint(dir);
        log::info(kLogTarget, "control socket switched off");
        return {};
    }
    if (s.server && s.server->accepting.load()) return {};
    if (s.server) stop(std::move(s.server));

    auto server = start(dir);
    if (!server) return std::unexpected(server.error());
    if (auto written = control::write_endpoint_file(dir, (*server)->pipe_name); !written) {
        // A folder that cannot be written (a read-only state folder) keeps no
        // endpoint file, but clients find the first name without one: a server
        // under that name stays, so that the command line still reaches the host.
        if (serves_without_endpoint(dir, (*server)->pipe_name)) {
            log::warn(kLogTarget, fmt::format("control endpoint file not written ({}); serving under {}",
                                              written.error(), (*server)->pipe_name));
            s.server = std::move(*server);
            return {};
        }
        stop(std::move(*server));
        remove_endpoint(dir);
        return std::unexpected(written.error());
    }
    s.server = std::move(*server);
    return {};
}

std::expected<void, std::string> publish_command_locator(const fs::path& app_state_dir) {
    const fs::path data_dir = app_state_dir.parent_path();
    if (data_dir.empty() || data_dir == app_state_dir) return std::unexpected("app state directory has no parent");
    set_control_dir(control::control_dir(data_dir));
    return install_control_server(true);
}

}  // namespace orvane::control_runtime
