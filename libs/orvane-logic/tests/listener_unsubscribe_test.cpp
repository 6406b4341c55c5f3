// The unsubscribe functions of host event listeners: the last Wi-Fi or
// network listener of a context releases the platform registration, a failed
// release is tried again by the next call, and a second call does nothing.
#include <gtest/gtest.h>

#include <orvane/log/testing/log_capture.h>

#include "app/listener_unsubscribe.h"
#include "feature_table_instance.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/platform/tray_hooks.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

// Ties each test's script context to a feature-table instance that plays the live app. Tests get
// listener ids from listen(), wrap them in unsubscribe functions, run those through call(), and
// read back from listeners() how many are left on the bus.
class ListenerUnsubscribe : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        // Held in a member because the context does not keep it alive: once the last strong
        // reference goes, a release fails.
        instance_ = testing::bind_feature_table_instance(context_);
    }
    // A listener of `event` on the bus; its id.
    std::uint64_t listen(std::string_view event) {
        auto id = ovapp::appservice::event_bus_subscribe(context_, event, value_of("(() => {})"));
        EXPECT_TRUE(id);
        // A failed subscribe is already recorded above; 0 only lets the helper return.
        return id ? *id : 0;
    }
    // Even a call whose release fails must return undefined, so a failure shows only in the log
    // and in the slot.
    void call(const vesk::Value& unsubscribe) {
        auto result = unsubscribe.call({});
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->is_undefined());
    }
    // The bus returns how many listeners remain after the removal. With one listener present the
    // count goes 1, 2, 1 and the result is 1.
    std::size_t listeners(std::string_view event) {
        // Adding and removing one more gives the count of the others.
        return ovapp::appservice::event_bus_unsubscribe(context_, event, listen(event));
    }

    std::shared_ptr<testing::FeatureTableInstance> instance_;
};

TEST_F(ListenerUnsubscribe, TheLastListenerReleasesThePlatformRegistrationOnce) {
    struct Case {
        SharedWatch watch;
        std::string_view event;
        std::string cleared_line;  // logged by the Wi-Fi release only
    };
    const Case cases[] = {
        {SharedWatch::WifiConnected, "WifiConnected", "WifiConnected callback cleared appid=app.features.test callback_id=41"},
        {SharedWatch::NetworkChange, "NetworkChange", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event));
        // Declared inside the loop, so each case counts log lines in a capture of its own.
        log::testing::LogCapture logs;
        auto slot = watch_registration(context_, c.watch);
        ASSERT_TRUE(slot);
        // Set by hand in place of a real platform registration. The same 41 must reach the release
        // function and appear as callback_id in the Wi-Fi log line.
        slot->subscription_id = 41;
        std::vector<std::uint64_t> released;
        // Takes the place of the platform call: it notes the id it was given and reports success.
        const auto release = [&](std::uint64_t id) -> std::expected<void, platform::PlatformError> {
            released.push_back(id);
            return {};
        };
        // The listen() arguments put two listeners on the bus, so neither function is the last one
        // yet.
        const auto first = new_shared_watch_unsubscribe(context_, c.watch, listen(c.event), release);
        const auto second = new_shared_watch_unsubscribe(context_, c.watch, listen(c.event), release);

        call(first);
        EXPECT_TRUE(released.empty()) << "a listener of the event is left";
        EXPECT_EQ(slot->subscription_id, 41u);
        call(first);  // a second call does nothing
        // Still one: the repeated call must not take away the listener that belongs to the second
        // function.
        EXPECT_EQ(listeners(c.event), 1u);

        // Now no listener of the event remains, so the release runs with 41 and the slot is
        // emptied.
        call(second);
        EXPECT_EQ(released, std::vector<std::uint64_t>{41});
        EXPECT_FALSE(slot->subscription_id);
        EXPECT_EQ(listeners(c.event), 0u);
        if (!c.cleared_line.empty()) {
            EXPECT_EQ(logs.count(c.cleared_line), 1u);
        }
        // With the slot empty there is no id to release, and the list keeps its single entry.
        call(second);
        EXPECT_EQ(released.size(), 1u);
    }
}

TEST_F(ListenerUnsubscribe, AFailedReleaseIsLoggedAndTriedAgainByTheNextCall) {
    log::testing::LogCapture logs;
    auto slot = watch_registration(context_, SharedWatch::WifiConnected);
    ASSERT_TRUE(slot);
    slot->subscription_id = 7;
    int attempts = 0;
    const auto unsubscribe = new_shared_watch_unsubscribe(
        context_, SharedWatch::WifiConnected, listen("WifiConnected"),
        [&](std::uint64_t) -> std::expected<void, platform::PlatformError> {
            // Counted before the comparison, so attempt 1 fails and attempt 2 succeeds.
            if (++attempts == 1)
                return std::unexpected(platform::PlatformError::platform("Wi-Fi listener registry poisoned"));
            return {};
        });

    // The release fails, yet the script sees no exception. The id stays in the slot, and that is
    // what gives the next call something to release.
    call(unsubscribe);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(slot->subscription_id, 7u) << "the slot keeps its id";
    EXPECT_EQ(logs.count_containing("WifiConnected callback cleanup failed: "), 1u);
    EXPECT_EQ(logs.count_containing("Wi-Fi listener registry poisoned"), 1u);

    call(unsubscribe);
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(slot->subscription_id);
    // The second attempt emptied the slot, so this third call must not reach the release function
    // again.
    call(unsubscribe);
    EXPECT_EQ(attempts, 2);
}

TEST_F(ListenerUnsubscribe, WithoutALiveAppTheReleaseFailsAndWaits) {
    log::testing::LogCapture logs;
    auto slot = watch_registration(context_, SharedWatch::NetworkChange);
    ASSERT_TRUE(slot);
    slot->subscription_id = 9;
    int attempts = 0;
    // This release would succeed if it ran, so a count of 0 proves that the failure comes before
    // it.
    const auto unsubscribe = new_shared_watch_unsubscribe(context_, SharedWatch::NetworkChange, listen("NetworkChange"),
                                                          [&](std::uint64_t) -> std::expected<void, platform::PlatformError> {
                                                              ++attempts;
                                                              return {};
                                                          });
    instance_.reset();  // the context holds its app weakly
    call(unsubscribe);
    // The missing app is noticed first: the release is not tried, the slot keeps 9 and the failure
    // is logged.
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(slot->subscription_id, 9u);
    EXPECT_EQ(logs.count_containing("NetworkChange callback cleanup failed: "), 1u);
}

TEST_F(ListenerUnsubscribe, AnEventListenerIsRemovedOnce) {
    // A second listener of the same event, there to show that the repeated call below removes
    // nothing else.
    const auto kept = listen("AppearanceChange");
    const auto unsubscribe = new_event_listener_unsubscribe(context_, "AppearanceChange", listen("AppearanceChange"));
    call(unsubscribe);
    call(unsubscribe);
    EXPECT_EQ(listeners("AppearanceChange"), 1u);
    // Removing `kept` brings the count to 0, which proves that it was the listener left over.
    EXPECT_EQ(ovapp::appservice::event_bus_unsubscribe(context_, "AppearanceChange", kept), 0u);
}

TEST_F(ListenerUnsubscribe, KeyListenerCountsFollowTheListenersLeft) {
    const auto down = new_key_listener_unsubscribe(context_, KeyListenerKind::KeyDown, listen("KeyDown"));
    (void)listen("KeyUp");
    const auto up = new_key_listener_unsubscribe(context_, KeyListenerKind::KeyUp, listen("KeyUp"));
    // The counts are set to match the bus: one KeyDown listener and two KeyUp listeners.
    set_keyboard_listener_count("app.features.test", 1, KeyListenerKind::KeyDown, 1);
    set_keyboard_listener_count("app.features.test", 1, KeyListenerKind::KeyUp, 2);
    call(down);
    call(up);
    call(up);  // acts once
    // KeyDown lost its only listener and falls to 0. KeyUp goes from 2 to 1 and stays there on the
    // repeated call.
    EXPECT_EQ(keyboard_listener_count("app.features.test", 1, KeyListenerKind::KeyDown), 0u);
    EXPECT_EQ(keyboard_listener_count("app.features.test", 1, KeyListenerKind::KeyUp), 1u);
}

TEST_F(ListenerUnsubscribe, TheLastTrayListenerSwitchesTrayClicksOff) {
    std::vector<bool> wanted;
    platform::install_tray_hook([&](bool on) { wanted.push_back(on); });
    // The counter is shared and is written through the returned reference; 2 matches the two
    // functions made below.
    tray_click_listener_count() = 2;
    const auto first = new_tray_click_unsubscribe(context_, nullptr);
    const auto second = new_tray_click_unsubscribe(context_, nullptr);
    call(first);
    // Were this counted again, the counter would reach 0 and switch clicks off while the second
    // listener still needs them.
    call(first);
    EXPECT_TRUE(wanted.empty());
    call(second);
    EXPECT_EQ(wanted, std::vector<bool>{false});
    EXPECT_EQ(tray_click_listener_count(), 0u);
    // The hook refers to the local `wanted`, so it has to be removed before the test returns.
    platform::install_tray_hook(nullptr);
}

TEST_F(ListenerUnsubscribe, ListEntriesGoByIdOrByFunctionKeepingTheOrder) {
    // Shared with the unsubscribe function, so the test sees the list after the removal.
    auto ready = std::make_shared<std::vector<std::pair<std::uint64_t, int>>>(
        std::vector<std::pair<std::uint64_t, int>>{{1, 10}, {2, 20}, {1, 30}, {3, 40}});
    // Every match goes, not just the first: both entries with id 1 are dropped, and 2 and 3 keep
    // their order.
    call(new_list_entry_unsubscribe(context_, ready, [](const auto& entry) { return entry.first == 1; }));
    EXPECT_EQ(*ready, (std::vector<std::pair<std::uint64_t, int>>{{2, 20}, {3, 40}}));

    // Compares the addresses of the function objects, so two functions evaluated from the same
    // source would still differ. This works only for values that live on the heap, as functions
    // do.
    const auto same = [](const vesk::Value& a, const vesk::Value& b) {
        return JS_VALUE_GET_PTR(a.raw()) == JS_VALUE_GET_PTR(b.raw());
    };
    const auto callback = value_of("(() => 'close')");
    // The same function stands on both sides of another one; both copies must go and the middle
    // one must stay.
    auto callbacks = std::make_shared<std::vector<vesk::Value>>(
        std::vector<vesk::Value>{callback, value_of("(() => 'other')"), callback});
    call(new_list_entry_unsubscribe(context_, callbacks, [&](const vesk::Value& f) { return same(f, callback); }));
    ASSERT_EQ(callbacks->size(), 1u);
    EXPECT_FALSE(same(callbacks->front(), callback));
}

}  // namespace
}  // namespace orvane::logic
