#pragma once
// The real `ostrel` for GUI tests: started in a process group of its own, in a
// home of its own (HOME, the XDG folders and the state root under `home`), on
// an X display, with its standard error in `log_path`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::testing {

// The child's process id (its process group's too); -1 when fork failed.
// `args` follow the executable (a command line client of the host in that home, say);
// its standard output goes to `out_path` when one is given.
inline pid_t start_host_process(const std::filesystem::path& executable, const std::filesystem::path& home,
                                const std::string& display, const std::filesystem::path& log_path,
                                const std::vector<std::string>& args = {},
                                const std::filesystem::path& out_path = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    const int out = out_path.empty() ? null : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0), ::dup2(out, 1), ::dup2(log, 2);
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "xdg-data"},
                                    {"XDG_CONFIG_HOME", "xdg-config"}, {"XDG_CACHE_HOME", "xdg-cache"},
                                    {"XDG_RUNTIME_DIR", "xdg-runtime"}, {"ORVANE_STATE_ROOT", "state"}}) {
        std::filesystem::create_directories(home / sub);
        ::setenv(name, (home / sub).c_str(), 1);
    }
    ::chmod((home / "xdg-runtime").c_str(), 0700);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("ORVANE_LOG_LEVEL");
    const std::string exe = executable.string();
    std::vector<const char*> argv{exe.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), const_cast<char**>(argv.data()));
    ::_exit(127);
}

// Copies `executable` and the assets folder beside it into `host`, for a
// test that changes the assets; the error of the first step that failed.
inline std::error_code copy_host(const std::filesystem::path& executable, const std::filesystem::path& host) {
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    std::filesystem::copy_file(executable, host / "ostrel", ec);
    if (!ec)
        std::filesystem::copy(executable.parent_path() / "assets", host / "assets",
                              std::filesystem::copy_options::recursive, ec);
    return ec;
}

}  // namespace ostrel::testing
