// The log facade of the `ostrel` launcher: the few lines its commands may log
// (a moved state folder) go to standard error in the form the host's early
// logger writes them, without a logging library to load on every run.
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/log/logging.h"

namespace orvane::log {
namespace {

struct LevelLook {
    std::string_view name;
    std::string_view color;
};

LevelLook look_of(Level level) noexcept {
    switch (level) {
        case Level::Trace: return {"trace", "\033[37m"};
        case Level::Debug: return {"debug", "\033[36m"};
        case Level::Info: return {"info", "\033[32m"};
        case Level::Warn: return {"warning", "\033[33m\033[1m"};
        case Level::Error: break;
    }
    return {"error", "\033[31m\033[1m"};
}

// The terminals the host's console sink colours for.
bool colors_stderr() noexcept {
    if (::isatty(STDERR_FILENO) != 1) return false;
    if (std::getenv("COLORTERM") != nullptr) return true;
    const char* term = std::getenv("TERM");
    if (term == nullptr) return false;
    static constexpr std::array<const char*, 16> kTerms = {"ansi",  "color", "console", "cygwin", "gnome", "konsole",
                                                            "kterm", "linux", "msys",    "putty",  "rxvt",  "screen",
                                                            "vt100", "xterm", "alacritty", "vt102"};
    for (const char* known : kTerms) {
        if (std::strstr(term, known) != nullptr) return true;
    }
    return false;
}

}  // namespace

bool enabled(Level level) noexcept { return level >= Level::Info; }

void log(Level level, std::string_view target, std::string_view message) noexcept {
    if (!enabled(level)) return;
    try {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        char stamp[32];
        const auto stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        const auto look = look_of(level);
        const bool color = colors_stderr();
        std::string line = fmt::format("[{}.{:03}] ", std::string_view(stamp, stamp_length), now.tv_nsec / 1000000);
        if (!target.empty()) line += fmt::format("[{}] ", target);
        line += fmt::format("[{}{}{}] {}\n", color ? look.color : "", look.name, color ? "\033[m" : "", message);
        for (std::string_view rest = line; !rest.empty();) {
            const auto written = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    } catch (...) {
        // A line that cannot be formatted is lost, as the host's would be.
    }
}

}  // namespace orvane::log
