#include "cdp_pipe.h"

#include "browser_process.h"
#include "browser_limits.h"

#include <orvane/webview/ui_thread.h>

#include <orvane/log/logging.h>

#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::webview::chromium {
namespace {

constexpr std::string_view kTarget = "orvane_webview::chromium";

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

CdpPipe::CdpPipe(pid_t pid, int command_fd, int event_fd, PipeSink sink)
    : pid_(pid), command_fd_(command_fd), event_fd_(event_fd), sink_(std::move(sink)) {
    writer_ = std::jthread([this](std::stop_token stop) { write_loop(stop); });
    reader_ = std::jthread([this](std::stop_token stop) { read_loop(stop); });
}

CdpPipe::~CdpPipe() {
    kill();
    writer_.request_stop();
    wake_writer_.notify_all();
    writer_ = {};
    reader_ = {};  // ends at the browser's EOF, after reaping it
    ::close(command_fd_);
    ::close(event_fd_);
}

void CdpPipe::kill() {
    std::lock_guard lock(reap_mutex_);
    if (!reaped_) kill_browser_group(pid_);
}

void CdpPipe::send(std::string text) {
    text.push_back('\0');
    {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(std::move(text));
    }
    wake_writer_.notify_one();
}

void CdpPipe::write_loop(std::stop_token stop) {
    name_thread("ov-cdp-write");
    // A browser that exits closes its end of the pipe; the write then fails with
    // EPIPE instead of a SIGPIPE ending the whole process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
        std::string next;
        {
            std::unique_lock lock(mutex_);
            if (!wake_writer_.wait(lock, stop, [&] { return !outgoing_.empty(); })) return;
            next = std::move(outgoing_.front());
            outgoing_.pop_front();
        }
        std::string_view rest = next;
        while (!rest.empty()) {
            const ssize_t n = ::write(command_fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The browser is gone; the reader reports it.
                orvane::log::debug(kTarget, "browser pipe write failed: {}", std::strerror(errno));
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

void CdpPipe::read_loop(std::stop_token) {
    name_thread("ov-cdp-read");
    std::string buffer;
    std::string chunk(kPipeReadChunk, '\0');
    bool skipping = false;  // inside a message longer than the limit
    for (;;) {
        const ssize_t n = ::read(event_fd_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view data(chunk.data(), static_cast<std::size_t>(n));
        while (!data.empty()) {
            const auto nul = data.find('\0');
            const std::string_view piece = data.substr(0, nul);
            if (!skipping) {
                if (buffer.size() + piece.size() > kMaxBrowserMessageBytes) {
                    orvane::log::warn(kTarget, "skipping a browser message longer than {} bytes",
                                      kMaxBrowserMessageBytes);
                    buffer.clear();
                    buffer.shrink_to_fit();
                    skipping = true;
                } else {
                    buffer.append(piece);
                }
            }
            if (nul == std::string_view::npos) break;
            data.remove_prefix(nul + 1);
            if (skipping) {
                skipping = false;
                continue;
            }
            auto message = nlohmann::json::parse(buffer, nullptr, false);
            buffer.clear();
            if (message.is_discarded() || !message.is_object()) {
                orvane::log::warn(kTarget, "ignoring a browser message that is not a JSON object");
                continue;
            }
            run_on_ui_thread([sink = sink_.message, message = std::move(message)]() mutable {
                sink(std::move(message));
            });
        }
    }
    // The browser closed its end: make sure nothing of it is left, then reap it.
    {
        std::lock_guard lock(reap_mutex_);
        kill_browser_group(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    run_on_ui_thread([closed = sink_.closed] { closed(); });
}

}  // namespace orvane::webview::chromium
