// `ostrel --cli windows` as a whole process, against the host's control server
// running in this process, beside the bare client (bench/bare) sending the
// same request to the same server: spawn, connect, one request, its answer,
// exit. The two alternate in each iteration; the counter `ratio` is the
// command line's time over the bare client's. OSTREL_EXECUTABLE=<build>/app/ostrel-host
// runs the same command in the host executable, which loads all of the host.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "orvane/control/endpoint.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/platform/app_paths.h"
#include "ostrel/pal/local_socket.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kRequest = R"({"type":"request","id":"1","method":"app.windows"})";

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// The executable under test: OSTREL_EXECUTABLE, else app/ostrel of this build folder.
fs::path ostrel_executable() {
    if (const char* given = std::getenv("OSTREL_EXECUTABLE"); given != nullptr && *given != '\0') return given;
    return build_dir() / "app" / "ostrel";
}

// Runs `argv` with its output on /dev/null (standard error into `errors` when
// given) and gives its exit status, or -1.
int run(std::vector<std::string> args, const fs::path& errors = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void BM_CliWindowsProcess(benchmark::State& state) {
    const fs::path ostrel = ostrel_executable();
    const fs::path bare = build_dir() / "bench" / "bare_control_client";
    // One folder for the process: the server keeps the control folder it was first given.
    const fs::path root = fs::temp_directory_path() / ("cli-start-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup{root};
    // Ends before the folder goes.
    orvane::control_runtime::ControlServer server;
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    // The command line finds the server through the state root it is given.
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("ORVANE_STATE_ROOT", (root / "state").c_str(), 1);
    const auto config = orvane::platform::windows_app_config_for_assets(ostrel.parent_path() / "assets");
    if (!config) {
        state.SkipWithError("no start configuration for the executable's assets");
        return;
    }
    const fs::path control_dir = orvane::control::control_dir(config->data_dir);
    server.set_control_dir(control_dir);
    if (auto on = server.install(true); !on) {
        state.SkipWithError(on.error().text.c_str());
        return;
    }
    // The server names its socket in the endpoint file once it listens.
    for (int i = 0; i < 3000 && !fs::exists(orvane::control::endpoint_file_path(control_dir)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto socket = ostrel::pal::local_socket_path(orvane::control::find_control_pipe_name(control_dir),
                                                       ostrel::pal::local_socket_dir());
    if (!socket) {
        state.SkipWithError("no control socket path");
        return;
    }
    // Without a window system the server refuses the request, but it answers:
    // the command must get past the socket.
    if (run({ostrel.string(), "--cli", "windows"}, root / "errors") < 0) {
        state.SkipWithError("the command line did not run");
        return;
    }
    std::ifstream in(root / "errors");
    if (const std::string errors(std::istreambuf_iterator<char>(in), {});
        errors.find("failed to reach the control socket") != std::string::npos) {
        state.SkipWithError(("the command line did not reach the server: " + errors).c_str());
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration cli_time{}, bare_time{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const int cli = run({ostrel.string(), "--cli", "windows"});
        const auto t1 = clock::now();
        const int plain = run({bare.string(), socket->string(), kRequest});
        const auto t2 = clock::now();
        if (cli < 0) state.SkipWithError("the command line did not run");
        if (plain != 0) state.SkipWithError("the bare client did not get an answer");
        cli_time += t1 - t0;
        bare_time += t2 - t1;
    }
    const auto ms = [&](clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / double(std::max<std::int64_t>(state.iterations(), 1));
    };
    state.counters["cli_ms"] = ms(cli_time);
    state.counters["bare_ms"] = ms(bare_time);
    state.counters["ratio"] = bare_time.count() > 0 ? double(cli_time.count()) / double(bare_time.count()) : 0.0;
}
BENCHMARK(BM_CliWindowsProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
