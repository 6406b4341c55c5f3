/*
 * Producers append under the mutex and wake the consumer, which takes one message at a time and
 * runs it unlocked, so a task may itself post.
 */
#include "message_queue.h"

#include <utility>

namespace orvane::windows::detail {

void MessageQueue::post(WindowTask task) {
    {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(std::move(task));
    }
    ready_.notify_one();
}

void MessageQueue::post_quit(std::int32_t code) {
    {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(Quit{code});
    }
    ready_.notify_one();
}

std::int32_t MessageQueue::run() {
    for (;;) {
        Message message;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !messages_.empty(); });
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        // Messages queued behind the quit stay in the deque for a later run.
        if (auto* quit = std::get_if<Quit>(&message)) return quit->code;
        auto& task = std::get<WindowTask>(message);
        // An empty task is dropped, since calling it would throw std::bad_function_call.
        if (task) task();
    }
}

}  // namespace orvane::windows::detail
