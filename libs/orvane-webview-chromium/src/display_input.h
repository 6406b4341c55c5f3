#pragma once
// The person's input that goes to a browser display as theirs there (a page's
// right button) runs in order on a thread of its own: a press looks its
// window up on the display and waits for the answer, and neither the thread
// that sent it nor the web views' thread (the host window's, busy with all
// else the window does) should wait with it.
#include <functional>
#include <memory>

namespace orvane::webview::chromium {

class DisplayInput {
public:
    DisplayInput();
    // What is queued still runs; the thread ends after it, on its own.
    ~DisplayInput();
    DisplayInput(const DisplayInput&) = delete;
    DisplayInput& operator=(const DisplayInput&) = delete;

    // Runs `job` after every job posted before it.
    void post(std::move_only_function<void()> job);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace orvane::webview::chromium
