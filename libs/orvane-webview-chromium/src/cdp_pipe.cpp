#include "cdp_pipe.h"

#include "browser_process.h"
#include "browser_limits.h"
#include "cdp_text.h"
#include "nul_frames.h"

#include <orvane/webview/ui_thread.h>

#include <orvane/base/thread.h>
#include <orvane/log/logging.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::webview::chromium {
namespace {

constexpr std::string_view kTarget = "orvane_webview::chromium";

// Named, and given short slices: every answer a page or a caller waits for
// passes through these two threads in bursts of microseconds.
void name_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    (void)orvane::base::ask_time_slice(orvane::base::kShortBurstSlice);
}

// Writes what the pipe takes without waiting. A closed pipe gives EPIPE on
// this thread rather than a SIGPIPE ending the process.
std::size_t write_without_waiting(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::size_t done = 0;
    bool broken = false;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) broken = true;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (broken && !sigismember(&previous, SIGPIPE)) {
        // The signal is pending for this thread: take it before unblocking.
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

}  // namespace

CdpPipe::CdpPipe(pid_t pid, int command_fd, int event_fd, PipeSink sink, std::filesystem::path profile)
    : pid_(pid),
      profile_(std::move(profile)),
      command_fd_(command_fd),
      event_fd_(event_fd),
      delivery_(std::make_shared<Delivery>()) {
    delivery_->sink = std::move(sink);
    // Senders write without waiting; the writer thread waits for room.
    ::fcntl(command_fd_, F_SETFL, ::fcntl(command_fd_, F_GETFL) | O_NONBLOCK);
    // Room for a large message in one write each way, without the writer
    // thread or a reader wake per 64 KiB. Best effort: the default still works.
    ::fcntl(command_fd_, F_SETPIPE_SZ, static_cast<int>(kPipeBufferBytes));
    ::fcntl(event_fd_, F_SETPIPE_SZ, static_cast<int>(kPipeBufferBytes));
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
    std::unique_lock lock(mutex_);
    if (outgoing_.empty() && !writer_busy_) {
        // Nothing is ahead of it: written here, without a hand-off to the
        // writer thread; what the pipe does not take now is left to the writer.
        const auto taken = write_without_waiting(command_fd_, text);
        if (taken == text.size()) return;
        text.erase(0, taken);
    }
    outgoing_.push_back(std::move(text));
    lock.unlock();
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
            writer_busy_ = true;
        }
        std::string_view rest = next;
        while (!rest.empty()) {
            const ssize_t n = ::write(command_fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd room{command_fd_, POLLOUT, 0};
                ::poll(&room, 1, -1);
                continue;
            }
            if (n <= 0) {
                // The browser is gone; the reader reports it.
                orvane::log::debug(kTarget, "browser pipe write failed: {}", std::strerror(errno));
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        std::lock_guard lock(mutex_);
        writer_busy_ = false;
    }
}

void CdpPipe::read_loop(std::stop_token) {
    name_thread("ov-cdp-read");
    NulFrameReader frames(kMaxBrowserMessageBytes);
    frames.limit_frames_starting_with(std::string(kPageMessagePrefix), kMaxPageMessageEventBytes);
    std::uint64_t refused_page_messages = 0;
    std::string chunk(kPipeReadChunk, '\0');
    std::uint64_t posted = 0;  // messages posted to the UI thread
    const auto deliver = [this, &posted](nlohmann::json message) {
        auto& delivery = *delivery_;
        if (delivery.sink.claim && delivery.handled.load(std::memory_order_acquire) == posted &&
            delivery.sink.claim(message))
            return;
        ++posted;
        run_on_ui_thread([delivery = delivery_, message = std::move(message)]() mutable {
            struct Handled {
                std::atomic<std::uint64_t>& count;
                ~Handled() { count.fetch_add(1, std::memory_order_release); }
            } handled{delivery->handled};
            delivery->sink.message(std::move(message));
        });
    };
    const auto on_frame = [&deliver](std::string_view text) {
        auto message = parse_json_message(text);
        if (message.is_discarded() || !message.is_object()) {
            orvane::log::warn(kTarget, "ignoring a browser message that is not a JSON object");
            return;
        }
        deliver(std::move(message));
    };
    // A whole object needs nothing after it: it goes on without the wake its NUL
    // would take. Anything less waits for the NUL as before.
    const NulFrameReader::Early early = [&deliver](std::string_view text) {
        auto message = parse_json_message(text);
        if (message.is_discarded() || !message.is_object()) return false;
        deliver(std::move(message));
        return true;
    };
    const auto on_oversized = [&refused_page_messages](std::size_t limit) {
        if (limit == kMaxBrowserMessageBytes) {
            orvane::log::warn(kTarget, "skipping a browser message longer than {} bytes", kMaxBrowserMessageBytes);
            return;
        }
        // A flooding page refuses at a high rate: logged at power-of-two counts only.
        if (std::has_single_bit(++refused_page_messages))
            orvane::log::warn(kTarget,
                              "Dropping WebView message reason=message_too_large count={} (unread, over {} bytes)",
                              refused_page_messages, kMaxPageMessageEventBytes);
    };
    for (;;) {
        const ssize_t n = ::read(event_fd_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        frames.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), on_frame, on_oversized, early);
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
    remove_singleton_folder(profile_);
    run_on_ui_thread([delivery = delivery_] { delivery->sink.closed(); });
}

}  // namespace orvane::webview::chromium
