#pragma once
// The pipe client of one browser: NUL-terminated JSON commands go to the
// browser's fd 3 from the sending thread while nothing is queued and the pipe
// has room (both pipes are enlarged to kPipeBufferBytes where the system
// allows), else from a writer thread in order. A reader thread splits the
// browser's fd 4 at NUL bytes (a message read whole goes on before its NUL,
// which the browser writes apart), parses each message and posts it to the web-view
// UI thread, one task per message, in the order read. Replies and events of
// every session thus reach the UI thread in the browser's order. A message the
// sink claims on the reader thread skips the UI thread; it is offered only
// while the UI thread has handled every message posted before it, so whoever
// it answers sees the same order.
//
// When the browser's end closes (it exited or was killed), the reader kills the
// browser's process group, reaps the browser and posts one final `closed`.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::webview::chromium {

// What the reader hands on: one parsed message, or the end.
struct PipeSink {
    std::function<void(nlohmann::json message)> message;  // UI thread
    std::function<void()> closed;                          // UI thread, once
    // Reader thread: true when it took the message (it then never reaches
    // `message`). Optional.
    std::function<bool(nlohmann::json& message)> claim;
};

class CdpPipe {
public:
    // Takes ownership of both descriptors and of reaping `pid`. `name` names
    // the threads for the kernel (at most 15 characters are kept).
    // `profile`: the browser's folder, whose leftovers go once it is reaped.
    CdpPipe(pid_t pid, int command_fd, int event_fd, PipeSink sink, std::filesystem::path profile = {});
    // Kills the browser's group, then joins both threads.
    ~CdpPipe();
    CdpPipe(const CdpPipe&) = delete;
    CdpPipe& operator=(const CdpPipe&) = delete;

    // Sends one message (its JSON text, without the NUL): writes it at once when
    // nothing is queued, else queues it for the writer. Any thread; never blocks.
    void send(std::string text);

    // Kills the browser's process group unless the browser was already reaped
    // (its id may then belong to another process). Any thread.
    void kill();

    pid_t pid() const noexcept { return pid_; }

private:
    void read_loop(std::stop_token stop);
    void write_loop(std::stop_token stop);

    // What the reader's UI tasks share with it; they may outlive the pipe.
    struct Delivery {
        PipeSink sink;
        std::atomic<std::uint64_t> handled{0};  // messages the UI thread has handled
    };

    const pid_t pid_;
    const std::filesystem::path profile_;
    const int command_fd_;
    const int event_fd_;
    std::shared_ptr<Delivery> delivery_;

    std::mutex reap_mutex_;  // held while the browser is killed or reaped
    bool reaped_ = false;

    std::mutex mutex_;
    std::condition_variable_any wake_writer_;
    std::deque<std::string> outgoing_;
    bool writer_busy_ = false;  // the writer holds a message taken from outgoing_

    std::jthread writer_;
    std::jthread reader_;
};

}  // namespace orvane::webview::chromium
