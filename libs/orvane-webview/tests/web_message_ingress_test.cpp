// Page messages from the engine to the delegate, through the bounded per-web-view queue.
#include <orvane/webview/engine.h>
#include <orvane/webview/limits.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>
#include <orvane/webview/web_message_ingress.h>

#include "trace_delegate.h"

#include <orvane/log/testing/log_capture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include <pthread.h>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::TraceDelegate;
using testing::unique_webtag;
using Counts = WebMessageIngress::DropCounts;

// The arguments follow the order size, count, bytes, closed: drops_of(0, 1, 1, 0) is one message
// over the count limit and one over the byte limit.
Counts drops_of(std::uint64_t too_large, std::uint64_t count_limit, std::uint64_t byte_limit, std::uint64_t closed) {
    Counts c;
    c.message_too_large = too_large;
    c.queue_count_limit = count_limit;
    c.queue_byte_limit = byte_limit;
    c.ingress_closed = closed;
    return c;
}

// Holds every message in the delegate until released.
class Gate {
public:
    // Announces itself before sleeping, so wait_for_waiter() can tell that the caller is really
    // inside. Once the gate is open, later callers pass straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // The number of waiters never goes down, so this stays true after the waiter has left. It
    // gives false if nobody came within the limit.
    bool wait_for_waiter() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return waiting_ > 0; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock: otherwise a waiter that had just found the gate closed could
            // miss the notification and sleep on.
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Adds a way to stall delivery, so that the queue's contents can be counted exactly. Each hold
// uses a new gate, because an opened one never closes again; the newest gate is the one a "hold"
// message waits at.
class WebMessages : public testing::TracedViewTest {
protected:
    void SetUp() override {
        TracedViewTest::SetUp();
        // Set after the base SetUp, which creates the delegate. A test that assigns its own hook
        // loses the special meaning of "hold".
        delegate->before_message = [this](const WebMessage& m) {
            if (m.message != "hold") return;
            Gate* gate = nullptr;
            {
                std::lock_guard lock(gates_mutex);
                // Only the pointer is fetched under the lock. Waiting with it held would keep
                // release() from ever opening the gate. The Gate itself stays in place when the
                // vector grows, as the vector holds only its pointer.
                gate = gates.back().get();
            }
            gate->wait();
        };
    }
    void TearDown() override {
        release();  // never leave a worker stuck in a failed test
        TracedViewTest::TearDown();
    }

    // Posts from the page; returns once the UI thread has queued (or dropped) it.
    void post(std::string text, bool from_subframe = false) {
        send(EngineWebMessage{std::move(text), "https://page.test/", from_subframe});
    }
    // Blocks delivery: a "hold" message stays in the delegate until release().
    void hold_delivery() {
        Gate* gate;
        {
            std::lock_guard lock(gates_mutex);
            // The gate must be in the list before the message is posted, since the hook picks the
            // last one.
            gates.push_back(std::make_unique<Gate>());
            gate = gates.back().get();
        }
        post("hold");
        // From here the held message is in the delegate and no longer counts as queued, so a test
        // can fill the queue from zero.
        ASSERT_TRUE(gate->wait_for_waiter());
    }
    void release() {
        std::lock_guard lock(gates_mutex);
        // Opens the earlier gates again too, which changes nothing for them.
        for (auto& g : gates) g->open();
    }
    Counts drops() const { return view->web_message_ingress()->drop_counts(); }
    // A "hold" message appears here only after its release, because the delegate records it once
    // the hook has returned.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : delegate->messages()) out.push_back(m.message);
        return out;
    }

    std::mutex gates_mutex;
    std::vector<std::unique_ptr<Gate>> gates;

    // A delivery held in the delegate with one more message queued behind it.
    // The host's stop must let both finish before it returns and take no
    // message after it: a later delivery would reach page layers being torn down.
    bool stop_scenario() {
        // Runs in a child process, where the outcome travels as the exit code, so failed checks
        // are printed and collected in `ok` instead of using the test macros.
        bool ok = true;
        auto check = [&ok](bool held, const char* what) {
            if (!held) std::fprintf(stderr, "failed: %s\n", what);
            ok = ok && held;
        };
        hold_delivery();
        post("queued");
        // Gives false because the gate is still closed when the 50 ms end. The stop has begun all
        // the same: the next message finds the workers refusing.
        check(!stop_web_message_workers(50ms), "a held delivery outlasts a short grace");

        const auto other_tag = unique_webtag();
        auto other_delegate = std::make_shared<TraceDelegate>();
        auto other = create_view(std::move(WebViewBuilder(other_tag).set_delegate(other_delegate)));
        check(other != nullptr, "a second web view is made");
        if (!other) return false;
        // This view was made after the stop began and its queue is empty, so the refusal comes
        // from the workers, not from a limit.
        enqueue_web_message(other, "after the stop", false, "https://page.test/");
        check(other->web_message_ingress()->is_closed(), "a message after the stop closes its queue");

        release();
        // A second call goes on waiting for the same stop, now with nothing holding the delivery
        // back.
        check(stop_web_message_workers(1min), "the stop ends once the delivery returns");
        check(texts() == std::vector<std::string>{"hold", "queued"}, "the queued message was delivered before");
        check(other_delegate->messages().empty(), "nothing reached the second web view");
        return ok;
    }
};

TEST_F(WebMessages, SizeLimitIsInclusiveAndCountedInUtf8Bytes) {
    // Exactly 65,536 bytes still pass; the next message, one byte longer, is dropped.
    post(std::string(kMaxWebMessageBytes, 'a'));
    post(std::string(kMaxWebMessageBytes + 1, 'b'));
    std::string euros;
    // 40,000 signs make 120,000 bytes, over the limit, while their 40,000 UTF-16 units would be
    // under it. The drop shows which of the two is counted.
    for (int i = 0; i < 40'000; ++i) euros += "\u20ac";  // one UTF-16 unit, three UTF-8 bytes each
    post(euros);
    post("last");
    // Messages keep their order, so once "last" has arrived, the two large ones before it can no
    // longer come.
    ASSERT_TRUE(delegate->wait_messages(2));
    const auto got = delegate->messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message.size(), 65'536u);
    EXPECT_EQ(got[1].message, "last");
    EXPECT_EQ(drops(), drops_of(2, 0, 0, 0));

    const auto& m = got[1];
    EXPECT_EQ(m.source.uri, "https://page.test/");
    EXPECT_EQ(m.source.extra, std::nullopt);
    EXPECT_EQ(m.native_identity, view->native_identity());
    EXPECT_FALSE(m.from_subframe);
    EXPECT_EQ(m.kind, 3);
    // No document was committed in this test, so the message is bound to none.
    EXPECT_EQ(m.document_generation, std::nullopt);
}

TEST_F(WebMessages, QueueCountAndByteLimitsDropTheSurplus) {
    // With delivery stalled nothing leaves the queue, so the limit is met at an exact number of
    // posts.
    hold_delivery();
    for (std::size_t i = 0; i < kMaxQueuedWebMessages; ++i) post("m");
    post("surplus");
    EXPECT_EQ(drops(), drops_of(0, 1, 0, 0));
    EXPECT_EQ(view->web_message_ingress()->queued_messages(), kMaxQueuedWebMessages);
    release();
    // The extra one is the "hold" message, which was in the delegate and not in the queue.
    ASSERT_TRUE(delegate->wait_messages(1 + kMaxQueuedWebMessages));

    hold_delivery();  // again, now with large messages
    const std::string big(kMaxWebMessageBytes, 'x');
    // Adds 65,536 bytes at a time and stops on reaching the limit. The check after it needs the
    // limit to be a whole multiple of that size.
    for (std::uint64_t queued = 0; queued < kMaxQueuedWebMessageBytes; queued += big.size()) post(big);
    EXPECT_EQ(view->web_message_ingress()->queued_bytes(), kMaxQueuedWebMessageBytes);
    // One byte is enough to go over, and the count limit is not what stops it: that counter keeps
    // its 1 from the first half.
    post("y");
    EXPECT_EQ(drops(), drops_of(0, 1, 1, 0));
    release();
    // The delegate's list was not emptied, so this adds up both halves: two holds, the small
    // messages and 16 large ones, 16 × 65,536 = 1,048,576 bytes.
    ASSERT_TRUE(delegate->wait_messages(2 + kMaxQueuedWebMessages + 16));
    EXPECT_EQ(view->web_message_ingress()->queued_bytes(), 0u);
}

TEST_F(WebMessages, DropsAreLoggedOnlyAtPowerOfTwoCounts) {
    orvane::log::testing::LogCapture logs;
    // Nine drops go one past the last power of two, so a line for the ninth would show up as a
    // fifth warning.
    for (int i = 0; i < 9; ++i) post(std::string(kMaxWebMessageBytes + 1, 'z'));
    std::vector<std::string> warnings;
    for (const auto& r : logs.take()) {
        // Filtering on the tag keeps out warnings about other web views.
        if (r.level() == orvane::log::Level::Warn && r.target() == "orvane_webview::webview" &&
            r.message().find(tag) != std::string::npos)
            warnings.push_back(r.message());
    }
    std::vector<std::string> expected;
    for (int count : {1, 2, 4, 8})
        expected.push_back(fmt::format("Dropping WebView message reason=message_too_large count={} ({})", count, tag));
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(drops().message_too_large, 9u);
}

TEST_F(WebMessages, DeliveredInOrderOneAtATimeOnTheWorkers) {
    // Three web views flooding at once: each delegate must see its own messages
    // in order and never two at a time.
    struct View {
        // The atomics make this type immovable, and the hook keeps a raw pointer to it, so each
        // one lives behind its own unique_ptr.
        std::string tag;
        std::shared_ptr<TraceDelegate> delegate = std::make_shared<TraceDelegate>();
        std::shared_ptr<WebViewSession> session;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
    };
    std::vector<std::unique_ptr<View>> views;
    for (int i = 0; i < 3; ++i) {
        auto v = std::make_unique<View>();
        v->tag = unique_webtag();
        auto* raw = v.get();
        v->delegate->before_message = [raw](const WebMessage&) {
            // fetch_add gives the old value: 0 when the delivery is alone, 1 when another is still
            // inside. The yield leaves time for such an overlap to happen.
            if (raw->inside.fetch_add(1) != 0) raw->overlapped = true;
            std::this_thread::yield();
            raw->inside.fetch_sub(1);
        };
        v->session = create_view(std::move(WebViewBuilder(v->tag).set_delegate(v->delegate)));
        ASSERT_TRUE(v->session);
        views.push_back(std::move(v));
    }
    constexpr int kPerView = 300;
    // Message n goes to all three views before n + 1 goes to any, and inject() is used without
    // waiting for a reply, so their queues fill side by side.
    for (int n = 0; n < kPerView; ++n)
        for (auto& v : views)
            RecordingEngine::inject(v->tag, v->session->native_identity(),
                                    EngineWebMessage{std::to_string(n), "https://page.test/", n % 2 == 1});
    std::set<std::string> threads;
    for (auto& v : views) {
        ASSERT_TRUE(v->delegate->wait_messages(kPerView));
        const auto got = v->delegate->messages();
        for (int n = 0; n < kPerView; ++n) {
            ASSERT_EQ(got[n].message, std::to_string(n));
            EXPECT_EQ(got[n].from_subframe, n % 2 == 1);
        }
        EXPECT_FALSE(v->overlapped);
        // Which worker serves which view is left open; the names are only gathered to check their
        // common prefix.
        for (const auto& name : v->delegate->message_threads()) threads.insert(name);
        destroy_webview(v->tag, v->session);
    }
    for (const auto& name : threads) EXPECT_TRUE(name.starts_with("ov-webmsg-")) << name;
}

TEST_F(WebMessages, MessageOfAReplacedDocumentIsDropped) {
    post("before any document");  // no generation: delivered whatever happens later
    send(EngineNavigationStarting{1, "https://a.test/"});
    send(EngineContentLoading{1});
    // Holds a message of generation 1 that is already in the delegate when the document changes,
    // so it is still recorded.
    hold_delivery();
    // Accepted while its document is current, then stuck behind the held one. It is discarded
    // because generation 2 commits before its turn comes.
    post("of generation 1");
    send(EngineNavigationStarting{2, "https://b.test/"});
    send(EngineContentLoading{2});
    post("of generation 2");
    release();
    // Four messages were posted and three are expected. The last comes behind the dropped one, so
    // its arrival settles the outcome.
    ASSERT_TRUE(delegate->wait_messages(3));
    EXPECT_EQ(texts(), (std::vector<std::string>{"before any document", "hold", "of generation 2"}));
    EXPECT_EQ(delegate->messages()[2].document_generation, 2u);
}

TEST_F(WebMessages, ThrowingDelegateDoesNotStopTheDrain) {
    // Replaces the fixture's hook. The throw comes before the recording, so "bad" leaves no trace,
    // and "good" can only arrive if the worker went on.
    delegate->before_message = [](const WebMessage& m) {
        if (m.message == "bad") throw std::runtime_error("delegate failure");
    };
    post("bad");
    post("good");
    ASSERT_TRUE(delegate->wait_messages(1));
    EXPECT_EQ(texts(), std::vector<std::string>{"good"});
}

TEST_F(WebMessages, ClosedIngressDropsLaterMessagesAfterTheSizeTest) {
    // Fetched before the view is destroyed, so that its counters can still be read.
    auto ingress = view->web_message_ingress();
    destroy_webview(tag, view);
    EXPECT_TRUE(ingress->is_closed());
    enqueue_web_message(view, "late", false, "https://page.test/");
    // Too long and too late at once: it counts as too large, not as closed, so the size is tested
    // first.
    enqueue_web_message(view, std::string(kMaxWebMessageBytes + 1, 'x'), false, "https://page.test/");
    EXPECT_EQ(ingress->drop_counts(), drops_of(1, 0, 0, 1));
    // The engine's message for a web view no longer registered does not reach it.
    RecordingEngine::inject_and_wait(tag, view->native_identity(), EngineWebMessage{"stale", "https://page.test/", false});
    // Still 1, from "late" alone: the engine's route looks the web view up and ends before the
    // queue.
    EXPECT_EQ(ingress->drop_counts().ingress_closed, 1u);
    // Keeps TearDown from destroying the view a second time.
    view.reset();
}

TEST_F(WebMessages, MessageWithoutDelegateIsDiscarded) {
    const auto other = unique_webtag();
    auto plain = create_view(WebViewBuilder(other));
    ASSERT_TRUE(plain);
    RecordingEngine::inject_and_wait(other, plain->native_identity(), EngineWebMessage{"x", "https://p.test/", false});
    // Drained and gone: nothing waits for a delegate installed later.
    (void)ostrel::testing::eventually([&] { return plain->web_message_ingress()->queued_messages() == 0; });
    EXPECT_EQ(plain->web_message_ingress()->queued_messages(), 0u);
    // Discarding for want of a delegate counts as none of the drop reasons.
    EXPECT_EQ(plain->web_message_ingress()->drop_counts(), Counts{});
    destroy_webview(other, plain);
}

// A delegate that takes the messages it is offered on the engine's reader
// (here the test's thread) unless their text starts with "leave", and may be
// held in that take.
class TakingDelegate : public TraceDelegate {
public:
    // False leaves the message to the queue and its workers; true means that it has been dealt
    // with here.
    bool take_web_message_now(const WebMessage& message) override {
        if (message.message.starts_with("leave")) return false;
        // This gate belongs to the delegate and blocks the calling reader thread, unlike the
        // fixture's gates, which stall a worker.
        if (message.message == "hold") gate.wait();
        {
            std::lock_guard lock(taken_mutex);
            taken.push_back(message.message);
        }
        // Recorded through the ordinary callback as well, so messages() shows both routes in one
        // order and the thread names tell them apart.
        on_web_message(message);
        return true;
    }
    std::vector<std::string> taken_texts() {
        std::lock_guard lock(taken_mutex);
        return taken;
    }
    Gate gate;
    std::mutex taken_mutex;
    std::vector<std::string> taken;
};

TEST_F(WebMessages, AMessageWithNothingAheadIsTakenOnTheReaderInOrderWithTheRest) {
    // Hides the fixture's own tag: this test works on a second web view with the taking delegate.
    const auto tag = unique_webtag();
    auto taking = std::make_shared<TakingDelegate>();
    auto session = create_view(std::move(WebViewBuilder(tag).set_delegate(taking)));
    ASSERT_TRUE(session);
    const auto from_reader = [&](std::string text) {
        // Called directly, so the take happens on whichever thread runs this lambda; the inject
        // functions go through the engine instead.
        report_engine_web_message(tag, session->native_identity(), EngineWebMessage{std::move(text), "https://p.test/", false});
    };
    // Nothing ahead: taken here, on this thread, and nothing is left queued.
    from_reader("first");
    ASSERT_TRUE(taking->wait_messages(1));
    EXPECT_EQ(taking->taken_texts(), std::vector<std::string>{"first"});
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_EQ(taking->message_threads().at(0), name);

    // Held in its take: what the UI thread queues meanwhile waits behind it,
    // and a message the delegate leaves keeps its place ahead of them.
    std::thread reader([&] { from_reader("hold"); });
    // A failed ASSERT returns early, and destroying a thread that is still joinable ends the
    // process. Declared after `reader`, this runs before the thread's destructor: it opens the
    // gate first, since the join would otherwise never return.
    struct Released {
        TakingDelegate& delegate;
        std::thread& thread;
        ~Released() {
            delegate.gate.open();
            if (thread.joinable()) thread.join();
        }
    } released{*taking, reader};
    ASSERT_TRUE(taking->gate.wait_for_waiter());
    RecordingEngine::inject_and_wait(tag, session->native_identity(), EngineWebMessage{"queued", "https://p.test/", false});
    // Only the later message counts; the one being taken is not in the queue.
    EXPECT_EQ(session->web_message_ingress()->queued_messages(), 1u);
    taking->gate.open();
    reader.join();
    // Waits for the worker to deliver "queued" before the reader posts again.
    ASSERT_TRUE(taking->wait_messages(3));
    from_reader("leave 1");
    from_reader("after");
    ASSERT_TRUE(taking->wait_messages(5));
    // "after" may be taken by the reader or by a worker, depending on whether "leave 1" is
    // finished by then. Its place in the order is fixed either way, so its thread is not checked.
    std::vector<std::string> order;
    for (const auto& m : taking->messages()) order.push_back(m.message);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "hold", "queued", "leave 1", "after"}));
    const auto threads = taking->message_threads();
    // Index 2 is "queued" and index 3 is "leave 1", the two that a worker had to deliver.
    EXPECT_TRUE(threads.at(2).starts_with("ov-webmsg-")) << threads.at(2);
    EXPECT_TRUE(threads.at(3).starts_with("ov-webmsg-")) << threads.at(3);
    EXPECT_EQ(session->web_message_ingress()->queued_bytes(), 0u);
    EXPECT_EQ(session->web_message_ingress()->drop_counts(), Counts{});
    destroy_webview(tag, session);
}

// The workers end for good, so the scenario runs in a process of its own and
// says on standard error which check did not hold.
TEST_F(WebMessages, TheWorkersStopAfterTheQueuedDrainsAndRefuseLaterMessages) {
    // In this style the child process starts the test program afresh and runs this test from its
    // SetUp, so it has its own engine and workers instead of a forked copy without their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit leaves without running destructors, so a scenario that returned early with a delivery
    // still held cannot hang on the way out.
    EXPECT_EXIT(std::_Exit(stop_scenario() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::webview
