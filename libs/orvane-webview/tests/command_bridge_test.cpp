#include <orvane/webview/command_bridge.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <orvane/messaging/blocking_pool.h>
#include <orvane/messaging/first_of.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include "ostrel/testing/kept_thread_pool.h"

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;
using testing::unique_webtag;
using Action = RecordingEngine::Action;
using Kind = WebViewCommandKind;

class CommandBridge : public testing::WebViewTest {};

const std::string kTimeoutText = "WebView UI thread did not reply: timed out waiting on channel";

TEST_F(CommandBridge, CommandsRunOnTheUiThreadInOrder) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->load_url("https://a.test/").has_value());
    EXPECT_TRUE(view->post_message("hello").has_value());
    EXPECT_TRUE(view->reload().has_value());

    std::vector<Kind> kinds;
    for (const auto& r : engine->records()) {
        if (r.what != RecordingEngine::Record::What::Command || r.webtag != tag) continue;
        kinds.push_back(*r.kind);
        EXPECT_TRUE(r.on_ui_thread);
        EXPECT_EQ(r.thread_name, "ov-webview-ui");
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::LoadUrl, Kind::PostMessage, Kind::Reload}));
}

TEST_F(CommandBridge, EngineThatNeverRepliesTimesOutWithThePatternTexts) {
    auto view = create_view(WebViewBuilder(unique_webtag()));
    ASSERT_TRUE(view);
    engine->set_rule(Kind::Reload, {Action::Never});
    engine->set_rule(Kind::SetVisible, {Action::Never});

    const auto start = Clock::now();
    auto waited = view->reload();
    const auto took = Clock::now() - start;
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), WebViewError::web_view(kTimeoutText));
    EXPECT_GE(took, webview_time_limits().command_reply);

    auto checked = set_webview_visible(view->address(), false);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text, "WebView command timed out");
}

TEST_F(CommandBridge, EngineErrorsPassUnchangedOrWrappedByPattern) {
    auto view = create_view(WebViewBuilder(unique_webtag()));
    ASSERT_TRUE(view);
    const auto failure = WebViewError::web_view("Navigate failed: refused");
    engine->set_rule(Kind::LoadUrl, {Action::Fail, 0ms, failure});
    engine->set_rule(Kind::LoadHtml, {Action::Fail, 20ms, failure});

    EXPECT_EQ(view->load_url("x").error(), failure);
    // A late answer still reaches a caller off the UI thread.
    EXPECT_EQ(view->load_html({"<p>", "ov://a/", std::nullopt}).error().text,
              "run WebView command: WebView error: Navigate failed: refused");
}

TEST_F(CommandBridge, SynchronousCallFromTheBusyUiThreadFailsAtOnceWithoutSending) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    const auto address = view->address();
    UnitResult inner_reload;
    UnitResult inner_visible;
    Clock::duration inner_took{};
    engine->set_responder(Kind::LoadUrl, [&](WebViewCommand& c) {
        const auto start = Clock::now();
        inner_reload = webview_reload(address);
        inner_took = Clock::now() - start;
        inner_visible = set_webview_visible(address, true);
        std::get<command::LoadUrl>(c).reply.send(UnitResult{});
    });

    EXPECT_TRUE(view->load_url("https://a.test/").has_value());
    ASSERT_FALSE(inner_reload.has_value());
    EXPECT_EQ(inner_reload.error().text, "Cannot run synchronous WebView command from WebView UI thread");
    EXPECT_LT(inner_took, 100ms);
    EXPECT_TRUE(inner_visible.has_value());
    // Nothing was sent for the refused call; the visibility change ran after the command.
    EXPECT_TRUE(engine->wait_until([&](const auto&) { return engine->command_count(tag, Kind::SetVisible) == 1; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(engine->command_count(tag, Kind::Reload), 0u);
}

TEST_F(CommandBridge, CommandFromTheIdleUiThreadRunsInsideThePostingCall) {
    auto view = create_view(WebViewBuilder(unique_webtag()));
    ASSERT_TRUE(view);
    auto result = on_ui([&] {
        const auto before = engine->records().size();
        auto r = view->load_url("https://a.test/");
        return std::make_pair(r.has_value(), engine->records().size() - before);
    });
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, 1u);
}

TEST_F(CommandBridge, ClosedViewDiscardsCommandsAndWaitersHearNoReplyAtOnce) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    const auto address = view->address();
    post_webview_close(address);
    post_webview_close(address);
    ASSERT_TRUE(engine->wait_until([&](const auto&) { return engine->finish_close_count(tag) == 1; }, ostrel::testing::kWaitLimit));

    const auto start = Clock::now();
    auto r = webview_reload(address);
    EXPECT_LT(Clock::now() - start, webview_time_limits().command_reply);
    EXPECT_EQ(r.error().text, "WebView UI thread did not reply");
    EXPECT_EQ(engine->command_count(tag, Kind::Reload), 0u);
    EXPECT_EQ(on_ui([&] { return pending_webview_closes(tag); }), 0u);
    EXPECT_EQ(engine->finish_close_count(tag), 1u);
}

// Takes host messages where it is offered them and answers at once.
class RecordingLane final : public DirectCommandLane {
public:
    bool try_execute(WebViewCommand& command) override {
        auto* post = std::get_if<command::PostMessage>(&command);
        if (!post) return false;
        {
            std::lock_guard lock(mutex_);
            taken_.push_back(post->message);
            on_ui_thread_ = on_ui_thread_ || on_webview_ui_thread();
        }
        post->reply.send(UnitResult{});
        return true;
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    bool taken_on_ui_thread() {
        std::lock_guard lock(mutex_);
        return on_ui_thread_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> taken_;
    bool on_ui_thread_ = false;
};

// The host messages an engine carried out, in order.
struct EngineMessages {
    std::mutex mutex;
    std::vector<std::string> seen;

    void record(RecordingEngine& engine) {
        engine.set_responder(Kind::PostMessage, [this](WebViewCommand& c) {
            auto& post = std::get<command::PostMessage>(c);
            {
                std::lock_guard lock(mutex);
                seen.push_back(post.message);
            }
            post.reply.send(UnitResult{});
        });
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

TEST_F(CommandBridge, DirectLaneTakesACommandOnlyWithNothingAheadOfItAndEndsWithTheView) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    const auto address = view->address();
    auto lane = std::make_shared<RecordingLane>();
    on_ui([&] { address.queue->set_direct_lane(lane); });
    EngineMessages messages;
    messages.record(*engine);

    // Idle: the caller's own thread carries it out, the UI thread never sees it.
    EXPECT_TRUE(webview_post_message(address, "direct").has_value());
    EXPECT_EQ(lane->taken(), std::vector<std::string>{"direct"});
    EXPECT_FALSE(lane->taken_on_ui_thread());

    // A command running on the UI thread, then one queued behind it: later
    // commands queue behind both instead of overtaking them.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    engine->set_responder(Kind::Reload, [&, released](WebViewCommand& c) {
        entered.set_value();
        released.wait();
        std::get<command::Reload>(c).reply.send(UnitResult{});
    });
    const auto queued = [&](std::size_t n) { return ostrel::testing::eventually([&] { return address.queue->size() >= n; }); };
    std::thread reload([&] { EXPECT_TRUE(webview_reload(address).has_value()); });
    entered.get_future().wait();
    std::thread first([&] { EXPECT_TRUE(webview_post_message(address, "behind the running one").has_value()); });
    EXPECT_TRUE(queued(1));
    std::thread second([&] { EXPECT_TRUE(webview_post_message(address, "behind the queued one").has_value()); });
    EXPECT_TRUE(queued(2));
    release.set_value();
    reload.join();
    first.join();
    second.join();
    EXPECT_EQ(messages.get(), (std::vector<std::string>{"behind the running one", "behind the queued one"}));

    // The UI thread's own calls stay on the UI thread's path.
    EXPECT_TRUE(on_ui([&] { return webview_post_message(address, "from the UI thread"); }).has_value());
    EXPECT_EQ(messages.get().back(), "from the UI thread");

    // Once the close has finished, nothing reaches the lane.
    destroy_webview(tag, view);
    ASSERT_TRUE(engine->wait_until([&](const auto&) { return engine->finish_close_count(tag) == 1; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(webview_post_message(address, "late").error().text, "WebView UI thread did not reply");
    EXPECT_EQ(lane->taken(), std::vector<std::string>{"direct"});
}

// A handed-over message returns before the engine answers it, up to the
// window of unanswered ones; the next waits for its answer, and answers open
// the window again.
TEST_F(CommandBridge, HandedOverMessagesReturnBeforeTheirAnswerUpToAWindow) {
    // The message past the window waits for its held answer until the test
    // gives it: the fixture's short reply limit would end that wait first on a
    // loaded machine.
    auto limits = testing::short_limits();
    limits.command_reply = std::chrono::minutes(1);
    set_webview_time_limits(limits);
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    const auto address = view->address();
    std::mutex mutex;
    std::vector<UnitReply> held;
    engine->set_responder(Kind::PostMessage, [&](WebViewCommand& c) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(std::get<command::PostMessage>(c).reply));
    });
    const auto held_count = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };
    for (std::size_t i = 0; i < kUnansweredHostMessages; ++i)
        ASSERT_TRUE(webview_hand_over_message(address, "ahead").has_value());
    std::atomic<bool> returned{false};
    std::thread past([&] {
        EXPECT_TRUE(webview_hand_over_message(address, "past the window").has_value());
        returned = true;
    });
    // The engine notes a command before its responder holds it: the count is
    // polled, not waited for on the engine's notes.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return held_count() == kUnansweredHostMessages + 1; }));
    EXPECT_FALSE(returned);  // its answer is still held
    std::vector<UnitReply> answering;
    {
        std::lock_guard lock(mutex);
        answering.swap(held);
    }
    for (auto& reply : answering) reply.send(UnitResult{});
    past.join();
    EXPECT_TRUE(returned);

    ASSERT_TRUE(webview_hand_over_message(address, "after the answers").has_value());
    EXPECT_EQ(address.queue->unanswered_messages().load(), 1u);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return held_count() == 1; }));
    {
        std::lock_guard lock(mutex);
        held.clear();  // a reply dropped unsent counts as answered too
    }
    EXPECT_EQ(address.queue->unanswered_messages().load(), 0u);
}

TEST_F(CommandBridge, TwoClosesStartOneCloseAndRaiseTheCountOnce) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    const auto address = view->address();
    auto counts = on_ui([&] {
        auto state = find_webview_ui_state(address.ui_key);
        state->in_use = true;
        post_webview_close(address);
        post_webview_close(address);
        state->in_use = false;
        drain_webview_commands(address.ui_key, address.queue);
        return std::make_pair(pending_webview_closes(tag), state->closing);
    });
    EXPECT_EQ(counts.first, 1u);
    EXPECT_TRUE(counts.second);
    ASSERT_TRUE(engine->wait_until([&](const auto&) { return engine->finish_close_count(tag) == 1; }, ostrel::testing::kWaitLimit));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(engine->finish_close_count(tag), 1u);
}

TEST_F(CommandBridge, CommandsToUiKeyZeroWaitInTheQueue) {
    auto queue = std::make_shared<WebViewCommandQueue>();
    post_webview_command(queue, 0, command::Reload{});
    EXPECT_EQ(queue->size(), 1u);
}

TEST_F(CommandBridge, DroppingTheLastHandlePostsExactlyOneClose) {
    auto queue = std::make_shared<WebViewCommandQueue>();
    {
        auto session = std::make_shared<WebViewSession>(WebViewSessionInit{
            "app:drop#1", queue, std::make_shared<WebViewParent>(), 0, WindowHandle::Null, false, {}, 1});
        std::shared_ptr<PlatformWebView> second = session;
        session.reset();
        EXPECT_EQ(queue->size(), 0u);
    }
    ASSERT_EQ(queue->size(), 1u);
    EXPECT_EQ(command_kind(*queue->pop()), Kind::Close);
}

TEST_F(CommandBridge, UserAgentIsValidatedBeforeAnythingIsSent) {
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->set_user_agent("   ").error().text, "custom user-agent override must not be empty");
    EXPECT_EQ(view->set_user_agent("A/1\nB: 2").error().text,
              "custom user-agent override must not contain CR, LF, or NUL");
    EXPECT_EQ(view->set_user_agent(std::string("A\0B", 3)).error().text,
              "custom user-agent override must not contain CR, LF, or NUL");
    EXPECT_EQ(engine->command_count(tag, Kind::SetUserAgent), 0u);

    std::optional<std::string> sent = "unset";
    engine->set_responder(Kind::SetUserAgent, [&](WebViewCommand& c) {
        auto& cmd = std::get<command::SetUserAgent>(c);
        sent = cmd.user_agent;
        cmd.reply.send(UnitResult{});
    });
    EXPECT_TRUE(view->set_user_agent("  Agent/2  ").has_value());
    EXPECT_EQ(sent, "  Agent/2  ");
    EXPECT_TRUE(view->set_user_agent(std::nullopt).has_value());
    EXPECT_EQ(sent, std::nullopt);
}

// A coroutine wait ends with the reply, with Closed when the sender goes
// unanswered, or with Timeout at its deadline; a reply sent from another thread
// after the wait began still reaches it.
TEST(AsyncWaitReply, EndsWithTheReplyTheChannelsEndOrTheDeadline) {
    enum class Then { SendLater, DropLater, Nothing };
    struct Case {
        Then then;
        Clock::duration limit;
        messaging::RecvResult<int> expected;
    };
    const Case cases[] = {
        {Then::SendLater, 1h, 7},
        {Then::DropLater, 1h, std::unexpected(messaging::RecvError::Closed)},
        {Then::Nothing, 20ms, std::unexpected(messaging::RecvError::Timeout)},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = messaging::oneshot<int>();
        asio::io_context io;
        std::optional<messaging::RecvResult<int>> got;
        auto wait = [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            got = co_await async_wait_reply(std::move(rx), Clock::now() + c.limit);
        };
        asio::co_spawn(io, std::move(wait), asio::detached);
        io.run_for(1ms);  // the wait is armed before the sender acts
        std::jthread sender([&, tx = std::move(tx)]() mutable {
            if (c.then == Then::SendLater) (void)tx.send(7);
            if (c.then == Then::DropLater) tx = {};
            if (c.then == Then::Nothing) std::this_thread::sleep_for(50ms);
        });
        io.run();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
}

// A wait cancelled from outside (it loses a race) ends at once, long before its
// deadline, with nothing of it left on the executor, and a reply sent after
// that is dropped.
TEST(AsyncWaitReply, ACancelledWaitEndsAtOnceAndLeavesNothingBehind) {
    auto [tx, rx] = messaging::oneshot<int>();
    asio::io_context io;
    std::optional<std::size_t> winner;
    std::optional<messaging::RecvResult<int>> got;
    auto wait = [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        got = co_await async_wait_reply(std::move(rx), Clock::now() + 1h);
    };
    auto race = [&]() -> asio::awaitable<void> {
        winner = co_await messaging::first_of(wait(), []() -> asio::awaitable<void> { co_return; }());
    };
    asio::co_spawn(io, race(), asio::detached);
    io.run();  // returns only once neither the wait nor its timer holds work
    ASSERT_EQ(winner, std::optional<std::size_t>(1));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, messaging::RecvResult<int>(std::unexpected(messaging::RecvError::Timeout)));
    EXPECT_FALSE(tx.send(7).has_value());
}


// Waits on a multi-threaded executor, each begun right after a resume from the
// blocking pool, whose reply comes from another thread about when the deadline
// passes: the reply and the timer finish together, on different threads, and
// each wait still ends once, with the reply or the time-out.
TEST(AsyncWaitReply, ARaceOfReplyAndDeadlineOnAMultiThreadedExecutorEndsEachWaitOnce) {
    constexpr int kWaits = 1000;
    auto& runtime = ostrel::testing::kept_thread_pool(4);
    auto one_wait = [&runtime]() -> asio::awaitable<messaging::RecvResult<int>> {
        (void)co_await messaging::on_blocking_pool<int>([] { return 0; });
        auto [tx, rx] = messaging::oneshot<int>();
        const auto deadline = Clock::now() + 20us;
        asio::post(runtime, [tx = std::move(tx), deadline]() mutable {
            while (Clock::now() < deadline) {
            }
            (void)tx.send(7);
        });
        co_return co_await async_wait_reply(std::move(rx), deadline);
    };
    int replies = 0;
    int timeouts = 0;
    for (int i = 0; i < kWaits; ++i) {
        auto done = asio::co_spawn(runtime, one_wait(), asio::use_future);
        const auto got = done.get();
        if (got) {
            ASSERT_EQ(*got, 7) << "wait " << i;
            ++replies;
        } else {
            ASSERT_EQ(got.error(), messaging::RecvError::Timeout) << "wait " << i;
            ++timeouts;
        }
    }
    EXPECT_EQ(replies + timeouts, kWaits);
    runtime.join();
}

// Many waits at once on a multi-threaded executor, each begun right after a
// resume from the blocking pool, with what ends them coming from other threads
// at about the moment the wait is being set up: a reply or the sender's end with
// no deadline near, a reply at the deadline, and a racing operation that cancels
// the wait as its reply comes. Each wait ends exactly once and with a result its
// race allows; a wake lost between arming and waiting leaves a wait that never
// ends, reported once every other wait has ended.
TEST(AsyncWaitReply, WaitsWhoseEndRacesTheirSetUpEachEndOnceOnAMultiThreadedExecutor) {
    enum class Race { ReplyWhileArming, DropWhileArming, ReplyAtDeadline, CancelledAsReplyComes };
    constexpr Race kRaces[] = {Race::ReplyWhileArming, Race::DropWhileArming, Race::ReplyAtDeadline,
                               Race::CancelledAsReplyComes};
    constexpr int kWaits = 4000;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> ends = std::vector<int>(kWaits, 0);
        std::vector<std::optional<messaging::RecvResult<int>>> results =
            std::vector<std::optional<messaging::RecvResult<int>>>(kWaits);
        int ended = 0;
    };
    auto shared = std::make_shared<Shared>();
    auto& runtime = ostrel::testing::kept_thread_pool(4);
    auto& repliers = ostrel::testing::kept_thread_pool(2);
    // A spin of a few microseconds, different for each wait, so that the reply
    // lands at every step of the wait's set-up.
    const auto spin = [](int i) {
        const auto until = Clock::now() + std::chrono::nanoseconds((i * 7919) % 6000);
        while (Clock::now() < until) {
        }
    };
    auto one_wait = [&runtime, &repliers, spin](int i, Race race) -> asio::awaitable<messaging::RecvResult<int>> {
        (void)co_await messaging::on_blocking_pool<int>([] { return 0; });
        auto [tx, rx] = messaging::oneshot<int>();
        const bool near = race == Race::ReplyAtDeadline;
        const auto deadline = Clock::now() + (near ? Clock::duration(20us) : Clock::duration(1h));
        asio::post(repliers, [tx = std::move(tx), race, i, spin]() mutable {
            spin(i);
            if (race == Race::DropWhileArming) tx = {};
            else (void)tx.send(7);
        });
        if (race != Race::CancelledAsReplyComes) co_return co_await async_wait_reply(std::move(rx), deadline);
        std::optional<messaging::RecvResult<int>> got;
        asio::steady_timer rival(runtime, Clock::now() + std::chrono::nanoseconds((i * 104729) % 6000));
        (void)co_await messaging::first_of(messaging::result_into(async_wait_reply(std::move(rx), deadline), got),
                                           rival.async_wait(asio::use_awaitable));
        co_return got.value_or(std::unexpected(messaging::RecvError::Cancelled));
    };
    for (int i = 0; i < kWaits; ++i) {
        asio::co_spawn(runtime, one_wait(i, kRaces[i % std::size(kRaces)]),
                       [shared, i](std::exception_ptr failure, messaging::RecvResult<int> got) {
                           std::lock_guard lock(shared->mutex);
                           ++shared->ends[i];
                           if (!failure) shared->results[i] = got;
                           ++shared->ended;
                           shared->changed.notify_all();
                       });
    }
    // Every wait here ends on its own: a reply, the sender's end or a deadline
    // is sure to come to each. The bound only turns a lost wake into a failure.
    std::unique_lock lock(shared->mutex);
    const bool all = shared->changed.wait_for(lock, 5min, [&] { return shared->ended >= kWaits; });
    ASSERT_TRUE(all) << kWaits - shared->ended << " waits never ended";
    for (int i = 0; i < kWaits; ++i) {
        const Race race = kRaces[i % std::size(kRaces)];
        ASSERT_EQ(shared->ends[i], 1) << "wait " << i << " of race " << static_cast<int>(race);
        ASSERT_TRUE(shared->results[i].has_value()) << "wait " << i << " failed";
        const auto& got = *shared->results[i];
        switch (race) {
            case Race::ReplyWhileArming: EXPECT_EQ(got, messaging::RecvResult<int>(7)) << "wait " << i; break;
            case Race::DropWhileArming:
                EXPECT_EQ(got, messaging::RecvResult<int>(std::unexpected(messaging::RecvError::Closed)))
                    << "wait " << i;
                break;
            case Race::ReplyAtDeadline:
            case Race::CancelledAsReplyComes:
                EXPECT_TRUE(got ? *got == 7 : got.error() == messaging::RecvError::Timeout) << "wait " << i;
                break;
        }
    }
    lock.unlock();
    runtime.join();
    repliers.join();
}

// An executor whose posts from one thread return only once `released` is set:
// that thread then behaves as one preempted right after handing work over.
struct Hold {
    std::thread::id thread;
    std::shared_future<void> released;
};

class HoldingExecutor {
public:
    HoldingExecutor(asio::any_io_executor inner, std::shared_ptr<const Hold> hold, bool tracked = false)
        : inner_(asio::require(std::move(inner), asio::execution::blocking.never)),
          hold_(std::move(hold)),
          tracked_(tracked) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    HoldingExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
    asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
        if (tracked_) return asio::execution::outstanding_work.tracked;
        return asio::execution::outstanding_work.untracked;
    }
    HoldingExecutor prefer(asio::execution::outstanding_work_t::tracked_t t) const {
        return {asio::prefer(inner_, t), hold_, true};
    }
    HoldingExecutor prefer(asio::execution::outstanding_work_t::untracked_t u) const {
        return {asio::prefer(inner_, u), hold_, false};
    }
    template <class F>
    void execute(F f) const {
        inner_.execute(std::move(f));
        if (std::this_thread::get_id() == hold_->thread) hold_->released.wait();
    }
    bool operator==(const HoldingExecutor& other) const noexcept {
        return inner_ == other.inner_ && hold_ == other.hold_ && tracked_ == other.tracked_;
    }

private:
    asio::any_io_executor inner_;
    std::shared_ptr<const Hold> hold_;
    bool tracked_;
};

// The replying thread hands its reply over and is held there while the wait
// ends with it and the wait's context is destroyed; what it still does then
// must touch nothing of that context (the deadline race runs on a strand of
// it, whose last copy locks the context's strand service when it goes).
TEST(AsyncWaitReply, AReplyThreadHeldAfterHandingOverOutlivesTheWaitAndItsContext) {
    std::promise<void> release;
    auto hold = std::make_shared<Hold>();
    hold->released = release.get_future().share();
    auto [tx, rx] = messaging::oneshot<int>();
    std::optional<messaging::RecvResult<int>> got;
    std::promise<std::thread::id> replier_id;
    std::promise<void> go;
    std::thread replier([&, tx = std::move(tx)]() mutable {
        replier_id.set_value(std::this_thread::get_id());
        go.get_future().wait();
        (void)tx.send(7);
    });
    hold->thread = replier_id.get_future().get();
    {
        asio::io_context io;
        const asio::any_io_executor on(HoldingExecutor(io.get_executor(), hold));
        auto wait = [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            got = co_await async_wait_reply(std::move(rx), Clock::now() + 1h);
        };
        asio::co_spawn(on, std::move(wait), asio::detached);
        io.poll();  // the wait now waits on its notification and its timer
        EXPECT_FALSE(got.has_value());
        go.set_value();
        io.run();
    }
    release.set_value();
    replier.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 7);
}

}  // namespace
}  // namespace orvane::webview
