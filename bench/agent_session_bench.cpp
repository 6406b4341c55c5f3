// Lines per second from an agent program writing one million short lines:
// through the session's reader, its event queue and reads of 256, against a
// bare anchor reading the same program's pipe with read(2), in the same run.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include "ostrel/agent/agent_bridge.h"
#include "ostrel/agent/session.h"
#include "ostrel/pal/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The test run's smoke pass, which only checks that the lines still arrive,
// takes a hundredth of them.
const char* const kLines = std::getenv("OSTREL_BENCH_SMOKE") ? "10000" : "1000000";

// Each call builds its own io_context, so nothing carries over between awaits. io.run() returns
// once the task has no work left, which is why done.get() does not block, and an exception thrown
// in the task is rethrown here.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return done.get();
}

// The stream is a temporary, so the script is flushed and closed at the end of that statement,
// before anything tries to execute it. `exec` replaces the shell with seq, leaving one process to
// write and exit. `seq 1 N` prints exactly N lines.
fs::path writer_script() {
    const fs::path path = fs::temp_directory_path() / ("agent-session-bench-" + std::to_string(::getpid()));
    std::ofstream(path) << "#!/bin/sh\nexec seq 1 " << kLines << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Lines (and lines dropped by the queue) seen through a session.
std::uint64_t session_lines(const fs::path& script) {
    ostrel::agent::LaunchRequest request;
    request.program = "codex";
    request.program_path = script.string();
    request.cwd = fs::temp_directory_path().string();
    auto launched = run(ostrel::agent::launch_agent_session(std::move(request)));
    if (!launched) return 0;
    auto session = ostrel::agent::find_session(launched->id);
    // Dropped lines are added back, so the total measures what the reader saw and not what fitted
    // the queue: 999,700 Line events and one Overflow with dropped = 300 still give 1,000,000.
    std::uint64_t lines = 0;
    for (bool ended = false; session && !ended;) {
        // Up to 256 events are taken per call. An Exit only sets the flag, so the rest of its
        // batch is still counted before the loop stops.
        auto events = ostrel::agent::take_session_events(**session, 256);
        for (const auto& event : events) {
            if (event.kind == ostrel::agent::ProcEvent::Kind::Line) ++lines;
            if (event.kind == ostrel::agent::ProcEvent::Kind::Overflow) lines += event.dropped;
            if (event.kind == ostrel::agent::ProcEvent::Kind::Exit) ended = true;
        }
        // Waiting only after an empty batch lets a backlog be drained without suspending between
        // reads.
        if (events.empty()) run(ostrel::agent::wait_for_events(*session, Clock::time_point::max()));
    }
    run(ostrel::agent::dispose_session(launched->id));
    return lines;
}

// The child gets a PATH of its own so that the script's shell can find seq.
std::uint64_t bare_lines(const fs::path& script) {
    auto child = ostrel::pal::ChildProcess::spawn(
        ostrel::pal::ChildSpec{script.string(), {}, {"PATH=/usr/bin:/bin"}, fs::temp_directory_path().string()});
    if (!child) return 0;
    const int out = child->take_stdout();
    std::uint64_t lines = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n == 0) break;
        // A failed read does not end the count. It waits in poll, without a time limit, until the
        // pipe has data or is hung up; only a read of 0, the end of the pipe, leaves the loop.
        if (n < 0) {
            pollfd p{out, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    ::close(out);
    return lines;
}

void BM_AgentSessionLines(benchmark::State& state) {
    const ostrel::agent::AgentBridge bridge;
    const fs::path script = writer_script();
    double session_seconds = 0, bare_seconds = 0;
    std::uint64_t session_total = 0, bare_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        session_total += session_lines(script);
        session_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        bare_total += bare_lines(script);
        bare_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    fs::remove(script);
    // Rates come from summed lines over summed time, so slow passes weigh in fully: a million
    // lines in 0.5 s and a million in 1.5 s give 1,000,000 lines/s, not the 1,333,333 that
    // averaging the two rates would give.
    const double session_rate = session_seconds > 0 ? static_cast<double>(session_total) / session_seconds : 0;
    const double bare_rate = bare_seconds > 0 ? static_cast<double>(bare_total) / bare_seconds : 0;
    state.counters["session_lines_per_s"] = session_rate;
    state.counters["bare_lines_per_s"] = bare_rate;
    state.counters["session_to_bare"] = bare_rate > 0 ? session_rate / bare_rate : 0;
}
BENCHMARK(BM_AgentSessionLines)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
