#include <orvane/webview/pages_browser_ahead.h>

#include "browser_process.h"

#include <ostrel/pal/handover.h>
#include <orvane/base/unique_fd.h>
#include <orvane/webview/chromium_program.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::webview {
namespace {

using chromium::LaunchedProcess;

// "pid command-fd event-fd lock-fd", then on lines of their own the display,
// its cookie file, the browser's program and the profile folder (last, as it
// may hold anything).
constexpr const char* kHandoverVariable = "OSTREL_PAGES_BROWSER";

struct Kept {
    LaunchedProcess process;
    std::filesystem::path executable, authority;
    std::string display;
    base::UniqueFd lock;
    std::filesystem::path profile_root;
};

std::mutex kept_mutex;
// Left to the process's end, not to its exit handlers, as its browser is.
std::optional<Kept>& kept() {
    static auto* browser = new std::optional<Kept>();
    return *browser;
}

bool set_close_on_exec(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC) == 0;
}

bool is_kind(int fd, mode_t kind) {
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The browser and every helper it started, reaped, with the folder its
// single-instance socket left.
void end_browser(LaunchedProcess& process) {
    if (process.pid <= 0) return;
    chromium::kill_browser_group(process.pid);
    while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    chromium::remove_singleton_folder(process.profile);
    if (process.command_fd >= 0) ::close(process.command_fd);
    if (process.event_fd >= 0) ::close(process.event_fd);
    process = {};
}

void discard(std::optional<Kept>& browser) {
    if (!browser) return;
    end_browser(browser->process);
    browser.reset();
}

std::optional<Kept> parse_handover(std::string_view text) {
    std::string_view lines[5];
    for (int i = 0; i < 4; ++i) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) return std::nullopt;
        lines[i] = text.substr(0, newline);
        text.remove_prefix(newline + 1);
    }
    lines[4] = text;
    int numbers[4];
    std::string_view words = lines[0];
    for (int& number : numbers) {
        const auto [end, error] = std::from_chars(words.data(), words.data() + words.size(), number);
        if (error != std::errc()) return std::nullopt;
        words.remove_prefix(static_cast<std::size_t>(end - words.data()));
        if (!words.empty() && words.front() == ' ') words.remove_prefix(1);
    }
    if (!words.empty()) return std::nullopt;
    // Only a browser this process started: anything else is left untouched.
    if (!chromium::leads_own_child_group(numbers[0])) return std::nullopt;
    Kept browser;
    browser.process = {numbers[0], numbers[1], numbers[2],
                       std::filesystem::path(lines[4]) / chromium::kPagesProfileFolder};
    if (!is_kind(numbers[1], S_IFIFO) || !is_kind(numbers[2], S_IFIFO) || !is_kind(numbers[3], S_IFDIR) ||
        lines[1].empty()) {
        browser.process.command_fd = browser.process.event_fd = -1;
        end_browser(browser.process);
        return std::nullopt;
    }
    for (const int fd : {numbers[1], numbers[2], numbers[3]}) set_close_on_exec(fd, true);
    browser.display = std::string(lines[1]);
    browser.authority = lines[2];
    browser.executable = lines[3];
    browser.lock.reset(numbers[3]);
    browser.profile_root = lines[4];
    return browser;
}

}  // namespace

void launch_pages_browser_ahead(const std::filesystem::path& profile_root,
                                const std::function<std::optional<std::string>()>& display_listening,
                                const std::filesystem::path& authority) {
    const auto executable = default_chromium_executable();
    if (!chromium_available(executable)) return;
    std::error_code ec;
    const auto folder = profile_root / chromium::kPagesProfileFolder;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    // As the host takes it: a second host hands its start to the first and
    // must not start a browser on that one's profile.
    base::UniqueFd lock(::open(profile_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
    chromium::end_browsers_of_ended_hosts(folder);
    chromium::prefer_undocked_developer_tools(folder);
    // Asked last: the server comes up meanwhile.
    const auto display = display_listening();
    if (!display || display->empty()) return;
    auto launched = chromium::launch_browser(
        {executable, chromium::browser_arguments(folder, true), {}, folder, *display, authority});
    if (!launched) return;
    chromium::hand_pages_browser_over(std::move(*launched), lock.release(), *display, authority, executable,
                                      profile_root);
}

void keep_handed_over_pages_browser() {
    ostrel::pal::keep_handed_over(kHandoverVariable, kept_mutex, kept(), parse_handover, discard);
}

int take_handed_profiles_lock(const std::filesystem::path& profile_root) {
    std::lock_guard lock(kept_mutex);
    if (!kept() || !kept()->lock || kept()->profile_root != profile_root) return -1;
    return kept()->lock.release();
}

void end_kept_pages_browser() {
    std::lock_guard lock(kept_mutex);
    discard(kept());
}

namespace chromium {

void hand_pages_browser_over(LaunchedProcess process, int profiles_lock, const std::string& display,
                             const std::filesystem::path& authority, const std::filesystem::path& executable,
                             const std::filesystem::path& profile_root) {
    base::UniqueFd lock(profiles_lock);
    if (!set_close_on_exec(process.command_fd, false) || !set_close_on_exec(process.event_fd, false) ||
        !set_close_on_exec(lock.get(), false)) {
        end_browser(process);
        return;
    }
    const std::string value = std::to_string(process.pid) + ' ' + std::to_string(process.command_fd) + ' ' +
                              std::to_string(process.event_fd) + ' ' + std::to_string(lock.release()) + '\n' +
                              display + '\n' + authority.string() + '\n' + executable.string() + '\n' +
                              profile_root.string();
    // Left unnamed when this fails, the browser still ends with this
    // process's main thread, which started it and which the exec keeps.
    (void)::setenv(kHandoverVariable, value.c_str(), 1);
}

std::optional<LaunchedProcess> take_kept_pages_browser(const std::filesystem::path& folder,
                                                       const std::filesystem::path& executable,
                                                       const std::string& display,
                                                       const std::filesystem::path& authority) {
    std::lock_guard lock(kept_mutex);
    auto& browser = kept();
    if (!browser) return std::nullopt;
    // The engine's first browser is the pages' one: any other is not what the launcher foresaw.
    if (browser->process.pid <= 0 || browser->process.profile != folder || browser->executable != executable ||
        browser->display != display || browser->authority != authority) {
        // Its lock stays for the host, which holds the profiles itself.
        end_browser(browser->process);
        return std::nullopt;
    }
    // Its lock stays with this record until the host takes it.
    return std::exchange(browser->process, {});
}

}  // namespace chromium
}  // namespace orvane::webview
