#pragma once
// One built `ostrel` for the benchmarks that drive the real executable from
// outside: a home, runtime folder and state root of its own on a given X
// display, no session bus, its standard error read into a log as it comes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// A wait that ends a failed run; nothing is timed against it.
inline constexpr std::chrono::seconds kHostGiveUp{60};
inline constexpr std::string_view kShellShown = "host window shows the page of app.ostrel.home:";

// The executable under test: OSTREL_EXECUTABLE, else app/ostrel of the build
// folder the running benchmark was built in.
inline std::filesystem::path ostrel_executable() {
    if (const char* given = std::getenv("OSTREL_EXECUTABLE"); given != nullptr && *given != '\0') return given;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "ostrel";
}

class OstrelHost {
public:
    using Clock = std::chrono::steady_clock;

    explicit OstrelHost(const std::string& display) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "ostrel-bench-host-XXXXXX").string();
        if (display.empty() || ::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with("ORVANE_") || entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
                entry.starts_with("DISPLAY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                continue;
            env_.emplace_back(entry);
        }
        executable_ = ostrel_executable();
        const std::string r = root_.string();
        for (std::string entry : {"HOME=" + r + "/home", "XDG_RUNTIME_DIR=" + r + "/run", "XDG_DATA_HOME=" + r + "/data",
                                  "XDG_CONFIG_HOME=" + r + "/config", "XDG_CACHE_HOME=" + r + "/cache",
                                  "ORVANE_STATE_ROOT=" + r + "/state", "DISPLAY=" + display})
            env_.push_back(std::move(entry));
    }
    ~OstrelHost() {
        stop();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    OstrelHost(const OstrelHost&) = delete;
    OstrelHost& operator=(const OstrelHost&) = delete;

    // The folder this host's state lives in; empty when it could not be made.
    const std::filesystem::path& root() const { return root_; }
    // Runs `executable` (a copy with changed assets, say) from the next start on.
    void use_executable(std::filesystem::path executable) { executable_ = std::move(executable); }
    // Ends every later start at once: the host could not be prepared.
    void disable() { disabled_ = true; }

    // Spawns the host; the time it was spawned at, or none.
    std::optional<Clock::time_point> launch() {
        if (pid_ > 0 || root_.empty() || disabled_) return std::nullopt;
        {
            std::lock_guard lock(mutex_);
            log_.clear();
            timed_log_.clear();
            line_start_ = 0;
            ended_ = false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        const auto spawned = Clock::now();
        spawned_ = spawned;
        pid_ = spawn({executable_.string()}, fds[1], -1);
        ::close(fds[1]);
        if (pid_ <= 0) {
            ::close(fds[0]);
            return std::nullopt;
        }
        reader_ = std::thread([this, fd = fds[0]] { read_log(fd); });
        return spawned;
    }

    // Starts the host; true once its window shows the home page.
    bool start() { return launch() && wait_for(kShellShown, 1); }

    // SIGTERM, then the process and its log reader are waited for: the log
    // ends when the browser processes, which share it, are gone too.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }

    // The host's process id (the launcher runs the host in its own process); -1 when none runs.
    pid_t pid() const { return pid_; }

    std::size_t count(std::string_view text) {
        std::lock_guard lock(mutex_);
        return occurrences(text);
    }

    std::string log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    // The log with each line led by the milliseconds from the spawn to its
    // arrival here, which stage the start by the host's own lines.
    std::string timed_log() {
        std::lock_guard lock(mutex_);
        return timed_log_;
    }

    // Waits until `text` was logged `times` times; false when the host ended first.
    bool wait_for(std::string_view text, std::size_t times) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, Clock::now() + kHostGiveUp,
                                   [&] { return occurrences(text) >= times || ended_; }) &&
               occurrences(text) >= times;
    }

    // Runs `ostrel --cli <args>` against this host; its standard output when it exits with 0.
    std::optional<std::string> cli(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        std::vector<std::string> argv = {executable_.string(), "--cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t child = spawn(argv, -1, fds[1]);
        ::close(fds[1]);
        std::string out;
        char chunk[65536];
        for (ssize_t n; child > 0 && (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        int status = 0;
        if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return out;
    }

private:
    // Spawns `argv` with this host's environment; standard error and output go
    // to the given descriptors, else to /dev/null.
    pid_t spawn(const std::vector<std::string>& argv, int err, int out) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
        ::dup2(err >= 0 ? err : null, STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    void read_log(int fd) {
        char chunk[16384];
        for (;;) {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                changed_.notify_all();
                break;
            }
            log_.append(chunk, static_cast<std::size_t>(n));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - spawned_).count();
            for (auto end = log_.find('\n', line_start_); end != std::string::npos; end = log_.find('\n', line_start_)) {
                char stamp[24];
                std::snprintf(stamp, sizeof stamp, "%8.1f ", ms);
                timed_log_.append(stamp).append(log_, line_start_, end + 1 - line_start_);
                line_start_ = end + 1;
            }
            changed_.notify_all();
        }
        ::close(fd);
    }

    std::size_t occurrences(std::string_view text) const {
        std::size_t found = 0;
        for (auto at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++found;
        return found;
    }

    std::filesystem::path root_;
    std::filesystem::path executable_;
    std::vector<std::string> env_;
    bool disabled_ = false;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    std::string timed_log_;
    std::size_t line_start_ = 0;  // where the first line not yet in timed_log_ starts
    Clock::time_point spawned_;
    bool ended_ = false;
};

// Copies the executable under test and the assets beside it into `folder`;
// the copy's path, or none.
inline std::optional<std::filesystem::path> copy_of_host(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const auto built = ostrel_executable();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The launcher runs the host beside it, where there is one.
    for (const char* name : {"ostrel", "ostrel-host"})
        if (!ec && fs::exists(built.parent_path() / name)) fs::copy_file(built.parent_path() / name, folder / name, ec);
    if (!ec) fs::copy(built.parent_path() / "assets", folder / "assets", fs::copy_options::recursive, ec);
    if (ec) return std::nullopt;
    return folder / "ostrel";
}

// Puts `html` at the end of the body of the page `text`; false when it has no body end.
inline bool insert_before_body_end(std::string& text, std::string_view html) {
    const auto end = text.rfind("</body>");
    if (end == std::string::npos) return false;
    text.insert(end, html);
    return true;
}

// The same in the page file `page`; false when the file cannot be read or
// written, or has no body end.
inline bool insert_before_body_end(const std::filesystem::path& page, std::string_view html) {
    std::string text;
    if (std::FILE* f = std::fopen(page.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    if (!insert_before_body_end(text, html)) return false;
    std::FILE* f = std::fopen(page.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace bench
