#include <orvane/webview/ui_thread.h>

#include <orvane/webview/engine.h>

#include "log_targets.h"
#include "ui_thread_internal.h"
#include "fatal.h"

#include <orvane/base/thread.h>
#include <orvane/log/logging.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::webview {
namespace {

// The thread's full name is kept for logs; the kernel keeps 15 characters.
constexpr const char* kUiThreadName = "orvane-webview-ui";
constexpr const char* kUiThreadShortName = "ov-webview-ui";

struct TaskQueue {
    std::mutex mutex;
    std::deque<UiTask> tasks;
    bool wake_pending = false;  // a wake is signalled and not yet handled
    bool closed = false;        // stopped: posts are refused
};

TaskQueue& task_queue() {
    // Never destroyed: the UI thread outlives static destruction.
    static auto* q = new TaskQueue();
    return *q;
}

struct Report {
    int event_fd = -1;
    int event_fd_errno = 0;
};

// The thread's start and stop.
struct Life {
    std::mutex mutex;  // the start, and what the stop reads of it
    bool started = false;
    bool stop_requested = false;
    base::Thread thread;
    std::promise<void> ended;  // set once the loop and its clean-up are done
    std::future<void> ended_future = ended.get_future();
    std::mutex stop_mutex;        // one stop at a time
    std::optional<bool> stopped;  // under stop_mutex: what the stop found
};

Life& life() {
    // Never destroyed: a post can come during static destruction.
    static auto* l = new Life();
    return *l;
}

std::atomic<bool> g_started{false};
std::atomic<bool> g_stop{false};  // the loop takes no further turn
std::atomic<Clock::time_point (*)()> g_ui_clock{nullptr};
std::atomic<int> g_event_fd{-1};
std::atomic<std::uint64_t> g_wakes{0};        // signalled, not yet handled
std::atomic<std::uint64_t> g_wakes_posted{0};  // ever signalled
std::atomic<int> g_ui_thread_waits{0};         // UiThreadWait objects alive

// Everything below is touched on the UI thread only.
thread_local bool t_on_ui_thread = false;

struct TimerEntry {
    Clock::time_point deadline;
    UiTask task;
};
thread_local std::vector<TimerEntry> t_timer_tasks;
thread_local std::optional<Clock::time_point> t_timer_due;
thread_local std::uint32_t t_timer_period_ms = 0;

void run_guarded(UiTask& task) {
    try {
        task();
    } catch (...) {
        orvane::log::error(kTargetUiThread, "WebView UI task panicked");
    }
}

void run_ui_loop();

// Refuses every later post and drops the queued tasks, outside the lock: one
// that is destroyed may post again.
void close_task_queue() {
    std::deque<UiTask> dropped;
    {
        auto& q = task_queue();
        std::lock_guard lock(q.mutex);
        q.closed = true;
        q.wake_pending = false;
        dropped.swap(q.tasks);
    }
}

void ui_thread_main(std::promise<Report>& report) {
    t_on_ui_thread = true;
    Report r;
    r.event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r.event_fd < 0) r.event_fd_errno = errno;
    report.set_value(r);
    run_ui_loop();
    if (auto engine = webview_engine()) {
        try {
            engine->stop_on_ui_thread();
        } catch (...) {
            orvane::log::error(kTargetUiThread, "WebView engine stop panicked");
        }
    }
    // From here on this is no longer the UI thread: whatever the dropped tasks
    // and timers release goes through the refusing posts, not the engine.
    t_on_ui_thread = false;
    close_task_queue();
    {
        auto timers = std::move(t_timer_tasks);
        t_timer_tasks.clear();
        t_timer_due.reset();
    }
    life().ended.set_value();
}

// Starts the thread unless it started or a stop came first; whether there is
// one (it may have ended since).
bool ensure_ui_thread() {
    if (g_started.load(std::memory_order_acquire)) return true;
    auto& l = life();
    std::lock_guard lock(l.mutex);
    if (l.started) return true;
    if (l.stop_requested) return false;
    std::promise<Report> report;
    auto started = report.get_future();
    auto thread = base::Thread::start({kUiThreadShortName, kUiThreadStackBytes},
                                      [&report] { ui_thread_main(report); });
    if (!thread) fatal("spawn WebView UI thread");
    Report r;
    try {
        r = started.get();
    } catch (const std::future_error&) {
        fatal("WebView UI thread failed to start");
    }
    l.thread = std::move(*thread);
    g_event_fd.store(r.event_fd, std::memory_order_release);
    l.started = true;
    g_started.store(true, std::memory_order_release);
    if (r.event_fd < 0) {
        orvane::log::error(kTargetUiThread, "WebView UI dispatcher window could not be created");
    } else {
        orvane::log::debug(kTargetUiThread, "WebView UI thread {} started", kUiThreadName);
    }
    return true;
}

// Signals one wake to the loop.
bool post_ui_wake() {
    if (!ensure_ui_thread()) return false;
    g_wakes.fetch_add(1, std::memory_order_acq_rel);
    g_wakes_posted.fetch_add(1, std::memory_order_relaxed);
    const int fd = g_event_fd.load(std::memory_order_acquire);
    if (fd < 0) return false;
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN means the counter is saturated: the loop is woken anyway.
    return n == sizeof one || errno == EAGAIN;
}

void rearm_ui_timer() {
    if (t_timer_tasks.empty()) {
        t_timer_due.reset();
        return;
    }
    const TimerEntry* earliest = &t_timer_tasks.front();
    for (const auto& e : t_timer_tasks)
        if (e.deadline < earliest->deadline) earliest = &e;
    const auto now = ui_clock_now();
    t_timer_period_ms = ui_timer_delay_ms(earliest->deadline, now);
    t_timer_due = now + std::chrono::milliseconds(t_timer_period_ms);
}

void handle_wake() {
    UiTask task;
    bool remain = false;
    {
        auto& q = task_queue();
        std::lock_guard lock(q.mutex);
        if (!q.tasks.empty()) {
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        remain = !q.tasks.empty();
        q.wake_pending = remain;
    }
    // Re-signal before running, so the backlog keeps moving even when this task
    // waits inside a nested loop.
    if (remain) post_ui_wake();
    if (task) run_guarded(task);
}

void handle_timer() {
    const auto now = ui_clock_now();
    UiTask due;
    std::size_t best = t_timer_tasks.size();
    for (std::size_t i = 0; i < t_timer_tasks.size(); ++i) {
        if (t_timer_tasks[i].deadline > now) continue;
        if (best == t_timer_tasks.size() || t_timer_tasks[i].deadline < t_timer_tasks[best].deadline)
            best = i;
    }
    if (best != t_timer_tasks.size()) {
        due = std::move(t_timer_tasks[best].task);
        if (best + 1 != t_timer_tasks.size()) t_timer_tasks[best] = std::move(t_timer_tasks.back());
        t_timer_tasks.pop_back();
    }
    rearm_ui_timer();
    if (due) run_guarded(due);
}

// Handles one ready event: posted wakes first, then a due timer.
bool dispatch_ready() {
    std::uint64_t n = g_wakes.load(std::memory_order_acquire);
    while (n > 0) {
        if (g_wakes.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
            handle_wake();
            return true;
        }
    }
    if (t_timer_due && ui_clock_now() >= *t_timer_due) {
        // Periodic like a window timer; handle_timer re-arms it anyway.
        t_timer_due = ui_clock_now() + std::chrono::milliseconds(t_timer_period_ms);
        handle_timer();
        return true;
    }
    return false;
}

// Sleeps until a wake is signalled, the timer is due, or `max_wait` passes.
void wait_for_event(std::optional<std::chrono::milliseconds> max_wait) {
    int timeout_ms = -1;
    if (t_timer_due) {
        const auto left = *t_timer_due - ui_clock_now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000));
    }
    if (max_wait) {
        const int cap = static_cast<int>(std::max<long long>(0, max_wait->count()));
        timeout_ms = timeout_ms < 0 ? cap : std::min(timeout_ms, cap);
    }
    const int fd = g_event_fd.load(std::memory_order_acquire);
    if (fd < 0) {
        // No wake channel: poll the counters in slices instead.
        const int slice = static_cast<int>(kWaitSlice.count());
        ::poll(nullptr, 0, timeout_ms < 0 ? slice : std::min(timeout_ms, slice));
        return;
    }
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0 && (p.revents & POLLIN)) {
        std::uint64_t drained;
        (void)!::read(fd, &drained, sizeof drained);
    }
}

void run_ui_loop() {
    while (!g_stop.load(std::memory_order_acquire)) {
        if (!dispatch_ready()) wait_for_event(std::nullopt);
    }
}

}  // namespace

bool run_on_ui_thread(UiTask task) {
    bool refused = false;
    bool was_pending = false;
    {
        auto& q = task_queue();
        std::lock_guard lock(q.mutex);
        if (q.closed) {
            refused = true;
        } else {
            q.tasks.push_back(std::move(task));
            was_pending = q.wake_pending;
            q.wake_pending = true;
        }
    }
    if (refused) {
        // Dropped here, outside the lock: its destruction may post again.
        UiTask dropped = std::move(task);
        return false;
    }
    // At most one wake is outstanding at a time.
    if (!was_pending) return post_ui_wake();
    return true;
}

bool stop_ui_thread(std::chrono::milliseconds grace) {
    if (on_webview_ui_thread()) return false;
    auto& l = life();
    std::lock_guard stop_lock(l.stop_mutex);
    if (l.stopped) return *l.stopped;
    bool started;
    {
        std::lock_guard lock(l.mutex);
        l.stop_requested = true;
        started = l.started;
    }
    if (!started) {
        close_task_queue();
        l.stopped = true;
        return true;
    }
    // A wake after the flag: an idle loop looks at it again.
    g_stop.store(true, std::memory_order_release);
    (void)post_ui_wake();
    if (l.ended_future.wait_for(grace) != std::future_status::ready) {
        close_task_queue();
        orvane::log::warn(kTargetUiThread, "WebView UI thread {} is still in a task; left to the process's end",
                          kUiThreadName);
        (void)l.thread.detach();
        l.stopped = false;
        return false;
    }
    (void)l.thread.join();
    l.stopped = true;
    orvane::log::debug(kTargetUiThread, "WebView UI thread {} stopped", kUiThreadName);
    return true;
}

bool on_webview_ui_thread() noexcept { return t_on_ui_thread; }

// Sequentially consistent on both sides: a completing thread that sees no wait
// finished its completion before the wait's first look, which then finds it.
UiThreadWait::UiThreadWait() noexcept { g_ui_thread_waits.fetch_add(1, std::memory_order_seq_cst); }
UiThreadWait::~UiThreadWait() { g_ui_thread_waits.fetch_sub(1, std::memory_order_seq_cst); }

void wake_ui_thread_waits() {
    if (g_ui_thread_waits.load(std::memory_order_seq_cst) > 0) post_ui_wake();
}

Clock::time_point ui_clock_now() noexcept {
    const auto now = g_ui_clock.load(std::memory_order_acquire);
    return now ? now() : Clock::now();
}

void set_ui_clock_for_testing(Clock::time_point (*now)()) noexcept {
    g_ui_clock.store(now, std::memory_order_release);
}

void schedule_ui_timer_task(Clock::time_point deadline, UiTask task) {
    if (!on_webview_ui_thread()) {
        run_on_ui_thread([deadline, task = std::move(task)]() mutable {
            schedule_ui_timer_task(deadline, std::move(task));
        });
        return;
    }
    t_timer_tasks.push_back({deadline, std::move(task)});
    rearm_ui_timer();
}

bool pump_ui_once(std::chrono::milliseconds max_wait) {
    if (!on_webview_ui_thread()) return false;
    // The wake descriptor can still be readable from wakes the loop handled
    // without sleeping: a return from the sleep is not yet an event.
    const auto end = Clock::now() + max_wait;
    for (;;) {
        if (dispatch_ready()) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        wait_for_event(left);
    }
}

std::uint32_t ui_timer_delay_ms(Clock::time_point deadline, Clock::time_point now) noexcept {
    if (deadline <= now) return 1;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const auto ms = static_cast<std::uint64_t>(left) / 1'000'000u;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(ms, 1, kMaxUiTimerDelayMs));
}

std::uint64_t ui_wakes_posted_for_testing() noexcept {
    return g_wakes_posted.load(std::memory_order_relaxed);
}

bool ui_thread_stop_requested_for_testing() noexcept { return g_stop.load(std::memory_order_acquire); }

std::optional<std::uint32_t> ui_timer_armed_delay_for_testing() {
    if (!t_timer_due) return std::nullopt;
    return t_timer_period_ms;
}

}  // namespace orvane::webview
