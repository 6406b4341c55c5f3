// What `ostrel` runs: a command-line run or the desktop host, decided here.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "orvane/control/command_line.h"
#include "orvane/control/start_handover.h"
#include "orvane/host/cli_thread.h"
#include "orvane/host/extension_registry.h"
#include "orvane/host/host_errors.h"
#include "orvane/platform/app_paths.h"
#include "orvane/update/update_helper.h"
#include "orvane/webview/pages_browser_ahead.h"
#include "early_logs.h"
#include "host.h"
#include "ostrel/native/product_init.h"
#include "ostrel/pal/paths.h"
#include "ostrel/pal/session_bus.h"
#include "ostrel/winsys/x11/display_server.h"
#include "ostrel_launcher.h"
#include "ostrel_main.h"

namespace {

constexpr int kPanicExitCode = 101;

int run() {
    ostrel::native::product_init();

    {
        orvane::host::CliCommandNames names;
        for (const auto& extension : orvane::host::snapshot_extensions()) extension->register_cli_commands(names);
    }

    // A command-line run ends on a quit signal as any command does.
    if (orvane::control::is_command_line_run()) ostrel::hold_quit_signals(false);

    // Held until the host below is gone.
    std::optional<orvane::control::HostLock> host_lock;

    {
        const auto config = orvane::platform::load_windows_app_config();
        if (!config) {
            std::cerr << fmt::format("Error: {}\n",
                                     orvane::host::debug_string(orvane::host::AppStartError::platform(config.error())));
            return 1;
        }
        const std::filesystem::path data_dir = config->data_dir;
        const auto code = orvane::host::run_on_cli_thread(
            [&data_dir] { return orvane::control::run_command_line(data_dir); });
        // A handled command line ends the process here, with nothing of the GUI started.
        if (code) {
            orvane::webview::end_kept_pages_browser();
            ostrel::winsys::x11::end_kept_display_server();
            ostrel::end_process_now(*code);
        }
        // One host per state folder: a second start hands what it was given to
        // the running one, whose window comes to the front, and ends.
        auto claimed = orvane::control::claim_or_hand_over(data_dir, orvane::control::gui_run_targets());
        if (!claimed) {
            std::cerr << fmt::format("Error: {}\n", claimed.error().message);
            return 1;
        }
        if (!*claimed) {
            orvane::webview::end_kept_pages_browser();
            ostrel::winsys::x11::end_kept_display_server();
            return 0;
        }
        host_lock.emplace(std::move(**claimed));
    }

    orvane::windows::WindowsAppOptions options;
    {
        const auto exe = ostrel::pal::launcher_executable();
        if (!exe.empty() && orvane::update::consume_relaunch_marker(exe.parent_path())) {
            spdlog::info("started after an update: {}", exe.string());
            options.relaunched_after_update = true;
        }
    }
    // Leaving this scope destroys the host, which stops what it started.
    ostrel::Host host;
    if (auto started = host.start(options); !started) {
        std::cerr << fmt::format("Error: {}\n", orvane::host::debug_string(started.error()));
        std::cerr.flush();
        return 1;
    }
    return host.run();
}

}  // namespace

int ostrel_main() {
    // Also when started without the launcher.
    ostrel::hold_quit_signals(true);
    // Started by the launcher: that file, not this one, is what others are pointed at.
    if (const char* launcher = std::getenv(ostrel::kLauncherVariable)) {
        if (*launcher == '/') ostrel::pal::set_launcher_executable(launcher);
        ::unsetenv(ostrel::kLauncherVariable);
    }
    // The tray, notifications, keyring and theme use a session bus where one
    // runs; without one they would each start one, which outlives the host.
    ostrel::pal::use_only_a_running_session_bus();
    // Web-view message workers and pool threads may still hash while the process
    // exits; libcrypto's own exit clean-up would free its locks under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ostrel::keep_early_logs_off_stdout();
    try {
        return run();
    } catch (const orvane::host::CliThreadPanicked&) {
        // Its message was printed on the "cli" thread.
        return kPanicExitCode;
    } catch (...) {
        orvane::host::print_panic("main", std::current_exception());
        return kPanicExitCode;
    }
}

int ostrel_main(int argc, char** argv) {
    // Before any child starts: the descriptors of the server and browser the launcher started stay ours.
    ostrel::winsys::x11::keep_handed_over_display_server();
    orvane::webview::keep_handed_over_pages_browser();
    // The update helper runs alone: nothing of the host starts in it.
    const std::vector<std::string> args(argv, argv + argc);
    if (const auto plan = orvane::update::parse_update_helper_arguments(args)) {
        if (!*plan) {
            std::cerr << fmt::format("Error: {}\n", plan->error().message);
            return 2;
        }
        ostrel::hold_quit_signals(false);
        return orvane::update::run_update_helper(**plan, std::cout);
    }
    return ostrel_main();
}
