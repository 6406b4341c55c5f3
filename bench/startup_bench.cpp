// Start-up of the `ostrel` executable on the sample assets, from the spawn to
// the home mini-app's onShow line (the app is on screen): once with fresh
// per-user state (the home app is installed from the assets) and once with the
// state of an earlier run. The anchor in the same run is the floor of any
// start-up: spawning a process that exits at once and reaping it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The executable under test: OSTREL_EXECUTABLE, else app/ostrel of the build
// folder this benchmark was built in.
fs::path ostrel_executable() {
    if (const char* given = std::getenv("OSTREL_EXECUTABLE"); given != nullptr && *given != '\0') return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "ostrel";
}

// Spawns ostrel with its standard error on a pipe and gives the seconds until
// the home app's onShow line appears; the process is then ended.
double run_until_shown(const fs::path& state_root) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("ORVANE_", 0) == 0) continue;
        env_text.push_back(std::move(entry));
    }
    env_text.push_back("ORVANE_STATE_ROOT=" + state_root.string());
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    std::string program = ostrel_executable().string();
    char* argv[] = {program.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program);
    }

    std::string seen;
    char buffer[4096];
    double seconds = -1;
    // A run that never shows the app is ended after a minute.
    const auto give_up = start + std::chrono::seconds(60);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        pollfd readable{pipe_fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        const auto n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("home: onShow") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (seconds < 0) throw std::runtime_error("ostrel ended before onShow:\n" + seen);
    return seconds;
}

fs::path temporary_root() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void BM_StartupToHomeShow_FreshState(benchmark::State& state) {
    const auto root = temporary_root();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root / "state");
        state.ResumeTiming();
        state.SetIterationTime(run_until_shown(root / "state"));
    }
    fs::remove_all(root);
}
BENCHMARK(BM_StartupToHomeShow_FreshState)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToHomeShow_InstalledState(benchmark::State& state) {
    const auto root = temporary_root();
    run_until_shown(root / "state");  // installs the home app once
    for (auto _ : state) state.SetIterationTime(run_until_shown(root / "state"));
    fs::remove_all(root);
}
BENCHMARK(BM_StartupToHomeShow_InstalledState)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessSpawnFloor(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot spawn /bin/true");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_ProcessSpawnFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
