/*
 * Feeds one process-wide queue from two sides and drains it on the thread that calls
 * run_message_loop. Tasks and quit codes are posted directly, while SIGINT and SIGTERM travel as
 * bytes through a pipe to a watcher thread that posts quit code 0. prepare_message_queue starts
 * that watcher; the queue itself is built on first use, so a post made earlier is kept until the
 * loop runs.
 */
#include "orvane/windows/message_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "message_queue.h"
#include "orvane/log/logging.h"

namespace orvane::windows {
namespace {

constexpr std::string_view kLogTarget = "orvane_windows_sdk";
constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
constexpr unsigned char kStopWatcher = 0;

detail::MessageQueue& main_queue() {
    static detail::MessageQueue queue;
    return queue;
}

// Signals reach the loop through a pipe: the handler may only write(2), and a
// thread of ours turns each byte into a quit message.
int g_signal_pipe[2] = {-1, -1};

// The byte is the signal number, which is not 0, so the watcher can't take it for kStopWatcher.
// errno is put back because the interrupted code may be about to read it.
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
        main_queue().post_quit(0);
    }
}

struct SignalWatcher {
    std::jthread thread;

    SignalWatcher() {
        // Without a pipe neither thread nor handlers are set up, so both signals keep the
        // disposition they had.
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
            log::warn(kLogTarget, "quit signals will not end the message loop: {}", std::strerror(errno));
            return;
        }
        // A full pipe must not block the handler; a dropped byte only loses a duplicate quit.
        ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
        thread = std::jthread(watch_signals);

        struct sigaction action {};
        action.sa_handler = &on_quit_signal;
        sigemptyset(&action.sa_mask);
        // Blocking calls that the signal interrupts are restarted where the system allows it,
        // instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (int signo : kQuitSignals) {
            if (::sigaction(signo, &action, nullptr) != 0) {
                log::warn(kLogTarget, "cannot handle signal {}: {}", signo, std::strerror(errno));
            }
        }
    }

    ~SignalWatcher() {
        // The watcher blocks in read and ignores its stop token, so the stop byte has to be
        // written before the jthread member joins.
        if (!thread.joinable()) return;
        const unsigned char stop = kStopWatcher;
        [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &stop, 1);
    }
};

}  // namespace

void prepare_message_queue() {
    // Building the queue before the watcher means it is destroyed after it, so the watcher thread
    // can still post until it is joined.
    main_queue();
    static SignalWatcher watcher;
}

void post_main_thread_task(WindowTask task) { main_queue().post(std::move(task)); }

void post_quit_message(std::int32_t code) { main_queue().post_quit(code); }

std::int32_t run_message_loop() { return main_queue().run(); }

}  // namespace orvane::windows
