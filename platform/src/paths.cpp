/*
 * Finds the user's home, data and download folders and the path of the program to launch. Each
 * folder lookup goes from the most specific source to the most general: a state root override,
 * then XDG settings, then the home folder, which itself comes from HOME or the account database.
 * Sources that are unset or unusable fall through to the next, and std::nullopt means that none
 * was left.
 */
#include "ostrel/pal/paths.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "spawn_opener.h"

extern char** environ;

namespace ostrel::pal {
namespace {

std::filesystem::path& recorded_launcher() {
    static std::filesystem::path path;
    return path;
}

std::optional<std::filesystem::path> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; the size is then only a first try, doubled
    // below on ERANGE.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    // found stays null when the user has no entry.
    if (!found || !pw.pw_dir || !*pw.pw_dir) return std::nullopt;
    // pw_dir points into buf, so the path takes its own copy before buf is gone.
    return std::filesystem::path(pw.pw_dir);
}

// Runs `xdg-user-dir DOWNLOAD` and gives its output without the final line break.
std::optional<std::string> query_user_dir() {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes as
    // descriptor 1 does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char prog[] = "xdg-user-dir";
    char arg[] = "DOWNLOAD";
    char* argv[] = {prog, arg, nullptr};
    pid_t pid = 0;
    int rc = detail::spawn_unmasked(&pid, prog, &actions, argv);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    // Read to the end so the child never blocks on a full pipe; keep at most
    // one path's worth.
    std::string out;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, which can come only because the parent closed its own write end
        // above.
        if (n <= 0) break;
        // The test precedes the append, so out can pass PATH_MAX by up to one chunk. That excess
        // marks the output as too long, and it is rejected after the wait.
        if (out.size() <= PATH_MAX) out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);

    int status = 0;
    // The child is waited for even when its output is useless, or it would stay a zombie.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.size() > PATH_MAX) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

std::optional<std::filesystem::path> state_root_override(const EnvLookup& env) {
    if (auto root = env(kStateRootVariable.data()); root && !root->empty()) return std::filesystem::path(*root);
    return std::nullopt;
}

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) {
    if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    return account_home();
}

std::optional<std::filesystem::path> xdg_data_home(const EnvLookup& env) {
    // A relative path is ignored, as if the variable were unset.
    if (auto v = env("XDG_DATA_HOME"); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
    if (auto home = home_dir(env)) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_data_home() { return xdg_data_home(system_env); }

std::optional<std::filesystem::path> desktop_data_home(const EnvLookup& env) {
    if (auto root = state_root_override(env)) return *root / "desktop";
    return xdg_data_home(env);
}

std::optional<std::filesystem::path> desktop_data_home() { return desktop_data_home(system_env); }

std::optional<std::filesystem::path> downloads_dir() {
    if (auto root = state_root_override(system_env)) return *root / "Downloads";
    auto home = home_dir(system_env);
    if (auto dir = query_user_dir(); dir && !dir->empty() && dir->front() == '/') {
        // Both sides get a trailing slash before they are compared, so /home/a and /home/a/ count
        // as the same folder.
        std::filesystem::path p(*dir);
        // The home folder itself is how the user-dirs file says "no such folder".
        if (!home || (p / "").lexically_normal() != (*home / "").lexically_normal()) return p;
    }
    if (home) return *home / "Downloads";
    return std::nullopt;
}

std::filesystem::path launcher_executable() {
    // A recorded path wins over the running executable; an empty one counts as not recorded.
    if (const auto& recorded = recorded_launcher(); !recorded.empty()) return recorded;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

void set_launcher_executable(std::filesystem::path path) { recorded_launcher() = std::move(path); }

}  // namespace ostrel::pal
