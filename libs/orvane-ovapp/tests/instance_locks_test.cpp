// Per-app operation locks, the instance map, source overrides and channel
// choice, and the host appearance override.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "instance_test_support.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/process_state.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

TEST(InstanceLocks, OneAppsCallersShareOneLockAndRunOneAfterTheOther) {
    AppLockMap locks;
    auto first = per_app_lock(locks, "app.a");
    auto second = per_app_lock(locks, "app.a");
    EXPECT_EQ(first, second);
    EXPECT_NE(per_app_lock(locks, "app.b"), first);
    per_app_lock_remove(locks, "app.b");

    std::atomic<bool> second_ran{false};
    std::unique_lock held(*first);
    std::jthread waiter([&] {
        std::lock_guard lock(*second);
        second_ran = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_ran.load());  // still waiting for the first holder
    held.unlock();
    waiter.join();
    EXPECT_TRUE(second_ran.load());

    // The entry stays while any caller keeps a reference.
    first.reset();
    per_app_lock_remove(locks, "app.a");
    EXPECT_EQ(locks.size(), 1u);
    auto kept = second.get();
    second.reset();
    per_app_lock_remove(locks, "app.a");
    EXPECT_EQ(locks.size(), 0u);

    // Afterwards a fresh lock is created.
    auto fresh = per_app_lock(locks, "app.a");
    EXPECT_NE(fresh.get(), nullptr);
    (void)kept;
}

TEST(InstanceLocks, RemovingAnUnknownAppChangesNothing) {
    AppLockMap locks;
    auto held = per_app_lock(locks, "app.a");
    per_app_lock_remove(locks, "app.none");
    EXPECT_EQ(locks.size(), 1u);
}

TEST(InstanceLocks, ShardCountIsAPowerOfTwo) {
    const auto n = default_shard_count();
    EXPECT_GE(n, 4u);
    EXPECT_EQ(n & (n - 1), 0u);
    ShardedMap<int> odd(6);
    EXPECT_EQ(odd.shard_count(), 8u);
}

class InstanceLookup : public orvane::ovapp::test::HostFixture {};

// Whether the app-source override map was made: lookups must not make it.
bool override_map_exists() {
    const orvane::ovapp::detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    return state->app_sources != nullptr;
}

TEST_F(InstanceLookup, GuardGivesTheMappedInstance) {
    InstanceMap instances;
    EXPECT_FALSE(manager_lookup_app(instances, "app.a"));
    auto app = construct_ovapp("app.a", platform_, nullptr, false, OvAppKind::Regular);
    auto other = construct_ovapp("app.a", platform_, nullptr, false, OvAppKind::Regular);
    EXPECT_EQ(insert_instance_if_absent(instances, "app.a", app), app);
    EXPECT_EQ(insert_instance_if_absent(instances, "app.a", other), app);  // the first stays
    {
        auto guard = manager_lookup_app(instances, "app.a");
        ASSERT_TRUE(guard);
        EXPECT_EQ(guard->key(), "app.a");
        EXPECT_EQ(guard->instance(), app);
    }
    EXPECT_EQ(remove_instance_entry(instances, "app.a"), app);
    EXPECT_EQ(lookup_instance(instances, "app.a"), nullptr);
}

// The running instances of the fixture's manager.
InstanceMap& running() { return ovapps_manager()->instances; }

TEST_F(InstanceLookup, EffectiveDraftChannel) {
    struct Case {
        const char* name;
        std::optional<bool> running_draft;  // none: not running
        bool dev_path;
        ChannelRequest requested;
        bool expected_draft;
    };
    const Case cases[] = {
        {"nothing at all", std::nullopt, false, ChannelRequest::None, false},
        {"plain draft request", std::nullopt, false, ChannelRequest::Draft, true},
        {"no request follows a running draft", true, false, ChannelRequest::None, true},
        {"request wins over a running channel", true, false, ChannelRequest::Release, false},
        {"dev app without request", std::nullopt, true, ChannelRequest::None, true},
        {"dev app asked for release while running draft", true, true, ChannelRequest::Release, true},
        {"dev app asked for release while running release", false, true, ChannelRequest::Release, false},
        {"dev app asked for release while not running", std::nullopt, true, ChannelRequest::Release, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An app of its own per case: overrides are never removed.
        const auto app_id = "app.chan." + std::to_string(&c - cases);
        if (c.running_draft) {
            // Constructed before the override exists, so a dev app can run release.
            auto instance = construct_ovapp(app_id, platform_, nullptr, *c.running_draft, OvAppKind::Regular);
            insert_instance_if_absent(running(), app_id, instance);
        }
        if (c.dev_path) set_app_source_override_value(app_id, AppSourceOverride::dev_path(root() / "dev"));
        EXPECT_EQ(effective_draft_channel(app_id, c.requested), c.expected_draft);
        remove_instance_entry(running(), app_id);
    }
}

TEST_F(InstanceLookup, OverrideLookupsDoNotCreateTheMap) {
    EXPECT_FALSE(app_source_override("app.x"));
    EXPECT_FALSE(has_dev_source_path("app.x"));
    EXPECT_FALSE(override_map_exists());

    set_app_source_override("app.native");
    EXPECT_TRUE(override_map_exists());
    EXPECT_EQ(app_source_override("app.native"), AppSourceOverride::host_native());
    set_app_source_override_value("app.native", AppSourceOverride::dev_path("/src/app"));
    EXPECT_TRUE(has_dev_source_path("app.native"));
    EXPECT_EQ(app_source_override("app.native")->path, "/src/app");
}

TEST_F(InstanceLookup, HostAppearance) {
    // The fixture publishes a platform handle.
    set_system_prefers_dark(true);
    EXPECT_TRUE(host_prefers_dark());
    EXPECT_TRUE(appearance_is_dark(AppearanceMode::Auto));

    write_host_appearance_override(HostAppearanceOverride::Light);
    EXPECT_FALSE(host_prefers_dark());
    EXPECT_FALSE(appearance_is_dark(AppearanceMode::Auto));
    EXPECT_TRUE(appearance_is_dark(AppearanceMode::Dark));
    EXPECT_FALSE(appearance_is_dark(AppearanceMode::Light));

    write_host_appearance_override(std::uint8_t{7});  // any other value counts as dark
    EXPECT_TRUE(host_prefers_dark());
    EXPECT_TRUE(appearance_is_dark(std::uint8_t{9}));
}

TEST(HostAppearanceBeforeStartUp, TheSystemThemeIsNotConsulted) {
    const MiniApps mini_apps;  // no platform layer installed in it
    set_system_prefers_dark(true);
    EXPECT_FALSE(host_prefers_dark());
    EXPECT_FALSE(appearance_is_dark(AppearanceMode::Auto));
}

}  // namespace
