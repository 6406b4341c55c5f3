// Start-up of the `ostrel` executable on the sample assets, from the spawn to
// the home mini-app's onLaunch line: once with fresh per-user state (the home
// app is installed from the assets) and once with the state of an earlier run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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
// the home app's onLaunch line appears; the process is then ended.
double run_until_launch(const fs::path& state_root) {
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
    while (true) {
        const auto n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("home: onLaunch") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (seconds < 0) throw std::runtime_error("ostrel ended before onLaunch:\n" + seen);
    return seconds;
}

fs::path temporary_root() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void BM_StartupToHomeLaunch_FreshState(benchmark::State& state) {
    const auto root = temporary_root();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root / "state");
        state.ResumeTiming();
        state.SetIterationTime(run_until_launch(root / "state"));
    }
    fs::remove_all(root);
}
BENCHMARK(BM_StartupToHomeLaunch_FreshState)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToHomeLaunch_InstalledState(benchmark::State& state) {
    const auto root = temporary_root();
    run_until_launch(root / "state");  // installs the home app once
    for (auto _ : state) state.SetIterationTime(run_until_launch(root / "state"));
    fs::remove_all(root);
}
BENCHMARK(BM_StartupToHomeLaunch_InstalledState)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
