#pragma once
// The web-view UI thread: one dedicated thread ("orvane-webview-ui", named
// "ov-webview-ui" for the kernel) that owns every engine object of the process.
//
// It runs an event loop of our own: a locked FIFO of one-shot tasks woken
// through an eventfd, and timer tasks with deadlines. Other threads never touch
// engine objects; they post a task (run_on_ui_thread) or send a command to a
// web view's command queue (command_bridge.h), which a task drains.
//
// The thread starts on the first post or timer arming and runs until
// stop_ui_thread. Tasks run one per wake, in posting order, interleaved with due
// timer tasks. A task that throws is logged ("WebView UI task panicked") and the
// loop goes on.
#include <orvane/webview/limits.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace orvane::webview {

// A one-shot closure. Dropping it unrun releases what it captured.
using UiTask = std::move_only_function<void()>;

// Appends the task and makes sure a wake is on its way (starting the thread on
// first use; callers that arrive before it has started wait for it). Any thread,
// the UI thread included: a task posted from the UI thread runs on a later turn
// of the loop, never inside this call. Returns whether the wake could be
// signalled; callers may ignore it. Once the thread is stopped the task is
// dropped unrun, here, and false returned.
bool run_on_ui_thread(UiTask task);

// The ordered end of the UI thread, before the process's exit clean-up runs:
// once the task it is running returns (a nested wait in that task still gets
// the tasks and timers it waits for), the loop takes no further turn; the
// installed engine's stop_on_ui_thread runs there (engine.h); the tasks still
// queued and the timer tasks are dropped unrun, so that reply channels they
// hold close; every later post is refused; what the thread keeps of its own
// (the windows it created) ends with it, and it is joined. Never starts the
// thread. False when the thread was still in its task after `grace` (its queue
// is closed all the same and it is left to the process's end) and on the UI
// thread itself, which cannot wait for its own end. Any other thread; a second
// call finds it stopped.
bool stop_ui_thread(std::chrono::milliseconds grace);

// True only on the UI thread, and only once it has started. Never starts it.
bool on_webview_ui_thread() noexcept;

// The clock of timer tasks and of the close path's retries and deadline: steady
// time, unless the library's tests installed their own. Any thread.
Clock::time_point ui_clock_now() noexcept;

// UI thread only: runs `task` at `deadline` (on ui_clock_now) or as soon after as the loop is free.
// Among tasks due together the one scheduled first runs first, one per timer turn.
void schedule_ui_timer_task(Clock::time_point deadline, UiTask task);

// UI thread only: whether the web view with this UI key has a UI record that is
// in use at this moment (a command or other UI-thread code is working on it).
bool ui_command_in_progress(std::uint64_t ui_key);

// UI thread only: handles at most one pending event of the loop (a wake or a due
// timer), waiting up to `max_wait` for one. True when one was handled. Nested
// waits on the UI thread call this so that tasks, timers and engine callbacks
// keep running inside them.
bool pump_ui_once(std::chrono::milliseconds max_wait);

// A nested wait on the UI thread for something another thread completes
// without posting a task (an answer handled on a pipe's reader thread): hold
// one from before the first look at the awaited result until the wait ends.
// The completing thread then calls wake_ui_thread_waits, which makes the wait's
// pump_ui_once return so that it looks again.
class UiThreadWait {
public:
    UiThreadWait() noexcept;
    ~UiThreadWait();
    UiThreadWait(const UiThreadWait&) = delete;
    UiThreadWait& operator=(const UiThreadWait&) = delete;
};

// Any thread, after completing what a UiThreadWait may be waiting for: wakes
// the UI thread when such a wait is in progress; otherwise does nothing.
void wake_ui_thread_waits();

// The delay the UI timer is armed with for `deadline`: whole milliseconds until
// then (0 when passed), at most kMaxUiTimerDelayMs and at least 1.
std::uint32_t ui_timer_delay_ms(Clock::time_point deadline, Clock::time_point now) noexcept;

}  // namespace orvane::webview
