#include "browser_process.h"

#include <orvane/base/atomic_file.h>
#include <orvane/base/unique_fd.h>
#include <orvane/log/logging.h>
#include <orvane/webview/chromium_program.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::webview {

std::filesystem::path default_chromium_executable() { return "/usr/lib/chromium/chromium"; }

bool chromium_available(const std::filesystem::path& executable) {
    return ::access(executable.c_str(), X_OK) == 0;
}

}  // namespace orvane::webview

namespace orvane::webview::chromium {
namespace {

// The browser expects its pipe ends exactly here.
constexpr int kChildCommandFd = 3;
constexpr int kChildEventFd = 4;
// Our copies of the child's ends are moved at least this high before the fork,
// so that placing them on 3 and 4 in the child can never overwrite one another.
constexpr int kHighFd = 10;

std::string errno_text(std::string_view what, int err) {
    return fmt::format("{} failed: {}", what, std::strerror(err));
}

constexpr std::string_view kOwnerVariable = "ORVANE_WEBVIEW_OWNER=";

// The whole of a small /proc file (empty when it cannot be read).
std::string read_proc_file(const std::string& path, std::size_t cap) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string out;
    if (!fd) return out;
    char buffer[4096];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// A process's state letter and start time (clock ticks after boot), from its stat line.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0, group = 0;
    std::uint64_t start_ticks = 0;
};

std::optional<ProcessStat> process_stat(pid_t pid) {
    const std::string line = read_proc_file(fmt::format("/proc/{}/stat", pid), 4096);
    // The command name in parentheses may hold anything: fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcessStat stat;
    std::string skipped;
    fields >> stat.state >> stat.parent >> stat.group;
    for (int field = 6; field < 22; ++field) fields >> skipped;  // session .. itrealvalue
    fields >> stat.start_ticks;
    if (!fields) return std::nullopt;
    return stat;
}

bool gone(pid_t pid) {
    const auto stat = process_stat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// The owner mark's value in a process's environment, or empty.
std::string owner_of(pid_t pid) {
    const std::string environment = read_proc_file(fmt::format("/proc/{}/environ", pid), 1u << 20);
    for (std::size_t at = 0; at < environment.size();) {
        const auto end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry(environment.data() + at, end - at);
        if (entry.starts_with(kOwnerVariable)) return std::string(entry.substr(kOwnerVariable.size()));
        at = end + 1;
    }
    return {};
}

// Only async-signal-safe calls from here to execve: the parent has other threads.
[[noreturn]] void exec_child(pid_t parent, int command_read, int event_write, int log_fd, const char* path,
                             char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(127);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);

    if (::dup2(log_fd, STDOUT_FILENO) < 0 || ::dup2(log_fd, STDERR_FILENO) < 0) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, STDIN_FILENO) < 0) ::_exit(127);
    if (::dup2(command_read, kChildCommandFd) < 0 || ::dup2(event_write, kChildEventFd) < 0) ::_exit(127);
    // Nothing else of ours reaches the browser, whether or not it was close-on-exec.
    ::syscall(SYS_close_range, kChildEventFd + 1, ~0U, 0);
    ::execve(path, argv, envp);
    ::_exit(127);
}

}  // namespace

bool browser_needs_no_sandbox() noexcept {
    // The browser refuses to run as root with its sandbox on ("Running as root
    // without --no-sandbox is not supported"); CI runs as root.
    return ::geteuid() == 0;
}

std::expected<LaunchedProcess, LaunchError> launch_browser(const LaunchRequest& request) {
    const std::string path = request.executable.string();
    if (::access(path.c_str(), X_OK) != 0)
        return std::unexpected(LaunchError{true, fmt::format("Chromium was not found at {}", path)});

    int command_pipe[2];
    int event_pipe[2];
    if (::pipe2(command_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError{false, errno_text("pipe", errno)});
    base::UniqueFd command_read(command_pipe[0]), command_write(command_pipe[1]);
    if (::pipe2(event_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError{false, errno_text("pipe", errno)});
    base::UniqueFd event_read(event_pipe[0]), event_write(event_pipe[1]);

    base::UniqueFd child_command(::fcntl(command_read.get(), F_DUPFD_CLOEXEC, kHighFd));
    base::UniqueFd child_event(::fcntl(event_write.get(), F_DUPFD_CLOEXEC, kHighFd));
    if (child_command.get() < 0 || child_event.get() < 0)
        return std::unexpected(LaunchError{false, errno_text("fcntl", errno)});
    command_read.reset();
    event_write.reset();

    base::UniqueFd log_fd(request.log_file.empty()
                  ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                  : ::open(request.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (log_fd.get() < 0) return std::unexpected(LaunchError{false, errno_text("open browser log", errno)});
    base::UniqueFd high_log(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, kHighFd));
    if (high_log.get() < 0) return std::unexpected(LaunchError{false, errno_text("fcntl", errno)});

    // Everything the child needs is built before the fork.
    std::vector<std::string> args;
    args.reserve(request.arguments.size() + 1);
    args.push_back(path);
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string_view> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    auto environment = browser_environment(inherited, request.profile, request.display, request.display_authority);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(LaunchError{false, errno_text("fork", errno)});
    if (pid == 0)
        exec_child(parent, child_command.get(), child_event.get(), high_log.get(), path.c_str(), argv.data(),
                   envp.data());

    // Both sides set the group, so it exists before anyone signals it.
    ::setpgid(pid, pid);
    return LaunchedProcess{pid, command_write.release(), event_read.release(), request.profile};
}

std::vector<std::string> browser_environment(const std::vector<std::string_view>& inherited,
                                             const std::filesystem::path& profile, const std::string& display,
                                             const std::filesystem::path& display_authority) {
    constexpr std::string_view kConfig = "XDG_CONFIG_HOME=", kCache = "XDG_CACHE_HOME=";
    constexpr std::string_view kDisplay = "DISPLAY=", kAuthority = "XAUTHORITY=", kWayland = "WAYLAND_DISPLAY=";
    constexpr std::string_view kAccessibilityBus = "AT_SPI_BUS_ADDRESS=";
    std::vector<std::string> out;
    out.reserve(inherited.size() + 6);
    for (const auto entry : inherited) {
        if (entry.starts_with(kOwnerVariable) || entry.starts_with(kConfig) || entry.starts_with(kCache) ||
            entry.starts_with(kAccessibilityBus))
            continue;
        if (!display.empty() && (entry.starts_with(kDisplay) || entry.starts_with(kAuthority) || entry.starts_with(kWayland)))
            continue;
        out.emplace_back(entry);
    }

    out.push_back(browser_owner_mark(profile));
    out.push_back(std::string(kConfig) + (profile / "xdg-config").string());
    out.push_back(std::string(kCache) + (profile / "xdg-cache").string());
    // The browser's windows stay off the accessibility bus: the host gives its
    // pages there itself, where they are drawn. On it, a screen reader met a
    // second application of windows nobody sees (and waited on it for ever).
    out.push_back(std::string(kAccessibilityBus) + std::string(kNoAccessibilityBus));
    if (!display.empty()) {
        out.push_back(std::string(kDisplay) + display);
        out.push_back(std::string(kAuthority) + display_authority.string());
    }
    return out;
}

void remove_singleton_folder(const std::filesystem::path& profile) noexcept {
    if (profile.empty()) return;
    std::error_code ec;
    const auto socket = std::filesystem::read_symlink(profile / "SingletonSocket", ec);
    if (ec) return;
    const auto folder = socket.parent_path();
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec || folder.parent_path() != temp || !folder.filename().string().starts_with("org.chromium.Chromium."))
        return;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
    std::filesystem::remove_all(folder, ec);
}

void kill_browser_group(pid_t pid) noexcept {
    if (pid <= 0) return;
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

std::string browser_owner_mark(const std::filesystem::path& profile) {
    static const std::uint64_t own_start = [] {
        const auto stat = process_stat(::getpid());
        return stat ? stat->start_ticks : 0;
    }();
    return fmt::format("{}{}:{}:{}", kOwnerVariable, ::getpid(), own_start, profile.string());
}

std::vector<pid_t> browsers_of_ended_hosts(const std::filesystem::path& profile) {
    const std::string folder = profile.string();
    const pid_t self = ::getpid();
    std::vector<pid_t> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed != std::errc{} || rest != name.data() + name.size() || pid == self) continue;
        // "<host pid>:<host start ticks>:<profile folder>"
        const std::string owner = owner_of(pid);
        const auto first = owner.find(':');
        const auto second = first == std::string::npos ? first : owner.find(':', first + 1);
        if (second == std::string::npos || std::string_view(owner).substr(second + 1) != folder) continue;
        pid_t host = 0;
        std::uint64_t host_start = 0;
        const auto* text = owner.data();
        if (std::from_chars(text, text + first, host).ec != std::errc{} ||
            std::from_chars(text + first + 1, text + second, host_start).ec != std::errc{})
            continue;
        if (const auto stat = process_stat(host); stat && stat->state != 'Z' && stat->start_ticks == host_start)
            continue;  // its host still runs
        found.push_back(pid);
    }
    return found;
}

bool leads_own_child_group(pid_t pid) {
    const auto stat = process_stat(pid);
    return pid > 0 && stat && stat->parent == ::getpid() && stat->group == pid;
}

std::size_t end_browsers_of_ended_hosts(const std::filesystem::path& profile) {
    std::size_t ended = 0;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Again while a pass finds any: one may have started a helper meanwhile.
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<pid_t> killed;
        for (const pid_t pid : browsers_of_ended_hosts(profile))
            if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
        if (killed.empty()) break;
        ended += killed.size();
        // Gone once the kernel has taken them down (a zombie holds nothing).
        for (const pid_t pid : killed)
            while (!gone(pid) && std::chrono::steady_clock::now() < patience)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& folder, bool on_display) {
    std::vector<std::string> args = {
        // On a display of the host's own the browser draws real windows, whose
        // pixels the host reads as they are drawn: no encoded frames.
        on_display ? "--ozone-platform=x11" : "--headless",
        "--remote-debugging-pipe",
        fmt::format("--user-data-dir={}", folder.string()),
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--mute-audio",
        // Not --disable-frame-rate-limit: drawing each change at once brought a
        // click's repaint to the screen 4 ms sooner, but drew every input
        // event's repaint too (a trusted click took a third longer, a fill
        // half as long again, a fresh start 100 ms more on two cores) and cost
        // a loaded animation frames.
        // Each window the browser opens for a web view would also load two
        // omnibox popups of its own, in renderers of their own, that nothing
        // here ever shows: without them a web view costs one renderer, not three.
        // Nor a spare renderer started beside the first page's, for a page
        // that may never come: at the start it took cores from that page.
        "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,SpareRendererForSitePerProcess",
    };
    if (browser_needs_no_sandbox()) args.emplace_back("--no-sandbox");
    // The host's display has no GL: the browser would start a GPU process,
    // see it fail and start it again two or three times before it draws in
    // software (some 20 ms of processor time in a start).
    if (on_display) args.emplace_back("--disable-gpu");
    // No page of its own: its renderer would start beside the browser and the
    // first web view's on the same cores. The browser stays up without pages.
    args.emplace_back("--no-startup-window");
    return args;
}

// The browser's developer tools open in a window of their own, which the
// host shows as one on the person's display: docked, they would take part of
// the page's window, where only the page takes the person's input. The
// profile's preferences say so before the browser reads them; a file the
// browser wrote and we cannot read is left as it is.
void prefer_undocked_developer_tools(const std::filesystem::path& folder) {
    // The browser keeps its large preference files small; ours is read whole.
    constexpr std::size_t kMaxPreferencesBytes = std::size_t{32} << 20;
    const auto path = folder / "Default" / "Preferences";
    nlohmann::json preferences = nlohmann::json::object();
    if (auto bytes = orvane::base::read_file_bytes(path, kMaxPreferencesBytes)) {
        preferences = nlohmann::json::parse(*bytes, nullptr, false);
        if (!preferences.is_object()) return;
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
        return;
    }
    auto& devtools = preferences["devtools"];
    if (!devtools.is_object()) devtools = nlohmann::json::object();
    auto& devtools_preferences = devtools["preferences"];
    if (!devtools_preferences.is_object()) devtools_preferences = nlohmann::json::object();
    // The developer tools keep each setting as JSON text.
    constexpr std::string_view kUndocked = "\"undocked\"";
    if (devtools_preferences.value("currentDockState", std::string()) == kUndocked) return;
    devtools_preferences["currentDockState"] = kUndocked;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = orvane::base::write_file_atomic(path, preferences.dump()); !written)
        orvane::log::warn("orvane_webview::chromium", "the developer tools stay docked in {}: {}", folder.string(),
                          written.error().message());
}

}  // namespace orvane::webview::chromium
