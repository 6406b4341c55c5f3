// The logic side's bridge records: the cancel signal, the asynchronous lock
// over a page's bridge state, and channel deliveries taking turns. Tasks run
// on a test-owned io_context standing in for the logic worker.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/appservice/page_service.h"

namespace {

using namespace orvane::ovapp::bridge;

class BridgeLogicState : public ::testing::Test {
protected:
    template <class Awaitable>
    void spawn(Awaitable task) {
        asio::co_spawn(io_, std::move(task), asio::detached);
    }
    void run() {
        io_.restart();
        io_.poll();
    }

    // A channel entry of the page, as the open step stores it; the open's
    // own work is its first pending delivery.
    DeliveryDone open_channel(const std::string& id, SessionWorkId binding, std::uint64_t token) {
        auto [done, turn] = orvane::messaging::oneshot<bool>();
        auto [cancel, unused] = cancel_signal();
        ChannelEntry entry;
        entry.pending_delivery = std::move(turn);
        entry.route = BridgeRoute{"sess", nullptr, 1, 2};
        entry.cancel = cancel;
        entry.listeners = std::make_shared<AccessCell<ChannelListeners>>();
        entry.token = token;
        page_->state.channels.insert_or_assign({id, binding}, std::move(entry));
        return std::move(done);
    }

    // A delivery task: takes its turn and records `name` when it may go on.
    asio::awaitable<void> deliver(std::string id, SessionWorkId binding, std::string name, bool complete = true) {
        auto delivery = co_await take_channel_for_delivery(service_, id, binding);
        if (!delivery) {
            log_.push_back(name + ":none");
            co_return;
        }
        const auto turn = co_await wait_channel_turn(std::move(delivery->previous), delivery->cancel);
        log_.push_back(name + (turn == ChannelTurn::GoOn ? ":go" : ":cancelled"));
        if (complete) (void)delivery->done.send(true);
    }

    asio::io_context io_;
    // A page service record without a page: only its bridge state is used.
    orvane::ovapp::appservice::PageService service_{orvane::ovapp::appservice::PageRef{}, nullptr};
    std::shared_ptr<SharedPageBridgeState> page_ = service_.bridge_state();
    std::vector<std::string> log_;
};

TEST_F(BridgeLogicState, InitialValues) {
    const PageBridgeState s;
    EXPECT_FALSE(s.current_binding);
    EXPECT_FALSE(s.highest_binding);
    EXPECT_EQ(s.rev, 0u);
    EXPECT_EQ(s.next_channel_token, 0u);
    EXPECT_TRUE(s.snapshot_needed);
    EXPECT_TRUE(s.channels.empty() && s.pending_acks.empty() && s.cancel_signals.empty());
    const ChannelListeners l;
    EXPECT_EQ(l.data_generation + l.close_generation + l.counter, 0u);
    EXPECT_FALSE(l.data_listener || l.close_listener);
}

TEST_F(BridgeLogicState, CancelSignalFiresOnceAndEndsWaitsWhenDropped) {
    auto [sender, receiver] = cancel_signal();
    std::vector<int> outcomes;
    spawn([&, r = receiver]() -> asio::awaitable<void> { outcomes.push_back(co_await r.wait() ? 1 : 0); });
    run();
    EXPECT_TRUE(outcomes.empty());
    const CancelSignalSender second = sender;  // a second handle of the same sender
    sender.fire();
    sender.fire();
    run();
    EXPECT_EQ(outcomes, std::vector<int>{1});
    EXPECT_TRUE(subscribe(second).fired());
    // Waits after firing complete at once and stay fired.
    spawn([&, r = receiver]() -> asio::awaitable<void> { outcomes.push_back(co_await r.wait() ? 1 : 0); });
    run();
    EXPECT_EQ(outcomes, (std::vector<int>{1, 1}));

    // Dropping every sender handle without firing ends the wait, unfired.
    std::optional<CancelSignalSender> dropped;
    CancelSignalReceiver watcher;
    {
        auto [s, r] = cancel_signal();
        dropped = s;
        watcher = r;
    }
    bool ended = false;
    bool fired = true;
    auto waiting = watcher.on_end([&](bool f) {
        ended = true;
        fired = f;
    });
    EXPECT_FALSE(ended);  // one handle is still held
    dropped.reset();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(watcher.fired());
}

TEST_F(BridgeLogicState, AbandonedWaitsLeaveNothingBehind) {
    auto [sender, receiver] = cancel_signal();
    for (int i = 0; i < 100; ++i) {
        auto waiting = receiver.on_end([](bool) {});
    }
    EXPECT_EQ(receiver.waiting_count(), 0u);
    // Coroutine waits that lose a race are taken back too.
    auto [done, turn] = orvane::messaging::oneshot<bool>();
    std::optional<ChannelTurn> got;
    spawn([&, t = std::move(turn), r = receiver]() mutable -> asio::awaitable<void> {
        got = co_await wait_channel_turn(std::move(t), r);
    });
    run();
    EXPECT_EQ(receiver.waiting_count(), 1u);
    (void)done.send(true);
    run();
    EXPECT_EQ(got, ChannelTurn::GoOn);
    EXPECT_EQ(receiver.waiting_count(), 0u);
}

TEST_F(BridgeLogicState, AsyncMutexServesWaitersInOrder) {
    std::vector<int> order;
    auto held = page_->mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(page_->mutex.try_lock());
    for (int i = 0; i < 3; ++i)
        spawn([&, i]() -> asio::awaitable<void> {
            auto guard = co_await page_->mutex.lock();
            EXPECT_TRUE(guard);
            order.push_back(i);
        });
    run();
    EXPECT_TRUE(order.empty());
    held->unlock();
    run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(page_->mutex.locked());
}

TEST_F(BridgeLogicState, CurrentBinding) {
    page_->state.current_binding = 4;
    std::vector<bool> answers;
    for (std::optional<SessionWorkId> b : {std::optional<SessionWorkId>(4), std::optional<SessionWorkId>(3),
                                           std::optional<SessionWorkId>()})
        spawn([&, b]() -> asio::awaitable<void> { answers.push_back(co_await is_current_binding(service_, b)); });
    run();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

TEST_F(BridgeLogicState, DeliveriesWaitForTheOpenAndForEachOther) {
    auto open_done = open_channel("c1", 7, 0);
    spawn(deliver("c1", 7, "a"));
    spawn(deliver("c1", 7, "b"));
    spawn(deliver("c1", 8, "other-binding"));
    spawn(deliver("c9", 7, "unknown"));
    run();
    EXPECT_EQ(log_, (std::vector<std::string>{"other-binding:none", "unknown:none"}));
    // The first delivery waits for the open.
    (void)open_done.send(true);
    run();
    EXPECT_EQ(log_, (std::vector<std::string>{"other-binding:none", "unknown:none", "a:go", "b:go"}));

    // The delivery copies the route, the token and a handle of the channel's
    // own cancel signal.
    std::optional<ChannelDelivery> taken;
    spawn([&]() -> asio::awaitable<void> { taken = co_await take_channel_for_delivery(service_, "c1", 7); });
    run();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->route->session_id, "sess");
    EXPECT_EQ(taken->token, 0u);
    EXPECT_EQ(taken->binding, 7u);
    EXPECT_TRUE(taken->cancel_sender.same_signal(page_->state.channels.at({"c1", 7}).cancel));
}

TEST_F(BridgeLogicState, ADroppedDeliveryReleasesTheNextAndCancelStopsTheRest) {
    auto open_done = open_channel("c1", 7, 0);
    (void)open_done.send(true);
    spawn(deliver("c1", 7, "a", /*complete=*/false));  // drops its sender when it ends
    spawn(deliver("c1", 7, "b", /*complete=*/false));
    run();
    EXPECT_EQ(log_, (std::vector<std::string>{"a:go", "b:go"}));

    // A delivery that never completes holds the next back until the channel is cancelled.
    std::optional<ChannelDelivery> stuck;
    spawn([&]() -> asio::awaitable<void> { stuck = co_await take_channel_for_delivery(service_, "c1", 7); });
    spawn(deliver("c1", 7, "c"));
    run();
    EXPECT_EQ(log_.size(), 2u);
    page_->state.channels.at({"c1", 7}).cancel.fire();
    run();
    EXPECT_EQ(log_.back(), "c:cancelled");
    // Once fired, a later turn is cancelled at once, even without a previous delivery.
    std::optional<ChannelTurn> at_once;
    spawn([&]() -> asio::awaitable<void> {
        at_once = co_await wait_channel_turn(std::nullopt, subscribe(page_->state.channels.at({"c1", 7}).cancel));
    });
    run();
    EXPECT_EQ(at_once, ChannelTurn::Cancelled);
}

TEST_F(BridgeLogicState, RemovalNeedsTheCurrentToken) {
    (void)open_channel("c1", 7, 3);
    spawn(remove_channel_if_current(service_, {"c1", 7}, 2));
    run();
    EXPECT_EQ(page_->state.channels.size(), 1u);
    // Removing the entry drops its cancel sender: a waiting delivery ends.
    std::optional<ChannelDelivery> taken;
    spawn([&]() -> asio::awaitable<void> { taken = co_await take_channel_for_delivery(service_, "c1", 7); });
    run();
    ASSERT_TRUE(taken);
    const auto receiver = taken->cancel;
    taken->cancel_sender = CancelSignalSender();  // the delivery's handle goes too
    spawn(remove_channel_if_current(service_, {"c1", 7}, 3));
    run();
    EXPECT_TRUE(page_->state.channels.empty());
    std::optional<bool> fired;
    auto waiting = receiver.on_end([&](bool f) { fired = f; });
    EXPECT_EQ(fired, false);
}

TEST(BridgeAccessCell, BorrowRules) {
    AccessCell<int> cell(1);
    {
        auto a = cell.borrow();
        auto b = cell.borrow();
        EXPECT_EQ(*a + *b, 2);
    }
    *cell.borrow_mut() = 5;
    EXPECT_EQ(*cell.borrow(), 5);
    EXPECT_DEATH(
        {
            auto reading = cell.borrow();
            auto writing = cell.borrow_mut();
        },
        "already borrowed");
}

}  // namespace
