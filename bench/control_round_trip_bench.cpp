// Round trips over the control socket: connect, one `echo` line, its answer,
// close; against a bare Unix-socket server that echoes the line back, in the
// same run. The counter `ratio` is control time over bare time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "orvane/control/endpoint.h"
#include "orvane/control_runtime/control_server.h"
#include "ostrel/pal/local_socket.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLine = R"({"type":"request","id":"1","method":"echo","params":"ping"})" "\n";

int connect_to(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the line and reads one line back; false when the round trip failed.
bool round_trip(const fs::path& path) {
    const int fd = connect_to(path);
    if (fd < 0) return false;
    bool ok = ostrel::pal::send_all(fd, kLine).has_value();
    char c = 0;
    while (ok && (ok = ::read(fd, &c, 1) == 1) && c != '\n') {
    }
    ::close(fd);
    return ok;
}

// Accepts one connection at a time and writes back the first line it reads.
class BareEchoServer {
public:
    explicit BareEchoServer(fs::path path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 64);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                std::string line;
                char buffer[8192];
                ssize_t n = 0;
                while (line.find('\n') == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                    line.append(buffer, std::size_t(n));
                (void)ostrel::pal::send_all(fd, line);
                ::close(fd);
            }
        });
    }
    ~BareEchoServer() {
        thread_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(listener_);
        fs::remove(path_);
    }

private:
    fs::path path_;
    int listener_ = -1;
    std::jthread thread_;
};

void BM_ControlEchoRoundTrip(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("control-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    const fs::path control_dir = root / "control";
    orvane::control_runtime::ControlServer server;
    server.set_control_dir(control_dir);
    if (auto on = server.install(true); !on) {
        state.SkipWithError(on.error().text.c_str());
        return;
    }
    const auto control_path =
        ostrel::pal::local_socket_path(orvane::control::find_control_pipe_name(control_dir), ostrel::pal::local_socket_dir());
    const BareEchoServer bare(root / "bare.sock");

    using clock = std::chrono::steady_clock;
    clock::duration control_time{}, bare_time{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (!round_trip(*control_path)) state.SkipWithError("control round trip failed");
        const auto t1 = clock::now();
        if (!round_trip(root / "bare.sock")) state.SkipWithError("bare round trip failed");
        const auto t2 = clock::now();
        control_time += t1 - t0;
        bare_time += t2 - t1;
    }
    const auto us = [&](clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / double(std::max<std::int64_t>(state.iterations(), 1));
    };
    state.counters["control_us"] = us(control_time);
    state.counters["bare_us"] = us(bare_time);
    state.counters["ratio"] = bare_time.count() > 0 ? double(control_time.count()) / double(bare_time.count()) : 0.0;
    (void)server.install(false);
    fs::remove_all(root);
}
BENCHMARK(BM_ControlEchoRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
