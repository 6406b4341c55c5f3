#pragma once
// A FIFO of tasks and quit messages for one consuming thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>

#include <orvane/windows/host_backend.h>

namespace orvane::windows::detail {

class MessageQueue {
public:
    // Any thread.
    void post(WindowTask task);
    void post_quit(std::int32_t code);

    // Runs tasks in order on the calling thread until a quit message; returns
    // its code. Blocks while empty. A throwing task ends the run with its failure.
    std::int32_t run();

private:
    struct Quit {
        std::int32_t code;
    };
    using Message = std::variant<WindowTask, Quit>;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
};

}  // namespace orvane::windows::detail
