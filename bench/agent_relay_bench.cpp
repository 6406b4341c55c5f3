// Round trips of a 1 KiB line: a client writes it to an agent session's MCP
// relay, the sink hands it on, `send_line` writes it back and the client
// reads it; against a bare anchor, the same round trip over a Unix
// socketpair echoed by a thread, in the same run.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include "ostrel/agent/mcp_relay.h"
#include "ostrel/pal/local_socket.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string kToken(64, 'b');
const std::string kPipe = std::string(ostrel::agent::kMcpPipePrefix) + "be0c4be0c4be0c40";

template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return done.get();
}

bool read_exactly(int fd, std::string& into, std::size_t size) {
    into.resize(size);
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, into.data() + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The lines the relay hands on, waited for one at a time.
struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> items;

    ostrel::agent::McpRelay::Sink sink() {
        return [this](ostrel::agent::McpRelayItem item) {
            std::lock_guard lock(mutex);
            items.push_back(item.connected ? std::string() : std::move(item.line));
            changed.notify_one();
        };
    }
    std::string next() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !items.empty(); });
        std::string line = std::move(items.front());
        items.pop_front();
        return line;
    }
};

// Round trips per second through the relay; 0 when it could not be set up.
double relay_rate(const std::string& line, int round_trips) {
    Lines lines;
    auto relay = ostrel::agent::McpRelay::start(kPipe, kToken, lines.sink());
    if (!relay) return 0;
    auto path = ostrel::agent::mcp_endpoint_path(kPipe);
    if (!path) return 0;
    auto client = ostrel::pal::connect_local_socket(*path);
    if (!client || !ostrel::pal::send_all(*client, kToken + "\nbench\n")) return 0;
    lines.next();  // connected
    std::string back;
    const auto start = Clock::now();
    for (int i = 0; i < round_trips; ++i) {
        if (!ostrel::pal::send_all(*client, line + "\n")) return 0;
        auto sent = run(relay->send_line("bench", lines.next()));
        if (!sent || !read_exactly(*client, back, line.size() + 1)) return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(*client);
    relay->stop();
    return round_trips / seconds;
}

double bare_rate(const std::string& line, int round_trips) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    std::thread echo([fd = pair[1], size = line.size() + 1] {
        std::string got;
        while (read_exactly(fd, got, size))
            if (!ostrel::pal::send_all(fd, got)) break;
    });
    std::string back;
    const auto start = Clock::now();
    for (int i = 0; i < round_trips; ++i)
        if (!ostrel::pal::send_all(pair[0], line + "\n") || !read_exactly(pair[0], back, line.size() + 1)) break;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return round_trips / seconds;
}

void BM_McpRelayRoundTrip(benchmark::State& state) {
    // A private runtime folder of the benchmark's own.
    const fs::path runtime = fs::temp_directory_path() / ("agent-relay-bench-" + std::to_string(::getpid()));
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string line(1024, 'x');
    double relay_total = 0, bare_total = 0;
    int runs = 0;
    const int round_trips = static_cast<int>(state.range(0));
    for (auto _ : state) {
        relay_total += relay_rate(line, round_trips);
        bare_total += bare_rate(line, round_trips);
        ++runs;
    }
    fs::remove_all(runtime);
    const double relay_per_s = runs ? relay_total / runs : 0;
    const double bare_per_s = runs ? bare_total / runs : 0;
    if (relay_per_s == 0) state.SkipWithError("the relay round trip could not be set up");
    state.counters["relay_round_trips_per_s"] = relay_per_s;
    state.counters["bare_round_trips_per_s"] = bare_per_s;
    state.counters["relay_to_bare"] = bare_per_s > 0 ? relay_per_s / bare_per_s : 0;
}
// The argument is the round trips per run; the smoke run takes the short one.
BENCHMARK(BM_McpRelayRoundTrip)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
