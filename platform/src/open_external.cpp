/*
 * Hands a URL to xdg-open, or to a launcher set in its place, after checking its characters and
 * its scheme. open_external does the checks first, so a refused URL reaches neither of the two.
 * The launcher sits in one slot shared by the process and guarded by its mutex.
 */
#include "ostrel/pal/open_external.h"

#include "ostrel/pal/child_watcher.h"
#include "spawn_opener.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace ostrel::pal {
namespace {

// Lower case, as url_scheme returns schemes; the comparison is exact.
constexpr std::array<std::string_view, 4> kAllowedSchemes = {"http", "https", "mailto", "tel"};

bool has_space_or_control(std::string_view url) {
    for (char c : url) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return true;
    }
    return false;
}

std::expected<void, OpenExternalError> spawn_detached(const std::vector<std::string>& args) {
    auto pid = detail::spawn_opener(args);
    if (!pid) return std::unexpected(OpenExternalError{OpenExternalError::Kind::LaunchFailed, std::move(pid.error())});
    // The opener hands the URL on and ends; reaped so that it leaves no zombie.
    reap_child_when_done(*pid);
    return {};
}

struct LauncherSlot {
    std::mutex mutex;
    ProcessLauncher launcher;
};

LauncherSlot& launcher_slot() {
    // Leaked: a late open call may come during exit.
    static auto* slot = new LauncherSlot;
    return *slot;
}

}  // namespace

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        // The ctype functions are undefined for negative values other than EOF, hence the unsigned
        // type.
        const auto c = static_cast<unsigned char>(url[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

std::string to_string(const OpenExternalError& error) {
    switch (error.kind) {
        case OpenExternalError::Kind::SchemeRefused: return "scheme not allowed: " + error.detail;
        case OpenExternalError::Kind::InvalidUrl: return "invalid url";
        case OpenExternalError::Kind::LaunchFailed: return "failed to start xdg-open: " + error.detail;
    }
    return "invalid url";
}

bool external_url_allowed(std::string_view url) {
    if (url.empty() || has_space_or_control(url)) return false;
    const auto scheme = url_scheme(url);
    for (auto allowed : kAllowedSchemes) {
        if (scheme == allowed) return true;
    }
    return false;
}

std::expected<void, OpenExternalError> open_external(std::string_view url) {
    // Tested here as well as in external_url_allowed, so that a malformed URL is reported as
    // InvalidUrl and not as a refused scheme.
    if (url.empty() || has_space_or_control(url))
        return std::unexpected(OpenExternalError{OpenExternalError::Kind::InvalidUrl, {}});
    if (!external_url_allowed(url)) {
        auto scheme = url_scheme(url);
        // Without a valid scheme the detail carries the whole URL, so the message still shows what
        // was refused.
        return std::unexpected(
            OpenExternalError{OpenExternalError::Kind::SchemeRefused, scheme.empty() ? std::string(url) : scheme});
    }
    ProcessLauncher launcher;
    {
        auto& slot = launcher_slot();
        std::lock_guard lock(slot.mutex);
        // Copied under the lock and called after it is released, so a launcher may itself call
        // set_process_launcher without a deadlock.
        launcher = slot.launcher;
    }
    const std::vector<std::string> argv = {"xdg-open", std::string(url)};
    auto started = launcher ? launcher(argv) : spawn_detached(argv);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
}

// An empty launcher brings back the default, spawn_detached.
void set_process_launcher(ProcessLauncher launcher) {
    auto& slot = launcher_slot();
    std::lock_guard lock(slot.mutex);
    slot.launcher = std::move(launcher);
}

}  // namespace ostrel::pal
