// What `ostrel` runs: a command-line run or the desktop host, decided here.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "orvane/base/thread_set.h"
#include "orvane/control/command_line.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/host/cli_thread.h"
#include "orvane/host/extension_registry.h"
#include "orvane/host/host_errors.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/platform/app_paths.h"
#include "orvane/update/update_helper.h"
#include "orvane/windows/app_start.h"
#include "orvane/windows/message_loop.h"
#include "early_logs.h"
#include "ostrel/native/product_init.h"
#include "ostrel/pal/child_watcher.h"
#include "ostrel/pal/paths.h"
#include "ostrel_launcher.h"
#include "ostrel_main.h"

namespace {

constexpr int kPanicExitCode = 101;
// How long background tasks still running at exit get to return.
constexpr std::chrono::seconds kBackgroundTaskGrace{5};

[[noreturn]] void exit_now(int code) {
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

int run() {
    ostrel::native::product_init();

    {
        orvane::host::CliCommandNames names;
        for (const auto& extension : orvane::host::snapshot_extensions()) extension->register_cli_commands(names);
    }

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
        if (code) exit_now(*code);
    }

    orvane::windows::WindowsAppOptions options;
    {
        const auto exe = ostrel::pal::launcher_executable();
        if (!exe.empty() && orvane::update::consume_relaunch_marker(exe.parent_path())) {
            spdlog::info("started after an update: {}", exe.string());
            options.relaunched_after_update = true;
        }
    }
    if (auto started = orvane::windows::start_windows_app(options); !started) {
        std::cerr << fmt::format("Error: {}\n", orvane::host::debug_string(started.error()));
        std::cerr.flush();
        // What the start made before it failed (host windows, web views) must
        // not still be painted while the libraries' exit clean-up runs.
        (void)orvane::windows::stop_windows_app(kBackgroundTaskGrace);
        return 1;
    }
    const int code = orvane::windows::run_message_loop();
    const bool windows_stopped = orvane::windows::stop_windows_app(kBackgroundTaskGrace);
    // The cloud client's sign-ins and calls settle while the blocking pool
    // they wait on and the script runtimes they answer still run.
    const bool product_stopped = ostrel::native::product_shutdown(kBackgroundTaskGrace);
    // The endpoint file must not outlive the host: later runs would find a dead name.
    (void)orvane::control_runtime::install_control_server(false);
    // Background tasks must not run into the static destructors (they read
    // stores those close); one that will not return is cut off with the process.
    // The libraries' own threads first: the runtime's tasks wait for some of
    // them (a transfer, a file dialog), and those start no more once stopped.
    // The blocking pool next, in that order: the runtime's tasks post to it.
    // Its queued jobs are dropped; a running one that will not return is cut
    // off with the process.
    if (!windows_stopped || !product_stopped || !orvane::base::background_threads().stop(kBackgroundTaskGrace) ||
        !orvane::ovapp::stop_shared_runtime(kBackgroundTaskGrace) ||
        !orvane::messaging::stop_blocking_pool(kBackgroundTaskGrace)) {
        spdlog::warn("a background task outlasted the host; ending without cleanup");
        exit_now(code);
    }
    // Last: the tasks above may still have handed it a child.
    ostrel::pal::stop_child_watcher();
    return code;
}

}  // namespace

int ostrel_main() {
    // Started by the launcher: that file, not this one, is what others are pointed at.
    if (const char* launcher = std::getenv(ostrel::kLauncherVariable)) {
        if (*launcher == '/') ostrel::pal::set_launcher_executable(launcher);
        ::unsetenv(ostrel::kLauncherVariable);
    }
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
    // The update helper runs alone: nothing of the host starts in it.
    const std::vector<std::string> args(argv, argv + argc);
    if (const auto plan = orvane::update::parse_update_helper_arguments(args)) {
        if (!*plan) {
            std::cerr << fmt::format("Error: {}\n", plan->error());
            return 2;
        }
        return orvane::update::run_update_helper(**plan, std::cout);
    }
    return ostrel_main();
}
