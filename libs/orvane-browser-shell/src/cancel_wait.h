#pragma once
// Inside the browser shell: waiting for an answer that comes from another
// thread while the caller may cancel. An answer after the cancel is dropped.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/browser_shell/bookmarks.h"

namespace orvane::browser_shell::detail {

template <class T>
class CancelableAnswer {
public:
    // The callable that the answering side calls once, from any thread.
    auto deliverer() {
        return [state = state_](T value) {
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->changed.notify_all();
        };
    }
    // The answer, or none once `cancel` fired first.
    std::optional<T> wait(const CancelSignal& cancel) {
        ovapp::bridge::Signal::Watch watch;
        if (cancel) {
            watch = cancel->on_fire([state = state_] {
                std::lock_guard lock(state->mutex);
                state->canceled = true;
                state->changed.notify_all();
            });
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->value || state_->canceled; });
        return std::move(state_->value);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool canceled = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvane::browser_shell::detail
