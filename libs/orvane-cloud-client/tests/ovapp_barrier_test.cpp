// The mini-app shutdown barrier over running instances of the mini-app
// manager.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "host/ovapp_barrier.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using orvane::ovapp::check_opening_allowed;

// Moves on by a second every time it is read: the 5-second limit passes after
// a few reads, without waiting for it.
class RacingClock final : public BarrierClock {
public:
    // The first read gives 1 s, the second 2 s. A 5-second limit counted from the first read is
    // reached at the sixth, which gives 6 s. The lock makes the step and the returned value one
    // operation.
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::seconds(1);
        return now_;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
};

// Builds the complete expected error, with the prefix the barrier puts before its messages, so the
// tests compare code and text together.
ApiError runtime(std::string message) { return ApiError::make("E_INTERNAL", "Runtime error: " + message); }

// Runs each test with a live manager and records surface closings as "id:reason". The notifier is
// installed globally and captures `this`, so it must not outlive the fixture.
class OvAppBarrier : public orvane::ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        orvane::ovapp::install_surface_closed_notifier([this](const std::string& id, const std::string& reason) {
            std::lock_guard lock(closed_mutex_);
            closed_.push_back(id + ":" + reason);
        });
    }
    void TearDown() override {
        // Taken out before the base class tears down, so closings caused by the tear-down no
        // longer reach this object.
        orvane::ovapp::install_surface_closed_notifier(nullptr);
        RunningAppFixture::TearDown();
    }
    // Returns a copy made under the lock, so the caller can compare it while the notifier may
    // still add entries.
    std::vector<std::string> closed() {
        std::lock_guard lock(closed_mutex_);
        return closed_;
    }
    bool running(std::string_view app_id) { return orvane::ovapp::lookup_instance(manager_->instances, app_id) != nullptr; }

    std::mutex closed_mutex_;
    std::vector<std::string> closed_;
};

// Walks through the whole life of a barrier: begin blocks new openings, the shutdown closes every
// app outside the allowed set, and end lifts the block. End is refused between begin and a
// completed shutdown.
TEST_F(OvAppBarrier, ShutdownClosesEveryOtherAppAndEndReopensAdmission) {
    auto home = start_app("app.home");
    auto other = start_app("app.other");
    ASSERT_TRUE(home && other);
    // The home app's main is the window's root; the other app's can be closed.
    orvane::ovapp::register_primary_surface(*home);
    orvane::ovapp::register_primary_surface(*other);

    ASSERT_TRUE(begin_barrier(std::string("app.home")));
    ASSERT_TRUE(begin_barrier(std::string("app.home"))) << "the same barrier again changes nothing";
    // No home app means another allowed set than `app.home`, so this counts as a different barrier
    // and is refused while the first one is up.
    EXPECT_EQ(begin_barrier(std::nullopt).error(), runtime("A different OvApp shutdown is already in progress"));
    EXPECT_EQ(check_opening_allowed(manager_->gate, "app.other").error(),
              orvane::ovapp::OvAppError::runtime("OvApp shutdown in progress; opening is blocked"));
    EXPECT_EQ(end_barrier().error(), runtime("OvApp shutdown has not completed"));

    auto done = run_barrier_shutdown(steady_barrier_clock());
    ASSERT_TRUE(done) << done.error().message;
    // Exactly one closing is reported; the home app stays open and gives none.
    EXPECT_EQ(closed(), std::vector<std::string>{"app.other:app_closed"});
    EXPECT_FALSE(running("app.other"));
    EXPECT_TRUE(running("app.home"));
    EXPECT_TRUE(other->terminated());
    EXPECT_EQ(manager_->gate->active_use_count(), 0u);
    {
        // The check has three outcomes: an error when opening is blocked, an empty value for an
        // app the barrier allows, and a held use that counts as active until it is released.
        auto home_open = check_opening_allowed(manager_->gate, "app.home");
        ASSERT_TRUE(home_open);
        EXPECT_FALSE(*home_open) << "an allowed app opens without being counted";
    }
    EXPECT_EQ(check_opening_allowed(manager_->gate, std::string(orvane::ovapp::kHostSurfaceOwner)).has_value(), true);

    // The end right after this shows the point: had begin reset the state, end would fail with
    // "has not completed" until another shutdown had run.
    ASSERT_TRUE(begin_barrier(std::string("app.home"))) << "a completed barrier begun again stays completed";
    ASSERT_TRUE(end_barrier());
    auto reopened = check_opening_allowed(manager_->gate, "app.other");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(*reopened) << "counted again once the barrier is down";
    EXPECT_TRUE(end_barrier()) << "end without a barrier succeeds";
}

TEST_F(OvAppBarrier, AnOpeningInProgressHoldsTheShutdownUntilItEnds) {
    auto opening = check_opening_allowed(manager_->gate, "app.late");
    // The use is taken before the barrier goes up and stays held in `opening`; it is what the
    // shutdown has to wait for.
    ASSERT_TRUE(opening && *opening);
    ASSERT_TRUE(begin_barrier(std::nullopt));
    RacingClock clock;
    // The active count cannot reach zero while the use is held, so the wait runs into its limit.
    // The barrier stays up after the timeout, and a later shutdown can finish the job.
    EXPECT_EQ(run_barrier_shutdown(clock).error(), runtime("Timed out shutting down OvApps; admission remains blocked"));
    EXPECT_EQ(check_opening_allowed(manager_->gate, "app.late").error().message,
              "OvApp shutdown in progress; opening is blocked");

    // Releases the use, which brings the count from 1 to 0.
    opening->reset();
    EXPECT_EQ(manager_->gate->active_use_count(), 0u);
    // Needs no new begin, since the timed-out barrier is still held.
    ASSERT_TRUE(run_barrier_shutdown(steady_barrier_clock()));
    EXPECT_TRUE(end_barrier());
}

TEST_F(OvAppBarrier, ALogicThatDoesNotStopKeepsTheBarrierUp) {
    auto slow = start_app("app.slow");
    ASSERT_TRUE(slow);
    {
        // A logic worker holds the app: its removal waits for the worker's
        // acknowledgement, which never comes.
        auto& bindings = *pool_->registry.worker_bindings;
        // The block lets go of this mutex before the shutdown starts, because the removal of the
        // app has to look at the same bindings.
        std::lock_guard lock(bindings.mutex);
        bindings.map["app.slow"] = orvane::ovapp::appservice::WorkerBinding{1, nullptr, nullptr, 0};
    }
    ASSERT_TRUE(begin_barrier(std::nullopt));
    RacingClock clock;
    EXPECT_EQ(run_barrier_shutdown(clock).error(), runtime("Timed out shutting down OvApps; admission remains blocked"));
    // A timeout does not count as completion, so the barrier cannot be lifted while the app's
    // logic may still be running.
    EXPECT_EQ(end_barrier().error(), runtime("OvApp shutdown has not completed"));
    EXPECT_FALSE(check_opening_allowed(manager_->gate, "app.slow")) << "admission remains blocked";
}

TEST_F(OvAppBarrier, ShutdownNeedsABarrier) {
    EXPECT_EQ(run_barrier_shutdown(steady_barrier_clock()).error(), runtime("OvApp shutdown barrier is not held"));
    // Without a home app only the host surface owner is exempt from the shutdown.
    EXPECT_EQ(barrier_allowed_set(std::nullopt), std::set<std::string>{std::string(orvane::ovapp::kHostSurfaceOwner)});
}

// Goes through the adapter's three calls but checks the result on the manager's own gate and
// instances, which ties both to the same barrier state.
TEST_F(OvAppBarrier, TheHostAdapterRunsTheSameBarrier) {
    auto other = start_app("app.other");
    ASSERT_TRUE(other);
    auto adapter = make_host_cloud_adapter(platform_, nullptr, nullptr);
    EXPECT_FALSE(adapter->home_ovapp_id()) << "no host configuration: the host surface owner alone stays";
    ASSERT_TRUE(adapter->begin_ovapp_shutdown());
    // The adapter's shutdown is a coroutine, so it has to be driven to its end before its result
    // can be checked.
    auto done = ostrel::testing::run_awaitable(adapter->shutdown_ovapps());
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_FALSE(running("app.other"));
    ASSERT_TRUE(adapter->end_ovapp_shutdown());
    auto reopened = check_opening_allowed(manager_->gate, "app.other");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(*reopened);
}

// Uses no fixture, so no manager is started. The barrier functions take no manager argument and
// find it through shared state, so this also relies on the other tests' tear-down leaving none
// behind.
TEST(OvAppBarrierWithoutManager, EveryOperationNeedsTheManager) {
    const auto missing = runtime("OvApps manager not initialized");
    EXPECT_EQ(begin_barrier(std::nullopt).error(), missing);
    EXPECT_EQ(run_barrier_shutdown(steady_barrier_clock()).error(), missing);
    EXPECT_EQ(end_barrier().error(), missing);
}

}  // namespace
}  // namespace ostrel::cloud
