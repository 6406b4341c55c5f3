// Per-thread message queues: posting, sending, taking, dispatching, timers,
// loops and the clock they read.
#include "state.h"

#include <pthread.h>

#include <algorithm>

namespace ostrel::winsys {

using namespace detail;

// ---------------------------------------------------------------- clock

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    {
        // Released before the queues are woken, since the threads that wake read now(), which
        // takes the same mutex.
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    wake_all_queues();
}

void set_clock(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard lock(sys().mutex);
        // A null clock brings back the steady clock, so current_clock always has one to return.
        sys().clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    }
    // Waiting threads worked out their sleep from the old clock and must do so again.
    wake_all_queues();
}

std::shared_ptr<Clock> current_clock() {
    std::lock_guard lock(sys().mutex);
    return sys().clock;
}

std::uint64_t tick_count() {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(current_clock()->now().time_since_epoch()).count());
}

namespace detail {

namespace {

// Closes the thread's queue when the thread ends: waiting senders get 0 and
// queued tasks are destroyed unrun.
struct QueueHolder {
    // The strong reference that ties the queue to its thread. The system's table holds weak ones,
    // but window records share ownership too, so the queue can outlive the thread.
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        std::deque<PostedMessage> dropped;
        std::deque<SentMessage> unanswered;
        {
            std::lock_guard lock(queue->mutex);
            // Closing comes first and under the same lock as the swaps: enqueue and send_message
            // test this flag under that lock, so nothing can slip in after the lists are emptied.
            queue->closed = true;
            dropped.swap(queue->posted);
            unanswered.swap(queue->sent);
            queue->timers.clear();
        }
        for (auto& s : unanswered) {
            // Each sender's mutex is taken with this queue's own lock already released, so two
            // queue locks are never held together here.
            std::lock_guard lock(s.state->sender->mutex);
            s.state->done = true;
            s.state->sender->signal();
        }
        {
            std::lock_guard lock(sys().mutex);
            auto& s = sys();
            for (auto it = s.windows.begin(); it != s.windows.end();) {
                // Windows belong to the thread that owns their queue and go with it; their handles
                // also leave the top-level and message-only lists and the input slots.
                if (it->second->queue == queue) {
                    const Hwnd gone = it->second->hwnd;
                    std::erase(s.top_levels, gone);
                    std::erase(s.message_only, gone);
                    forget_input_slots_locked(gone);
                    it = s.windows.erase(it);
                } else {
                    ++it;
                }
            }
            s.queues.erase(static_cast<std::uint64_t>(queue->id));
        }
    }
};

thread_local QueueHolder t_queue;

}  // namespace

std::shared_ptr<ThreadQueue> this_queue() {
    // The queue is made the first time a thread needs one, and ids are handed out in that order. A
    // thread that never calls in has none.
    if (!t_queue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        std::lock_guard lock(sys().mutex);
        q->id = static_cast<ThreadId>(sys().next_thread++);
        sys().queues[static_cast<std::uint64_t>(q->id)] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// Null for a thread that has no queue yet; unlike this_queue, it does not make one.
std::shared_ptr<ThreadQueue> existing_queue() { return t_queue.queue; }

void wake_all_queues() {
    // Strong references are gathered under the system lock and signalled after it, so queues
    // cannot vanish in between and the two kinds of lock are not nested.
    std::vector<std::shared_ptr<ThreadQueue>> all;
    {
        std::lock_guard lock(sys().mutex);
        for (auto& [id, weak] : sys().queues)
            if (auto q = weak.lock()) all.push_back(std::move(q));
    }
    for (auto& q : all) {
        std::lock_guard lock(q->mutex);
        q->signal();
    }
}

namespace {

// Moves the items of `from` addressed to `hwnd` into `to`, keeping the order of the rest.
template <class Item>
void move_for_window(std::deque<Item>& from, std::vector<Item>& to, Hwnd hwnd) {
    for (auto it = from.begin(); it != from.end();) {
        if (it->msg.hwnd == hwnd) {
            to.push_back(std::move(*it));
            it = from.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void drop_window_messages(const WindowRecord& w) {
    // Declared outside the locked block so that the closures outlive the lock.
    std::vector<PostedMessage> dropped;
    std::vector<SentMessage> unanswered;
    {
        std::lock_guard lock(w.queue->mutex);
        auto& q = *w.queue;
        move_for_window(q.posted, dropped, w.hwnd);
        move_for_window(q.sent, unanswered, w.hwnd);
        std::erase_if(q.translated, [&](const Message& m) { return m.hwnd == w.hwnd; });
        std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == w.hwnd; });
        std::erase(q.dirty, w.hwnd);
    }
    // Their senders are blocked in send_message and would wait for ever if the messages just
    // disappeared.
    for (auto& s : unanswered) {
        std::lock_guard lock(s.state->sender->mutex);
        s.state->done = true;
        s.state->sender->signal();
    }
    // `dropped` goes out of scope here: closures die unrun, outside every lock.
}

}  // namespace detail

namespace {

std::shared_ptr<ThreadQueue> queue_of(ThreadId thread) {
    std::lock_guard lock(sys().mutex);
    // Null both for an unknown id and for a queue whose last owner has gone.
    auto it = sys().queues.find(static_cast<std::uint64_t>(thread));
    return it == sys().queues.end() ? nullptr : it->second.lock();
}

Message make_message(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    // tick_count takes the system lock to fetch the clock, so the time must be read before that
    // lock is taken here for the cursor position.
    Message m{hwnd, msg, w, l, tick_count(), {}};
    std::lock_guard lock(sys().mutex);
    m.pt = sys().cursor_pos;
    return m;
}

bool enqueue(const std::shared_ptr<ThreadQueue>& q, PostedMessage pm) {
    std::lock_guard lock(q->mutex);
    // A window record can still lead to the queue of a thread that has ended; the post then fails
    // instead of piling up unread.
    if (q->closed) return false;
    q->posted.push_back(std::move(pm));
    q->signal();
    return true;
}

void answer(SentMessage& s, LResult result) {
    // The lock is that of the sender's queue, not of this one: the sender checks `done` under it,
    // so the result is complete when it sees the flag.
    std::lock_guard lock(s.state->sender->mutex);
    s.state->result = result;
    s.state->done = true;
    s.state->sender->signal();
}

// Runs every message sent to this thread; returns how many ran.
std::size_t run_sent(ThreadQueue& q) {
    std::size_t n = 0;
    for (;;) {
        SentMessage s;
        {
            std::lock_guard lock(q.mutex);
            if (q.sent.empty()) return n;
            s = std::move(q.sent.front());
            q.sent.pop_front();
        }
        // The procedure runs with no queue lock held, so it may send, post or take messages
        // itself. The sender is released only when it returns.
        answer(s, call_proc(s.msg.hwnd, s.msg.message, s.msg.wparam, s.msg.lparam));
        ++n;
    }
}

bool in_filter(const Message& m, Hwnd filter, std::uint32_t min, std::uint32_t max) {
    // A window filter matches that handle exactly, so thread messages with a null handle do not
    // pass it. A range of 0 to 0 means every message; 0 to 5 lets 3 through but not 6.
    if (filter != Hwnd::Null && m.hwnd != filter) return false;
    if (min == 0 && max == 0) return true;
    return m.message >= min && m.message <= max;
}

// The next ready message, or none. Sent messages are dispatched on the way.
std::optional<Message> take(Hwnd filter, std::uint32_t min, std::uint32_t max, bool remove) {
    auto qp = this_queue();
    auto& q = *qp;
    // Each pass tries the sources in a fixed order: sent messages, translated ones, posted ones,
    // raw input, quit, paint, then timers. Running or translating something starts a new pass,
    // because it may have added work of a higher rank.
    for (;;) {
        run_sent(q);
        std::optional<RawInput> raw;
        {
            std::lock_guard lock(q.mutex);
            // A message may have been sent between run_sent and this lock; it goes before
            // everything below.
            if (!q.sent.empty()) continue;
            for (auto it = q.translated.begin(); it != q.translated.end(); ++it) {
                if (!in_filter(*it, filter, min, max)) continue;
                Message m = *it;
                if (remove) q.translated.erase(it);
                return m;
            }
            for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
                if (!in_filter(it->msg, filter, min, max)) continue;
                Message m = it->msg;
                if (it->task) {
                    if (!remove) return m;  // a peek sees the task without taking its box
                    // Ownership of the box moves into wparam as a raw pointer. Whoever removed the
                    // message must hand it to run_window_task once, which frees it.
                    m.wparam = reinterpret_cast<WParam>(it->task.release());
                }
                if (remove) q.posted.erase(it);
                return m;
            }
            // Raw input is left alone when the filter could not accept what comes of it: with a
            // window filter, or a range that ends below WM_KEYDOWN.
            const bool input_wanted = filter == Hwnd::Null && (min == 0 && max == 0 ? true : max >= WM_KEYDOWN);
            if (input_wanted && !q.input.empty()) {
                raw = std::move(q.input.front());
                q.input.pop_front();
            } else if (q.quit && filter == Hwnd::Null && in_filter(Message{Hwnd::Null, WM_QUIT, 0, 0, 0, {}}, filter, min, max)) {
                Message m{Hwnd::Null, WM_QUIT, WParam(q.quit_code), 0, 0, {}};
                // Quit is a flag and not a queued entry, so it comes up after posted messages and
                // wanted input. A peek without removal leaves it set.
                if (remove) q.quit = false;
                return m;
            }
        }
        if (raw) {
            if (move_size_takes(*raw)) continue;
            // Translation runs without the queue lock. Its messages go to the end of the
            // translated list and are picked up, filtered, on the next pass; those that do not
            // match stay there in order.
            std::vector<Message> made;
            translate_input(q, *raw, made);
            std::lock_guard lock(q.mutex);
            q.translated.insert(q.translated.end(), made.begin(), made.end());
            continue;
        }
        // Paint, then timers: they are made only when nothing else waits.
        std::vector<Hwnd> dirty;
        {
            std::lock_guard lock(q.mutex);
            // Works on a copy, because the system lock is taken below and the order is system lock
            // first, queue lock second.
            dirty = q.dirty;
        }
        for (auto h : dirty) {
            bool needs = false;
            {
                std::lock_guard lock(sys().mutex);
                auto w = find_locked(h);
                needs = w && w->update && visible_locked(*w);
                // Only windows that are gone or have nothing to update leave the list. A hidden
                // window with an update stays, and gets its paint once visible.
                if (!w || !w->update) {
                    std::lock_guard qlock(q.mutex);
                    std::erase(q.dirty, h);
                }
            }
            if (!needs) continue;
            Message m = make_message(h, WM_PAINT, 0, 0);
            // The message does not clear the update; begin_paint or validate_rect does. A handler
            // that calls neither sees WM_PAINT again, and timers wait behind it.
            if (in_filter(m, filter, min, max)) return m;
        }
        const auto now = current_clock()->now();
        std::lock_guard lock(q.mutex);
        Timer* best = nullptr;
        for (auto& t : q.timers) {
            if (t.due > now) continue;
            if (!in_filter(Message{t.hwnd, WM_TIMER, 0, 0, 0, {}}, filter, min, max)) continue;
            // The earliest due timer wins, and among equals the one set first.
            if (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)) best = &t;
        }
        if (!best) return std::nullopt;
        Message m{best->hwnd, WM_TIMER, best->id, 0, std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()), {}};
        // The next time counts from now, not from the missed one, so late timers do not pile up:
        // period 100, due at 1000, taken at 1350 gives one message and a next time of 1450.
        if (remove) best->due = now + std::chrono::milliseconds(best->period_ms);
        return m;
    }
}

// Waits for a wake-up of this queue, for at most `limit` of real time, or until
// the earliest timer is due on a real clock.
bool wait_on_queue(std::chrono::milliseconds limit) {
    auto qp = this_queue();
    auto clock = current_clock();
    std::unique_lock lock(qp->mutex);
    // Work that came in before the lock was taken has already given its signal, so waiting for
    // another could sleep through it.
    if (!qp->sent.empty() || !qp->posted.empty() || !qp->input.empty() || !qp->translated.empty() || qp->quit)
        return true;
    auto wait_for = limit;
    if (!clock->manual()) {
        const auto now = clock->now();
        for (auto& t : qp->timers) {
            if (t.due <= now) return true;
            // Rounded up, so that 2.3 ms left waits 3 ms; rounding down would wake early and find
            // the timer not yet due.
            wait_for = std::min(wait_for, std::chrono::ceil<std::chrono::milliseconds>(t.due - now));
        }
    } else {
        // A manual clock does not move with real time, so no sleep can be worked out from it.
        // ManualClock::advance wakes the queue instead.
        const auto now = clock->now();
        for (auto& t : qp->timers)
            if (t.due <= now) return true;
    }
    // The count is read under the lock that the wait releases. A signal after this point changes
    // it, and a spurious wake-up does not.
    const auto seen = qp->signals;
    return qp->wake.wait_for(lock, wait_for, [&] { return qp->signals != seen; });
}

}  // namespace

ThreadId current_thread_id() { return this_queue()->id; }

bool post_message(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    auto rec = find(hwnd);
    // A window being destroyed takes no more posts, as its pending ones are dropped.
    if (!rec || rec->destroying) return false;
    return enqueue(rec->queue, PostedMessage{make_message(hwnd, msg, w, l), nullptr});
}

bool post_thread_message(ThreadId thread, std::uint32_t msg, WParam w, LParam l) {
    auto q = queue_of(thread);
    if (!q) return false;
    // Only the flag and the code are set, so a second quit before the first is taken replaces its
    // code.
    if (msg == WM_QUIT) {
        std::lock_guard lock(q->mutex);
        q->quit = true;
        q->quit_code = std::int32_t(w);
        q->signal();
        return true;
    }
    return enqueue(q, PostedMessage{make_message(Hwnd::Null, msg, w, l), nullptr});
}

LResult send_message(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    auto rec = find(hwnd);
    if (!rec) return 0;
    auto self = this_queue();
    // On the window's own thread the procedure is called directly; queuing would make the thread
    // wait for itself.
    if (rec->queue == self) return call_proc(hwnd, msg, w, l);
    auto state = std::make_shared<SendState>();
    state->sender = self;
    Message m = make_message(hwnd, msg, w, l);  // takes the system lock: not under a queue lock
    {
        std::lock_guard lock(rec->queue->mutex);
        if (rec->queue->closed) return 0;
        rec->queue->sent.push_back(SentMessage{m, state});
        rec->queue->signal();
    }
    for (;;) {
        // Messages sent to this thread are run while it waits. If A sends to B and B's handler
        // sends back to A, A answers here and both go on.
        run_sent(*self);
        std::unique_lock lock(self->mutex);
        if (state->done) return state->result;
        if (!self->sent.empty()) continue;
        // Taken under the same lock as the check of `done`, so an answer given between the check
        // and the wait still ends the wait.
        const auto seen = self->signals;
        self->wake.wait(lock, [&] { return self->signals != seen; });
    }
}

bool post_task(Hwnd hwnd, Task task) {
    auto box = std::make_unique<TaskBox>(TaskBox{std::move(task)});
    auto rec = find(hwnd);
    if (!rec || rec->destroying) return false;  // the box dies here, unrun
    return enqueue(rec->queue, PostedMessage{make_message(hwnd, WM_APP_WINDOW_TASK, 0, 0), std::move(box)});
}

void run_window_task(WParam boxed) {
    // Zero is what a peeked task message carries, as the box is still in the queue then.
    if (boxed == 0) return;
    // The box is owned from here on and freed even if the task throws.
    std::unique_ptr<TaskBox> box(reinterpret_cast<TaskBox*>(boxed));
    if (box->task) box->task();
}

bool post_thread_task(ThreadId thread, Task task) {
    auto box = std::make_unique<TaskBox>(TaskBox{std::move(task)});
    auto q = queue_of(thread);
    if (!q) return false;
    return enqueue(q, PostedMessage{make_message(Hwnd::Null, WM_APP_WINDOW_TASK, 0, 0), std::move(box)});
}

bool peek_message(Message& out, Hwnd filter, std::uint32_t min, std::uint32_t max, std::uint32_t remove) {
    auto m = take(filter, min, max, remove & PM_REMOVE);
    if (!m) return false;
    out = *m;
    return true;
}

bool get_message(Message& out) {
    for (;;) {
        if (auto m = take(Hwnd::Null, 0, 0, true)) {
            out = *m;
            // False for WM_QUIT, but `out` is filled in either case, as run_message_loop reads the
            // exit code from it.
            return out.message != WM_QUIT;
        }
        wait_on_queue(std::chrono::hours(24));
    }
}

bool wait_message(std::chrono::milliseconds timeout) { return wait_on_queue(timeout); }

LResult dispatch_message(const Message& msg) {
    if (msg.hwnd == Hwnd::Null) {
        if (msg.message == WM_APP_WINDOW_TASK) run_window_task(msg.wparam);
        return 0;
    }
    if (msg.message == WM_TIMER) {
        TimerProc proc;
        if (auto rec = find(msg.hwnd)) {
            std::lock_guard lock(rec->queue->mutex);
            // The callback is copied under the lock and called after it, so that it can set or
            // kill timers, its own included. Without a callback the message goes to the window
            // procedure.
            for (auto& t : rec->queue->timers)
                if (t.hwnd == msg.hwnd && t.id == msg.wparam) proc = t.proc;
        }
        if (proc) {
            proc(msg.hwnd, msg.wparam, msg.time);
            return 0;
        }
    }
    return call_proc(msg.hwnd, msg.message, msg.wparam, msg.lparam);
}

bool translate_message(const Message& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
    // An injected key-down (0x4F56 in bits 32 to 47 of lParam) comes with the
    // WM_CHAR its injector posts; a second one would type the character twice.
    if (((std::uint64_t(msg.lparam) >> 32) & 0xFFFF) == 0x4F56) return false;
    const bool shift = key_state(VK_SHIFT) < 0;
    const bool caps = key_state(VK_CAPITAL) & 1;
    char32_t ch = us_layout_char(std::uint32_t(msg.wparam), shift, caps);
    // With Ctrl held, letters become their place in the alphabet: `a` gives 1 and `z` gives 26, in
    // either case.
    if (key_state(VK_CONTROL) < 0 && ch >= U'a' && ch <= U'z') ch = ch - U'a' + 1;  // control characters
    else if (key_state(VK_CONTROL) < 0 && ch >= U'A' && ch <= U'Z') ch = ch - U'A' + 1;
    if (ch == 0) return false;
    auto q = this_queue();
    Message m = msg;
    m.message = msg.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    m.wparam = WParam(ch);
    std::lock_guard lock(q->mutex);
    // Put at the front so that the character is the next translated message taken, ahead of keys
    // already waiting behind this one.
    q->translated.push_front(m);
    return true;
}

void post_quit_message(std::int32_t code) { post_thread_message(current_thread_id(), WM_QUIT, WParam(code), 0); }

std::int32_t run_message_loop() {
    Message m;
    while (get_message(m)) {
        translate_message(m);
        dispatch_message(m);
    }
    return std::int32_t(m.wparam);
}

std::size_t pump_pending() {
    std::size_t n = 0;
    Message m;
    while (peek_message(m)) {
        if (m.message == WM_QUIT) {
            // Taking the message cleared the flag, so it is set again for the loop that called
            // this. Quit is not counted in the result.
            post_quit_message(std::int32_t(m.wparam));
            break;
        }
        translate_message(m);
        dispatch_message(m);
        ++n;
    }
    return n;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The deadline runs on real time, not on the clock from set_clock, so a manual clock that
    // stands still cannot make this hang.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Message m;
    for (;;) {
        if (done()) return true;
        while (peek_message(m)) {
            if (m.message == WM_QUIT) {
                post_quit_message(std::int32_t(m.wparam));  // for the outer loop
                return done();
            }
            translate_message(m);
            dispatch_message(m);
            if (done()) return true;
            // A steady stream of messages must not outlast the wait.
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done();
        // At most 50 ms at a time, so that `done` is asked again even if its condition changes
        // without a signal: with 120 ms left the wait is 50, with 20 left it is 20.
        wait_on_queue(std::min<std::chrono::milliseconds>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(50)));
    }
}

void set_queue_wake_hook(std::function<void()> hook) {
    auto q = this_queue();
    std::lock_guard lock(q->mutex);
    q->wake_hook = std::move(hook);
}

std::optional<std::chrono::steady_clock::time_point> next_timer_due() {
    auto q = this_queue();
    std::lock_guard lock(q->mutex);
    std::optional<std::chrono::steady_clock::time_point> due;
    for (auto& t : q->timers)
        if (!due || t.due < *due) due = t.due;
    return due;
}

std::expected<std::uintptr_t, Error> set_timer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms, TimerProc proc) {
    auto rec = find(hwnd);
    if (!rec) return std::unexpected(Error::InvalidWindow);
    if (!on_window_thread(*rec)) return std::unexpected(Error::WrongThread);
    const auto now = current_clock()->now();
    std::lock_guard lock(rec->queue->mutex);
    auto& timers = rec->queue->timers;
    // Setting an id again for the same window replaces its timer, callback and due time included.
    std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // A zero period would spin; the desktop raises it to its minimum too.
    const std::uint32_t period = std::max<std::uint32_t>(period_ms, 1);
    timers.push_back(Timer{hwnd, id, period, std::move(proc), now + std::chrono::milliseconds(period),
                           ++rec->queue->timer_seq});
    // Wakes a wait that was worked out without this timer and might last past its due time.
    rec->queue->signal();
    return id;
}

bool kill_timer(Hwnd hwnd, std::uintptr_t id) {
    auto rec = find(hwnd);
    if (!rec) return false;
    std::lock_guard lock(rec->queue->mutex);
    // Timer messages are made only when taken, never queued, so removing the timer leaves none
    // behind in the queue.
    return std::erase_if(rec->queue->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

}  // namespace ostrel::winsys
