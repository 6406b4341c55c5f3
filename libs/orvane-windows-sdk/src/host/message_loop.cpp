#include "orvane/windows/message_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <ostrel/winsys/window_system.h>

#include "orvane/log/logging.h"
#include "orvane/platform/host_exit.h"
#include "host/key_events.h"
#include "host/monitor_orientation_events.h"
#include "host/shortcuts.h"
#include "tray/tray_icon.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::string_view kLoopLog = "orvane_windows_sdk";
constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
constexpr unsigned char kStopWatcher = 0;

// Recorded by the first prepare_message_queue, never changed.
std::atomic<std::uint64_t> g_main_thread{0};

ws::ThreadId main_thread() { return static_cast<ws::ThreadId>(g_main_thread.load(std::memory_order_acquire)); }

// Signals reach the loop through a pipe: the handler may only write(2), and a
// thread of ours turns each byte into a quit message.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int signo) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void watch_signals(std::stop_token) {
    pthread_setname_np(pthread_self(), "orvane-signals");
    for (;;) {
        unsigned char byte = kStopWatcher;
        const auto n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kStopWatcher) return;
        quit_host_app();
    }
}

struct SignalWatcher {
    std::jthread thread;

    SignalWatcher() {
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
            log::warn(kLoopLog, "quit signals will not end the message loop: {}", std::strerror(errno));
            return;
        }
        // A full pipe must not block the handler; a dropped byte only loses a duplicate quit.
        ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
        thread = std::jthread(watch_signals);

        struct sigaction action {};
        action.sa_handler = &on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signo : kQuitSignals) {
            if (::sigaction(signo, &action, nullptr) != 0) {
                log::warn(kLoopLog, "cannot handle signal {}: {}", signo, std::strerror(errno));
            }
        }
    }

    ~SignalWatcher() {
        if (!thread.joinable()) return;
        const unsigned char stop = kStopWatcher;
        [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &stop, 1);
    }
};

}  // namespace

void prepare_message_queue() {
    const auto self = static_cast<std::uint64_t>(ws::current_thread_id());
    std::uint64_t none = 0;
    g_main_thread.compare_exchange_strong(none, self, std::memory_order_acq_rel);
    platform::install_exit_hook([] { quit_host_app(); });
    static SignalWatcher watcher;
    // The first page can take keys while the start still runs (the tray's
    // lookup on a slow session bus), before the loop below begins.
    start_publishing_key_events();
}

bool post_main_thread_task(WindowTask task) {
    if (main_thread() == ws::ThreadId::None) return false;
    return ws::post_thread_task(main_thread(), std::move(task));
}

void post_quit_message(std::int32_t code) {
    if (main_thread() != ws::ThreadId::None) {
        ws::post_thread_message(main_thread(), ws::WM_QUIT, ws::WParam(static_cast<std::uint32_t>(code)), 0);
    } else {
        ws::post_quit_message(code);
    }
}

void quit_host_app() { post_quit_message(0); }

std::int32_t run_message_loop() {
    prepare_message_queue();
    // The monitor's turns reach mini-apps while the loop runs.
    const auto orientation = start_monitor_orientation_events();
    ws::Message msg;
    while (ws::get_message(msg)) {
        if (msg.message == ws::WM_KEYDOWN && handle_loop_accelerator(static_cast<std::uint32_t>(msg.wparam))) continue;
        ws::translate_message(msg);
        ws::dispatch_message(msg);
    }
    stop_publishing_key_events();
    remove_tray_icon();
    stop_tray_thread();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(msg.wparam));
}

}  // namespace orvane::windows
