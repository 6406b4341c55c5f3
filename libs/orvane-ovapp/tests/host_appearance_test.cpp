// The host appearance preference: stored, counted, published to listeners
// and apps, and an unchanged value only rewritten to the settings file.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/settings/settings.h"
#include "session_test_support.h"

using namespace orvane::ovapp;

namespace {

// Shared between the listener, which appends, and the test, which clears and reads, so both sides
// take the mutex before touching the vector.
struct AppearanceSeen {
    std::mutex mutex;
    std::vector<HostAppearanceSnapshot> snapshots;
};

// The first call registers one listener for the whole process and later calls return the same
// record. Snapshots pile up across calls, so a test clears them before it counts.
AppearanceSeen& appearance_seen() {
    // The object is deliberately kept on the heap and not deleted: the registered listener holds
    // its raw pointer and is not removed here.
    static auto* seen = [] {
        auto* made = new AppearanceSeen;
        add_host_appearance_listener([made](const HostAppearanceSnapshot& snapshot) {
            std::lock_guard lock(made->mutex);
            made->snapshots.push_back(snapshot);
        });
        return made;
    }();
    return *seen;
}

class HostAppearance : public orvane::ovapp::test::SessionFixture {};

TEST_F(HostAppearance, APreferenceChangeIsStoredCountedAndPublished) {
    auto app = start_app("look.app");
    ASSERT_TRUE(app);
    // With the system set to light, the dark result expected below has to come from the
    // preference.
    set_system_prefers_dark(false);
    auto& seen = appearance_seen();
    {
        // The block ends the lock before the preference is set. The listener takes the same mutex,
        // so holding it any longer could block the notification.
        std::lock_guard lock(seen.mutex);
        seen.snapshots.clear();
    }
    (void)sent();
    int hook_calls = 0;
    install_appearance_hook([&] { ++hook_calls; });

    // Revisions are compared as a distance from this value, because the counter may already have
    // moved earlier in the process.
    const auto start = host_appearance_snapshot().revision;
    auto changed = set_host_appearance(2);
    ASSERT_TRUE(changed) << to_string(changed.error());
    EXPECT_EQ(*changed, (std::pair<bool, std::uint8_t>{true, 2}));
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(host_appearance_snapshot().revision, start + 2) << "the preference, then the published pair";
    EXPECT_EQ(orvane::settings::load_settings(platform_->data_dir)->host_appearance, std::optional<std::string>("dark"));
    {
        std::lock_guard lock(seen.mutex);
        // Both notifications carry revision start + 2. Listeners therefore see the finished state
        // twice, not an intermediate one at start + 1.
        ASSERT_EQ(seen.snapshots.size(), 2u);
        for (const auto& snapshot : seen.snapshots)
            EXPECT_EQ(snapshot, (HostAppearanceSnapshot{start + 2, true, 2}));
    }
    const auto events = sent();
    EXPECT_EQ(std::ranges::count(events, "bus:HostAppearanceChange"), 2);

    // The same value again: written, nothing else.
    ASSERT_TRUE(set_host_appearance(2));
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(host_appearance_snapshot().revision, start + 2);
    // Removing the hook ends its reference to the local counter before that counter goes out of
    // scope.
    install_appearance_hook(nullptr);
    // Leaves the preference at 0 instead of 2 for whatever runs next in this process.
    ASSERT_TRUE(set_host_appearance(0));
}

TEST_F(HostAppearance, ARepaintWaitsWhileTheAppsRuntimeOperationsAreLocked) {
    using namespace std::chrono_literals;
    auto app = start_app("look.wait");
    ASSERT_TRUE(app);
    write_host_appearance_override(HostAppearanceOverride::None);
    // The target is the opposite of the current state. If both were equal, the checks on the dark
    // flag would pass whether or not a repaint had happened.
    const bool was_dark = current_appearance_state(*app).dark;
    set_system_prefers_dark(!was_dark);
    ASSERT_EQ(appearance_is_dark(current_appearance_state(*app).mode), !was_dark);

    // The test takes the lock itself before spawning the repaint, so the task is certain to find
    // it held.
    auto held = app->runtime_operations_lock().try_lock();
    ASSERT_TRUE(held);
    auto done = asio::co_spawn(shared_runtime(), repaint_app_chrome_for_appearance(app), asio::use_future);
    // A timeout is the wanted result here: the task must still be pending after 200 ms.
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(current_appearance_state(*app).dark, was_dark) << "applied while the lock was held";

    held->unlock();
    // Only the unlock has changed since the timeout, so completion now shows that the lock was
    // what held the task back.
    ASSERT_EQ(done.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(current_appearance_state(*app).dark, !was_dark);
    EXPECT_FALSE(app->runtime_operations_lock().locked()) << "released at the end of the task";
    set_system_prefers_dark(false);
}

}  // namespace
