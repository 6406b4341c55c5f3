#include "orvane/update/update_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/update/self_update.h"

extern char** environ;

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

void log_line(std::ostream& log, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    log << fmt::format("{:02}:{:02}:{:02}.{:03} {}\n", local.tm_hour, local.tm_min, local.tm_sec, ms, message);
    log.flush();
}

// Running and not yet a zombie: a host whose parent has not reaped it has ended all the same.
bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const auto stat = base::read_file_bytes(fmt::format("/proc/{}/stat", pid), base::kMaxSystemFileBytes);
    if (!stat || stat->empty()) return false;
    const std::string_view line = std::string_view(*stat).substr(0, stat->find('\n'));
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

bool wait_until(const std::function<bool()>& done, milliseconds limit, milliseconds step) {
    const auto give_up = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() >= give_up) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

std::expected<void, std::string> write_marker(const fs::path& target) {
    std::ofstream out(target / kRelaunchMarker, std::ios::binary | std::ios::trunc);
    out << "1";
    out.close();
    if (!out) return std::unexpected(std::string("cannot write the relaunch marker"));
    return {};
}

bool is_executable_file(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return false;
    const auto perms = entry.status(ec).permissions();
    return (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

}  // namespace

std::string update_run_id() {
    const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fmt::format("{}-{}", ms, ::getpid());
}

bool consume_relaunch_marker(const fs::path& executable_dir) {
    std::error_code ec;
    return fs::remove(executable_dir / kRelaunchMarker, ec);
}

std::vector<std::string> update_helper_arguments(const UpdateHelperPlan& plan) {
    std::vector<std::string> args{std::string(kUpdateHelperFlag), "--pid", std::to_string(plan.host_pid), "--target",
                                  plan.target.string(), "--source", plan.source.string(), "--executable",
                                  plan.executable.string(), "--cleanup", plan.cleanup.string()};
    if (!plan.launcher.empty())
        args.insert(args.end(), {"--launcher", plan.launcher.string(), "--launcher-pid", std::to_string(plan.launcher_pid)});
    return args;
}

std::optional<std::expected<UpdateHelperPlan, UpdateError>> parse_update_helper_arguments(
    std::span<const std::string> args) {
    if (args.size() < 2 || args[1] != kUpdateHelperFlag) return std::nullopt;
    UpdateHelperPlan plan;
    bool pid_seen = false;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return std::unexpected(UpdateError::invalid_parameter(fmt::format("{} needs a value", args[i])));
        const std::string& value = args[i + 1];
        if (args[i] == "--pid") {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), plan.host_pid);
            if (ec != std::errc{} || end != value.data() + value.size() || plan.host_pid <= 0)
                return std::unexpected(UpdateError::invalid_parameter(fmt::format("invalid host process id: {}", value)));
            pid_seen = true;
        } else if (args[i] == "--launcher-pid") {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), plan.launcher_pid);
            if (ec != std::errc{} || end != value.data() + value.size() || plan.launcher_pid <= 0)
                return std::unexpected(UpdateError::invalid_parameter(fmt::format("invalid launcher process id: {}", value)));
        } else if (args[i] == "--launcher") plan.launcher = value;
        else if (args[i] == "--target") plan.target = value;
        else if (args[i] == "--source") plan.source = value;
        else if (args[i] == "--executable") plan.executable = value;
        else if (args[i] == "--cleanup") plan.cleanup = value;
        else return std::unexpected(UpdateError::invalid_parameter(fmt::format("unknown helper argument: {}", args[i])));
    }
    if (!pid_seen || plan.target.empty() || plan.source.empty() || plan.executable.empty())
        return std::unexpected(UpdateError::invalid_parameter(std::string("the helper needs --pid, --target, --source and --executable")));
    if (!plan.target.is_absolute() || !plan.source.is_absolute() || !plan.executable.is_absolute() ||
        plan.executable.parent_path() != plan.target)
        return std::unexpected(UpdateError::invalid_parameter(std::string("the helper's paths must be absolute, the executable inside the target")));
    if (!plan.launcher.empty() && (!plan.launcher.is_absolute() || plan.launcher_pid <= 0))
        return std::unexpected(UpdateError::invalid_parameter(std::string("a launcher needs an absolute path and --launcher-pid")));
    return plan;
}

namespace {

void wait_for_end(pid_t pid, std::ostream& log, milliseconds limit) {
    if (wait_until([&] { return !process_alive(pid); }, limit, milliseconds(300))) return;
    log_line(log, fmt::format("process {} did not end; stopping it", pid));
    (void)::kill(pid, SIGKILL);
    (void)wait_until([&] { return !process_alive(pid); }, milliseconds(10'000), milliseconds(50));
}

std::string random_hex() {
    const auto bytes = base::read_file_head("/dev/urandom", 16).value_or(std::string());
    std::string hex;
    for (const char b : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(b));
    return hex;
}

// The portable kind: the launcher's one file is replaced in one rename, the
// old file kept as a backup until the new launcher has started.
int run_portable_update(const UpdateHelperPlan& plan, std::ostream& log) {
    const fs::path launcher = plan.launcher;
    const fs::path next = launcher.string() + ".ov-next-" + random_hex();
    const fs::path backup = launcher.string() + ".ov-backup-" + random_hex();
    std::error_code ec;
    auto cleanup_next = [&] { fs::remove(next, ec); };
    fs::copy_file(plan.source / "portable", next, ec);
    if (ec) {
        log_line(log, fmt::format("copy FAILED: {}", ec.message()));
        cleanup_next();
        return 1;
    }
    fs::permissions(next, fs::status(launcher, ec).permissions(), ec);
    if (::link(launcher.c_str(), backup.c_str()) != 0) {
        log_line(log, fmt::format("backup FAILED: {}", std::strerror(errno)));
        cleanup_next();
        return 1;
    }
    if (::rename(next.c_str(), launcher.c_str()) != 0) {
        log_line(log, fmt::format("replace FAILED: {}", std::strerror(errno)));
        fs::remove(backup, ec);
        cleanup_next();
        return 1;
    }
    log_line(log, fmt::format("relaunching {}", launcher.string()));
    const auto started = spawn_detached(launcher, {}, launcher.parent_path());
    if (!started) {
        log_line(log, fmt::format("relaunch FAILED: {}; restoring the old launcher", started.error().text));
        (void)::rename(backup.c_str(), launcher.c_str());
        return 1;
    }
    log_line(log, fmt::format("relaunched pid={}", *started));
    fs::remove(backup, ec);
    if (!plan.cleanup.empty()) fs::remove_all(plan.cleanup, ec);
    log_line(log, "done");
    return 0;
}

}  // namespace

int run_update_helper(const UpdateHelperPlan& plan, std::ostream& log, const UpdateHelperWaits& waits) {
    log_line(log, fmt::format("start pid={} target={}", plan.host_pid, plan.target.string()));
    wait_for_end(plan.host_pid, log, waits.host_exit);
    if (!plan.launcher.empty()) wait_for_end(plan.launcher_pid, log, waits.host_exit);
    std::this_thread::sleep_for(milliseconds(400));
    log_line(log, "app exited");
    if (!plan.launcher.empty()) return run_portable_update(plan, log);

    const bool can_write =
        ::access(plan.target.c_str(), W_OK) == 0 && ::access(plan.target.parent_path().c_str(), W_OK) == 0;
    log_line(log, fmt::format("canWrite={}", can_write ? "True" : "False"));
    if (!can_write) {
        // Never elevated: an install we cannot write is the installer's to update.
        log_line(log, "the install is not writable by this user; the update is left staged");
        return 1;
    }

    log_line(log, fmt::format("swap start: {} -> {}", plan.source.string(), plan.target.string()));
    auto kept = swap_in_new_build(plan.target, plan.source);
    if (!kept) {
        log_line(log, fmt::format("swap FAILED: {}", kept.error().text));
        return 1;
    }
    log_line(log, fmt::format("swap done; old build kept at {}", kept->string()));

    auto start = [&]() -> std::expected<pid_t, std::string> {
        if (auto marked = write_marker(plan.target); !marked) return std::unexpected(marked.error());
        log_line(log, fmt::format("relaunching {}", plan.executable.string()));
        auto spawned = spawn_detached(plan.executable, {}, plan.target);
        if (!spawned) return std::unexpected(std::move(spawned.error().text));
        return *spawned;
    };
    auto restore = [&](std::string why) {
        log_line(log, fmt::format("{}; restoring the old build", why));
        if (auto back = restore_old_build(plan.target, *kept); !back) {
            log_line(log, fmt::format("restore FAILED: {}", back.error().text));
            return 1;
        }
        if (auto again = start()) log_line(log, fmt::format("relaunched the old build pid={}", *again));
        else log_line(log, fmt::format("relaunch FAILED: {}", again.error()));
        return 1;
    };

    const auto child = start();
    if (!child) return restore(fmt::format("relaunch FAILED: {}", child.error()));
    std::optional<int> ended;
    const fs::path marker = plan.target / kRelaunchMarker;
    const bool started = wait_until(
        [&] {
            std::error_code ec;
            if (!fs::exists(marker, ec)) return true;
            int status = 0;
            if (::waitpid(*child, &status, WNOHANG) == *child) ended = status;
            return ended.has_value();
        },
        waits.new_build_start, milliseconds(100));
    std::error_code ec;
    if (!started || (ended && fs::exists(marker, ec))) {
        if (!ended) (void)::kill(*child, SIGKILL), (void)::waitpid(*child, nullptr, 0);
        return restore(ended ? fmt::format("the new build ended at start (status {})", *ended)
                             : std::string("the new build gave no sign of starting"));
    }
    log_line(log, fmt::format("relaunched pid={}", *child));
    fs::remove_all(*kept, ec);
    if (!plan.cleanup.empty()) fs::remove_all(plan.cleanup, ec);
    log_line(log, "done");
    return 0;
}

std::expected<fs::path, PlatformError> inspect_update_payload(const fs::path& root,
                                                              const std::optional<std::string>& executable_name) {
    std::vector<fs::path> stack{root};
    std::set<fs::path> folders;
    std::optional<fs::path> match;
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec)
            return std::unexpected(PlatformError::platform(
                fmt::format("Failed to inspect extracted update {}: {}", dir.string(), ec.message())));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            if (entry.is_symlink(ec)) continue;
            if (entry.is_directory(ec)) {
                stack.push_back(entry.path());
                continue;
            }
            if (!is_executable_file(entry)) continue;
            folders.insert(dir);
            if (executable_name && entry.path().filename() == *executable_name) match = dir;
        }
        if (ec)
            return std::unexpected(PlatformError::platform(
                fmt::format("Failed to read extracted update entry in {}: {}", dir.string(), ec.message())));
    }
    if (match) {
        std::error_code ec;
        if (!fs::is_regular_file(*match / "assets" / "app.json", ec))
            return std::unexpected(PlatformError::invalid_parameter("Update payload is missing assets/app.json"));
        return *match;
    }
    if (folders.empty())
        return std::unexpected(PlatformError::invalid_parameter(
            fmt::format("Update archive does not contain an executable: {}", root.string())));
    if (folders.size() > 1)
        return std::unexpected(PlatformError::invalid_parameter(fmt::format(
            "Update archive contains multiple executable directories and none matches the current app: {}",
            root.string())));
    return *folders.begin();
}

std::expected<pid_t, PlatformError> spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                                                   const fs::path& cwd, const fs::path& log) {
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Our threads may block signals the new process must receive.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(PlatformError::platform(fmt::format("{}: {}", program.string(), std::strerror(rc))));
    return pid;
}

}  // namespace orvane::update
