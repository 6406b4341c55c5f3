#include "display_input.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace orvane::webview::chromium {

struct DisplayInput::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::move_only_function<void()>> jobs;
    bool started = false;
    bool ending = false;

    void run() {
        pthread_setname_np(pthread_self(), "display-input");
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return ending || !jobs.empty(); });
            if (jobs.empty()) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            // What the job held goes before the next wait, off the lock.
            job = nullptr;
            lock.lock();
        }
    }
};

DisplayInput::DisplayInput() : queue_(std::make_shared<Queue>()) {}

DisplayInput::~DisplayInput() {
    std::lock_guard lock(queue_->mutex);
    queue_->ending = true;
    queue_->ready.notify_one();
}

void DisplayInput::post(std::move_only_function<void()> job) {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    // The thread holds the queue, not this: a job may drop the last owner
    // of this input, and its end must not wait for its own thread.
    if (!std::exchange(queue_->started, true)) std::thread([queue = queue_] { queue->run(); }).detach();
    queue_->ready.notify_one();
}

}  // namespace orvane::webview::chromium
