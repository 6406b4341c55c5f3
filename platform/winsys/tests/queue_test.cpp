// Queue semantics: order of posts, tasks, paint and timers, nested loops,
// sends across threads, and what happens to work for a window that is gone.
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <atomic>
#include <future>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNote = WM_USER + 1;       // logs "msg <wparam>"
constexpr std::uint32_t kNested = WM_USER + 2;     // logs, pumps until "msg 99" is seen, logs
constexpr std::uint32_t kPostLater = WM_USER + 3;  // posts kNote 99

// A test queues work for this one window, pumps, and compares the lines the handler logged with an
// exact list. The handler answers only the messages that it logs or acts on, and returns nullopt
// for the rest.
class QueueTest : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        window = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                             [](Hwnd h, std::uint32_t msg, WParam w, LParam) -> std::optional<LResult> {
                                 switch (msg) {
                                 case kNote: note("msg " + std::to_string(w)); return 0;
                                 case kPostLater: post_message(h, kNote, 99, 0); return 0;
                                 // This pumps from inside a handler, so messages queued behind
                                 // kNested are dispatched before kNested itself has returned. The
                                 // wait looks for "msg 99" in the log, so nothing may call
                                 // take_log() while it runs.
                                 case kNested: {
                                     note("nested begin");
                                     const bool seen = pump_until(
                                         [] {
                                             // The lock covers this one lookup and is released
                                             // before pumping goes on, so handlers that log are
                                             // not run under it.
                                             std::lock_guard lock(log_mutex());
                                             return std::find(log().begin(), log().end(), "msg 99") != log().end();
                                         },
                                         5s);
                                     note(seen ? "nested end" : "nested ended early");
                                     return 0;
                                 }
                                 case WM_TIMER: note("timer " + std::to_string(w)); return 0;
                                 // In Win32 a paint message keeps coming until BeginPaint
                                 // validates the window, so the handler calls begin_paint each
                                 // time and the pump can run dry.
                                 case WM_PAINT: {
                                     auto p = begin_paint(h);
                                     note("paint");
                                     return 0;
                                 }
                                 default: return std::nullopt;
                                 }
                             });
        pump_pending();  // the first paint of a new window
        // Dropping the line from the first paint lets every test compare the whole log for
        // equality.
        take_log();
    }

    Hwnd window = Hwnd::Null;
};

struct Case {
    const char* name;
    // Returns void because ASSERT_TRUE leaves its function with a plain return. A failed assertion
    // therefore ends only this act; the loop in Semantics still pumps and compares.
    std::function<void(QueueTest&, Hwnd)> act;  // queues work, may move the clock
    std::vector<std::string> expected;           // what pumping then logs, in order
};

// All cases run in turn on the same window and clock. A case that uses a new timer id must have
// that id added to the kill_timer calls in Semantics.
const Case kCases[] = {
    {"posts and tasks run in posting order",
     [](QueueTest&, Hwnd w) {
         post_message(w, kNote, 1, 0);
         // Posted between two messages, so a separate queue for tasks would show up as "task"
         // coming before or after both.
         post_task(w, [] { WinsysTest::note("task"); });
         post_message(w, kNote, 2, 0);
     },
     {"msg 1", "task", "msg 2"}},
    {"thread tasks share the order of window posts",
     [](QueueTest&, Hwnd w) {
         // Addressed to the thread and not to a window, yet it keeps its place ahead of the
         // message posted next.
         post_thread_task(current_thread_id(), [] { WinsysTest::note("thread task"); });
         post_message(w, kNote, 1, 0);
     },
     {"thread task", "msg 1"}},
    {"timers fire in due order from the injected clock",
     [](QueueTest& t, Hwnd w) {
         // The timers are due at 30, 10 and 20 ms, so due order 2, 3, 1 differs from both the
         // order of setting and the order of ids. At 35 ms timer 2 has passed three periods but is
         // still expected once.
         ASSERT_TRUE(set_timer(w, 1, 30));
         ASSERT_TRUE(set_timer(w, 2, 10));
         ASSERT_TRUE(set_timer(w, 3, 20));
         t.clock->advance(35ms);
     },
     {"timer 2", "timer 3", "timer 1"}},
    {"a timer waits for its time",
     [](QueueTest& t, Hwnd w) {
         ASSERT_TRUE(set_timer(w, 7, 50));
         // One millisecond short of the period, so nothing may be logged. The timer stays set
         // until the loop kills id 7.
         t.clock->advance(49ms);
     },
     {}},
    {"overdue periods fire once",
     [](QueueTest& t, Hwnd w) {
         ASSERT_TRUE(set_timer(w, 7, 10));
         // One second covers a hundred periods of 10 ms, and they collapse into a single message.
         t.clock->advance(1s);
     },
     {"timer 7"}},
    {"posted work goes before paint, paint before timers",
     [](QueueTest& t, Hwnd w) {
         // The work is made ready in the reverse of the expected order: timer first, then paint,
         // then the post. Only priority between the kinds can give the expected log.
         ASSERT_TRUE(set_timer(w, 5, 10));
         t.clock->advance(10ms);
         invalidate_rect(w, std::nullopt, false);
         post_message(w, kNote, 1, 0);
     },
     {"msg 1", "paint", "timer 5"}},
    {"a killed timer never fires",
     [](QueueTest& t, Hwnd w) {
         ASSERT_TRUE(set_timer(w, 5, 10));
         kill_timer(w, 5);
         t.clock->advance(20ms);
     },
     {}},
    {"a nested loop runs what was queued before and after it, then the outer one goes on",
     [](QueueTest&, Hwnd w) {
         // The nested wait handles msg 1, then kPostLater, which posts 99 behind msg 2. So msg 2
         // runs before msg 99, and only then does the wait see its condition and let the kNested
         // handler finish.
         post_message(w, kNested, 0, 0);
         post_message(w, kNote, 1, 0);
         post_message(w, kPostLater, 0, 0);
         post_message(w, kNote, 2, 0);
     },
     {"nested begin", "msg 1", "msg 2", "msg 99", "nested end"}},
    {"a timer fires inside a nested wait",
     [](QueueTest& t, Hwnd w) {
         // This timer has its own callback, so the log shows "timer proc 9" and not the "timer 9"
         // that the window's WM_TIMER branch would write. Its post of 99 is what ends the nested
         // wait.
         ASSERT_TRUE(set_timer(w, 9, 10, [](Hwnd h, std::uintptr_t id, std::uint64_t) {
             WinsysTest::note("timer proc " + std::to_string(id));
             kill_timer(h, id);
             post_message(h, kNote, 99, 0);
         }));
         t.clock->advance(10ms);
         // The timer is already due here, but posted work goes first, so kNested starts and the
         // timer then fires inside its wait instead of in the outer loop.
         post_message(w, kNested, 0, 0);
     },
     {"nested begin", "timer proc 9", "msg 99", "nested end"}},
};

TEST_F(QueueTest, Semantics) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.act(*this, window);
        pump_pending();
        // take_log() also empties the log, so each case starts clean.
        EXPECT_EQ(take_log(), c.expected);
        // These two lines kill every id used in the table, whether or not this case set it. A
        // timer left behind would fire in a later case once that case moves the clock.
        kill_timer(window, 1), kill_timer(window, 2), kill_timer(window, 3), kill_timer(window, 7);
        kill_timer(window, 5), kill_timer(window, 9);
    }
}

TEST_F(QueueTest, TimersRescheduleFromTheirFiring) {
    ASSERT_TRUE(set_timer(window, 1, 10));
    ASSERT_TRUE(set_timer(window, 2, 25));
    std::vector<std::string> all;
    // Six steps of 5 ms end at 30 ms. Pumping after each step keeps periods from merging, so the
    // 10 ms timer shows at 10, 20 and 30 and the 25 ms timer once.
    for (int step = 0; step < 6; ++step) {
        clock->advance(5ms);
        pump_pending();
        // The prefix is the time since the timers were set: step 1 gives (1 + 1) * 5 = 10.
        for (auto& s : take_log()) all.push_back(std::to_string((step + 1) * 5) + ": " + s);
    }
    EXPECT_EQ(all, (std::vector<std::string>{"10: timer 1", "20: timer 1", "25: timer 2", "30: timer 1"}));
}

TEST_F(QueueTest, QuitComesAfterPostsAndNestedWaitsLeaveItForTheOuterLoop) {
    post_message(window, kNested, 0, 0);
    // Posted before kNote 1, yet expected to take effect after it, so a quit does not hold a place
    // among the posts.
    post_quit_message(7);
    post_message(window, kNote, 1, 0);
    // The quit comes once the posted messages are done; the nested wait meets it
    // first, gives up, and the outer loop then ends on it.
    EXPECT_EQ(run_message_loop(), 7);
    // No message 99 is ever posted, so the nested wait can end only by the quit or by its
    // five-second limit.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"nested begin", "msg 1", "nested ended early"}));
    Message m;
    // The quit was used up by run_message_loop, and nothing else is left in the queue.
    EXPECT_FALSE(peek_message(m));
}

TEST_F(QueueTest, ANestedWaitEndsAtItsTimeoutUnderASteadyStreamOfMessages) {
    // Each task posts the next, so the queue is never empty while the wait runs.
    std::atomic<bool> flooding{true};
    // The function captures itself and the flag by reference, so both must outlive any copy still
    // in the queue. The final pump_pending() runs the last copy while they exist.
    std::function<void()> again = [&] {
        if (flooding) post_task(window, again);
    };
    post_task(window, again);
    // The condition is never true, so the timeout alone can end this wait.
    EXPECT_FALSE(pump_until([] { return false; }, 50ms));
    // Cleared before pumping, because while it is set each task that runs posts another.
    flooding = false;
    pump_pending();
}

TEST_F(QueueTest, TasksForADestroyedWindowAreDroppedAndTheirRepliesClose) {
    std::promise<int> queued_reply;
    auto queued = queued_reply.get_future();
    // The promise lives inside the task. If the task is destroyed without running, the promise
    // goes with it and the future receives a broken-promise error instead of waiting for ever.
    ASSERT_TRUE(post_task(window, [reply = std::move(queued_reply)]() mutable { reply.set_value(1); }));

    ASSERT_TRUE(destroy_window(window));
    pump_pending();
    // Checked without waiting, so a task that was kept alive fails the test here and get() below
    // is not left blocking.
    ASSERT_EQ(queued.wait_for(0s), std::future_status::ready);
    EXPECT_THROW(queued.get(), std::future_error);  // broken promise: dropped unrun

    std::promise<int> late_reply;
    auto late = late_reply.get_future();
    // A refused post must also destroy the task it was given, or late.get() would have nothing to
    // wake it.
    EXPECT_FALSE(post_task(window, [reply = std::move(late_reply)]() mutable { reply.set_value(1); }));
    EXPECT_THROW(late.get(), std::future_error);
    EXPECT_FALSE(post_message(window, kNote, 1, 0));
}

TEST_F(QueueTest, TasksOfAThreadThatEndedAreDropped) {
    std::promise<Hwnd> made;
    std::promise<void> release;
    std::thread worker([&] {
        made.set_value(make_window(Rect::from_xywh(0, 0, 10, 10)));
        // The worker blocks here without pumping, so the task posted to its window cannot run
        // before the thread ends.
        release.get_future().wait();
    });
    const Hwnd w = made.get_future().get();
    std::promise<int> reply;
    auto answer = reply.get_future();
    ASSERT_TRUE(post_task(w, [r = std::move(reply)]() mutable { r.set_value(1); }));
    release.set_value();
    worker.join();
    // After the join the worker's queue is gone, and the unrun task has released its promise.
    EXPECT_THROW(answer.get(), std::future_error);
    EXPECT_FALSE(is_window(w));
}

TEST_F(QueueTest, SendAcrossThreadsIsAnsweredWhileTheSenderWaits) {
    constexpr std::uint32_t kAsk = WM_USER + 10;
    constexpr std::uint32_t kAskBack = WM_USER + 11;
    // The main thread's window answers a question the worker asks while main waits on it.
    const Hwnd main_window = make_window(Rect::from_xywh(0, 0, 10, 10), WS_POPUP, Hwnd::Null, 0,
                                         [](Hwnd, std::uint32_t msg, WParam w, LParam) -> std::optional<LResult> {
                                             if (msg == kAskBack) return LResult(w * 10);
                                             return std::nullopt;
                                         });
    const ThreadId main_thread = current_thread_id();
    std::promise<Hwnd> made;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        const Hwnd w = make_window(Rect::from_xywh(0, 0, 10, 10), WS_POPUP, Hwnd::Null, 0,
                                   [&](Hwnd, std::uint32_t msg, WParam w, LParam) -> std::optional<LResult> {
                                       if (msg != kAsk) return std::nullopt;
                                       EXPECT_NE(current_thread_id(), main_thread);
                                       // The main thread is still blocked in its own send of kAsk
                                       // when this send reaches it. It has to serve kAskBack
                                       // during that wait, or the two threads would wait for each
                                       // other.
                                       return send_message(main_window, kAskBack, w, 0) + 1;
                                   });
        made.set_value(w);
        while (!stop) {
            pump_pending();
            // Setting the stop flag wakes nobody, so the wait is bounded to let the loop look at
            // the flag again.
            wait_message(20ms);
        }
    });
    const Hwnd worker_window = made.get_future().get();
    // The value 4 goes to the worker, comes back to main as 4 * 10 = 40, and the worker adds 1.
    EXPECT_EQ(send_message(worker_window, kAsk, 4, 0), 41);
    EXPECT_EQ(send_message(worker_window, kAsk, 5, 0), 51);
    stop = true;
    worker.join();
    // The worker's thread has ended: its window went with it, a send answers 0.
    EXPECT_EQ(send_message(worker_window, kAsk, 1, 0), 0);
}

TEST_F(QueueTest, PeekFiltersAndKeepsWhatItDoesNotRemove) {
    // Queued in front of kPostLater, so the filtered peeks have to look past it and leave it in
    // place.
    post_message(window, kNote, 1, 0);
    post_message(window, kPostLater, 0, 0);
    Message m;
    // Lower and upper bound are the same message, so only kPostLater matches. Peeking does not
    // dispatch, so its handler never runs and no message 99 is posted.
    ASSERT_TRUE(peek_message(m, window, kPostLater, kPostLater, PM_NOREMOVE));
    EXPECT_EQ(m.message, kPostLater);
    ASSERT_TRUE(peek_message(m, window, kPostLater, kPostLater, PM_REMOVE));
    // Called without filters, peek_message takes any message and removes it, as the last peek in
    // this test shows.
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.message, kNote);
    EXPECT_EQ(m.wparam, 1u);
    EXPECT_FALSE(peek_message(m));
}

// A loop that waits on something else learns from the hook that the queue may
// be ready, and from next_timer_due when to pump for timers.
TEST_F(QueueTest, WakeHookAndNextTimerServeForeignLoops) {
    // Atomic because the hook may run on the thread that posts.
    std::atomic<int> wakes{0};
    set_queue_wake_hook([&] { ++wakes; });
    EXPECT_FALSE(next_timer_due());
    // The temporary thread is joined on this line, so its post is complete before the count is
    // read.
    std::jthread([&] { post_message(window, kNote, 1, 0); }).join();
    EXPECT_GE(wakes.load(), 1);
    const int before = wakes.load();
    ASSERT_TRUE(set_timer(window, 7, 250));
    ASSERT_TRUE(set_timer(window, 8, 100));
    // Setting a timer must wake the foreign loop too, since a loop already asleep would otherwise
    // miss an earlier deadline.
    EXPECT_GT(wakes.load(), before);
    // The nearer of 250 and 100 ms wins, although it was set second.
    EXPECT_EQ(next_timer_due(), clock->now() + 100ms);
    // Removed before the counter it refers to goes out of scope.
    set_queue_wake_hook(nullptr);
    pump_pending();
    // The clock never moved, so neither timer adds a line.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"msg 1"}));
}

}  // namespace
}  // namespace ostrel::winsys::testing
