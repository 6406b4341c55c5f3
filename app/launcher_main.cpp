// The `ostrel` executable users start. The command line's own commands run
// here, with none of the host's libraries loaded: agents call them in loops.
// Every other start (the desktop host, a product command, the update helper)
// becomes the host executable, with the same arguments and process.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "orvane/control/command_line.h"
#include "orvane/host/cli_thread.h"
#include "orvane/platform/app_paths.h"
#include "orvane/update/update_helper.h"
#include "orvane/webview/pages_browser_ahead.h"
#include "ostrel/pal/session_bus.h"
#include "ostrel/winsys/x11/display_server.h"
#include "ostrel_launcher.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPanicExitCode = 101;
// How long the launcher waits for the display's server to listen before the
// host's program goes on without the browser started ahead.
constexpr std::chrono::milliseconds kListenPatience{100};

[[noreturn]] void exit_now(int code) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// Runs the command and ends the process; returns only when the start
// configuration fails, which the host reports in its own words.
int run_builtin_command(const std::vector<std::string>& args) {
    const auto config = orvane::platform::load_windows_app_config();
    if (!config) return -1;
    const fs::path data_dir = config->data_dir;
    try {
        const auto code = orvane::host::run_on_cli_thread(
            [&] { return orvane::control::run_command_line(data_dir, args); });
        exit_now(code.value_or(0));
    } catch (const orvane::host::CliThreadPanicked&) {
        return kPanicExitCode;
    } catch (...) {
        orvane::host::print_panic("main", std::current_exception());
        return kPanicExitCode;
    }
}

// The host beside this executable, as an install has it; a build folder's
// copy of the launcher alone (as the end-to-end tests make) uses the build's.
fs::path host_executable(const fs::path& self) {
    std::error_code ec;
    if (auto beside = self.parent_path() / ostrel::kHostExecutableName; fs::is_regular_file(beside, ec)) return beside;
    return fs::path(OSTREL_BUILT_HOST);
}

// The desktop host draws its pages on an X server of its own, which takes
// about 30 ms to come up: started here, it comes up while the host's program
// is loaded (some 25 ms), and the host takes it over. So does the pages'
// browser, started as soon as that server listens (some 7 ms after its
// start): the browser connects to it some 60 ms later, when the server takes
// clients. Not for a command-line run or the update helper, which draw
// nothing.
void start_browser_display_ahead(const std::vector<std::string>& args) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    if ((args.size() > 1 && args[1] == orvane::update::kUpdateHelperFlag) || orvane::control::is_command_line_run())
        return;
    const auto config = orvane::platform::load_windows_app_config();
    if (!config) return;
    // The browser's environment as the host would give it: without a session
    // bus running, none is started for it either.
    ostrel::pal::use_only_a_running_session_bus();
    namespace x11 = ostrel::winsys::x11;
    auto server = x11::spawn_display_server(config->cache_dir / "browser-display", x11::kDefaultScreenWidth,
                                            x11::kDefaultScreenHeight);
    if (!server) return;
    orvane::webview::launch_pages_browser_ahead(
        config->cache_dir / "webview2", [&] { return x11::wait_for_listening(*server, kListenPatience); },
        server->authority);
    x11::hand_display_server_over(std::move(*server));
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::hold_quit_signals(true);
    const std::vector<std::string> args(argv, argv + argc);
    if (orvane::control::is_builtin_command_run(args)) {
        ostrel::hold_quit_signals(false);
        if (const int code = run_builtin_command(args); code >= 0) return code;
        ostrel::hold_quit_signals(true);
    }

    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << fmt::format("Error: cannot read this executable's path: {}\n", ec.message());
        return 1;
    }
    const fs::path host = host_executable(self);
    // Before the launcher's path is set: the host takes it out of what its children inherit.
    start_browser_display_ahead(args);
    // The host names this file, not its own, wherever it points others at the product.
    if (::setenv(ostrel::kLauncherVariable, self.c_str(), 1) != 0) {
        std::cerr << fmt::format("Error: cannot pass the launcher's path on: {}\n", std::strerror(errno));
        return 1;
    }
    ::execv(host.c_str(), argv);
    std::cerr << fmt::format("Error: cannot start the host {}: {}\n", host.string(), std::strerror(errno));
    return 1;
}
