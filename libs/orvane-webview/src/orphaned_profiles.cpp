/*
 * Deletes profile folders left behind by processes that no longer run. The owner's process id is
 * read from the folder name and tested, and the folder is removed only if that process is
 * certainly gone. The work runs once per process on a background thread.
 */
#include <orvane/webview/orphaned_profiles.h>

#include "log_targets.h"

#include <orvane/base/thread_set.h>
#include <orvane/base/tree_removal.h>
#include <orvane/log/logging.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace orvane::webview {
namespace {

constexpr const char* kCleanupThreadName = "orvane-webview-orphan-cleanup";
// Linux limits thread names to 15 characters: this one has 13, while the 29-character name is used
// only in the log.
constexpr const char* kCleanupThreadShortName = "ov-wv-orphans";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view segment) {
    return !segment.empty() && std::all_of(segment.begin(), segment.end(), is_hex_digit);
}

enum class Owner : std::uint8_t { Alive, Gone, Unknown };

Owner owner_state(std::uint32_t pid) {
    // 0 and numbers beyond pid_t would make kill() address process groups; no
    // folder of ours carries them.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return Owner::Unknown;
    // Signal 0 delivers nothing and only tests whether the process exists. Errors other than
    // ESRCH, such as a lack of permission, do not prove it is gone and give Unknown, which keeps
    // the folder.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return Owner::Alive;
    return errno == ESRCH ? Owner::Gone : Owner::Unknown;
}

}  // namespace

// Accepts a decimal pid, a dash, 16 hex digits and optional further hex groups.
// "1234-0123456789abcdef-0a" gives 1234; "1234-abc" gives nullopt because its first group is too
// short.
std::optional<std::uint32_t> ephemeral_profile_owner(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid_text = name.substr(0, dash);
    if (pid_text.starts_with('+')) pid_text.remove_prefix(1);
    std::uint32_t pid = 0;
    if (pid_text.empty() || !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The text is all digits by now, so this catches overflow: 4294967296 does not fit 32 bits and
    // is rejected.
    const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;

    std::string_view rest = name.substr(dash + 1);
    bool first = true;
    for (;;) {
        const auto next = rest.find('-');
        const auto segment = rest.substr(0, next);
        // An empty group fails all_hex, so a trailing or doubled dash rejects the name.
        if (!all_hex(segment) || (first && segment.size() != 16)) return std::nullopt;
        first = false;
        if (next == std::string_view::npos) return pid;
        rest.remove_prefix(next + 1);
    }
}

std::size_t remove_orphaned_profiles(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that is missing or cannot be read counts as nothing to remove.
    if (ec) return 0;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code type_ec;
        const auto status = entry.symlink_status(type_ec);  // a link is never a candidate
        if (type_ec || !fs::is_directory(status)) continue;
        const auto owner = ephemeral_profile_owner(entry.path().filename().string());
        // Names of another form, our own folders and owners that are alive or unknown are all
        // skipped.
        if (!owner || *owner == own_pid || owner_state(*owner) != Owner::Gone) continue;
        // A failed removal is logged and not counted, and the scan goes on with the next folder.
        if (auto done = orvane::base::remove_tree_below(root, entry.path()); !done) {
            orvane::log::warn(kTargetEnvironment, "failed to remove orphaned ephemeral WebView2 profile {}: {}",
                              entry.path().string(), done.error().message());
        } else {
            ++removed;
        }
    }
    if (removed > 0)
        orvane::log::info(kTargetEnvironment, "removed {} orphaned ephemeral WebView2 profiles", removed);
    return removed;
}

void start_orphaned_profile_cleanup(std::filesystem::path root) {
    static std::once_flag started;
    // Later calls do nothing, even with another root or after a failed thread start, since the
    // lambda returns normally either way.
    std::call_once(started, [&root] {
        // The path is moved into the thread's closure because the parameter ends with this call,
        // while the thread may run longer.
        auto started = orvane::base::background_threads().start({kCleanupThreadShortName}, [root = std::move(root)] {
            orvane::log::debug(kTargetEnvironment, "{} started", kCleanupThreadName);
            remove_orphaned_profiles(root);
        });
        if (!started)
            orvane::log::warn(kTargetEnvironment, "failed to start orphaned WebView2 profile cleanup: {}",
                              started.error().message);
    });
}

}  // namespace orvane::webview
