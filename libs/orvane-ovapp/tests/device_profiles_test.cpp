// Device profiles: the desktop host that has none, and switches on a host
// that has some, with running mini-apps drained and restored around a switch
// between the desktop and mobile classes.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::LogCapture;

namespace {

// Puts a fake device host behind the device-change functions and checks what reaches it. Each
// apply is noted as a short text, together with whether a change was marked as in progress at that
// moment. Tests wait for change_device_and_wait to return and then compare these lists, the host's
// state and the log. Log lines about missing workers show which apps were drained, because the
// apps here run without logic. The fixture takes the host out again after each test, so a test
// that installs none sees the desktop behaviour.
DeviceState profile(std::string id, std::string group) {
    return DeviceState{id, id + " device", std::move(group), 800, 600, false, DeviceAppearance::System};
}

// A host with three profiles, starting on "desk".
class FakeDeviceHost : public DeviceHost {
public:
    std::expected<DeviceState, DeviceError> current_device() override {
        // Made before the lock is taken, so a caller still waiting for the mutex counts as busy
        // too. Made after it, overlapping calls would be hidden by the mutex.
        Busy busy(*this);
        std::lock_guard lock(mutex);
        return current;
    }
    std::expected<std::vector<DeviceState>, DeviceError> device_presets() override {
        Busy busy(*this);
        return std::vector<DeviceState>{profile("desk", "desktop"), profile("phone", "phone"),
                                        profile("tablet", "tablet")};
    }
    std::expected<DeviceState, DeviceError> apply_device(std::optional<std::string> id, std::optional<bool> landscape,
                                                         std::optional<DeviceAppearance> appearance) override {
        Busy busy(*this);
        // Sleeps outside the mutex, which leaves a second apply free to overlap and be counted.
        std::this_thread::sleep_for(apply_time);
        std::lock_guard lock(mutex);
        // Written as id/orientation/appearance with "-" for a part left out, so phone with
        // landscape true and no appearance reads "phone/land/-". This happens before the failure
        // check, so refused applies are listed as well.
        applies.push_back(fmt::format("{}/{}/{}", id.value_or("-"), landscape ? (*landscape ? "land" : "port") : "-",
                                      appearance ? std::to_string(static_cast<int>(*appearance)) : "-"));
        marked_during_apply.push_back(device_change_in_progress());
        if (!failures.empty()) {
            // Each apply uses up one answer. With {"panel unplugged", ""} the first apply fails
            // and the second, the rollback, succeeds. A failing apply leaves current as it was.
            auto failure = failures.front();
            failures.erase(failures.begin());
            if (!failure.empty()) return std::unexpected(DeviceError{DeviceError::Kind::HostFailed, failure});
        }
        // A new id replaces the whole profile, including orientation and appearance, so the two
        // optional values have to be applied after it.
        if (id) current = profile(*id, *id == "desk" ? "desktop" : *id);
        if (landscape) current.landscape = *landscape;
        if (appearance) current.appearance = *appearance;
        return current;
    }

    std::mutex mutex;
    DeviceState current = profile("desk", "desktop");
    std::vector<std::string> applies;
    std::vector<bool> marked_during_apply;
    std::vector<std::string> failures;  // answers of the next applies ("" succeeds)
    std::chrono::milliseconds apply_time{0};
    std::atomic<int> busy{0};
    std::atomic<int> most_busy{0};

private:
    struct Busy {
        explicit Busy(FakeDeviceHost& host) : host(host) {
            const int now = ++host.busy;
            int seen = host.most_busy.load();
            // Raises the maximum without a lock. If another thread stored a value first, the
            // exchange reloads seen and the loop ends once seen is at least now: with now 2 and
            // seen 1 it stores 2, with now 1 it stores nothing.
            while (now > seen && !host.most_busy.compare_exchange_weak(seen, now)) {
            }
        }
        ~Busy() { --host.busy; }
        FakeDeviceHost& host;
    };
};

class DeviceProfiles : public orvane::ovapp::test::SessionFixture {
protected:
    void TearDown() override {
        install_device_host(nullptr);
        SessionFixture::TearDown();
    }

    std::shared_ptr<FakeDeviceHost> use_host() {
        auto host = std::make_shared<FakeDeviceHost>();
        install_device_host(host);
        return host;
    }

    // A running app without logic, listed in the manager's session table.
    std::shared_ptr<OvApp> running(std::string_view app_id) {
        auto app = start_app(app_id, R"(, "logic": false)");
        register_instance_session(manager_->sessions, manager_->instances, app);
        return app;
    }
};

TEST_F(DeviceProfiles, TheDesktopHostHasNone) {
    auto app = running("app.desk");
    const DeviceError unsupported{DeviceError::Kind::Unsupported, "device switching is not supported by this host"};
    EXPECT_EQ(current_device().error(), unsupported);
    // 46 is the length of the message above, so to_string adds no prefix to it.
    EXPECT_EQ(to_string(device_presets().error()).size(), 46u);
    // An empty request and a full one get the same refusal, so a missing host counts before the
    // contents of the request do.
    for (auto request : {DeviceChangeRequest{}, DeviceChangeRequest{std::string("phone"), true, DeviceAppearance::Dark}}) {
        EXPECT_EQ(change_device_and_wait(request).error(), unsupported);
    }
    EXPECT_FALSE(device_change_in_progress());
}

TEST_F(DeviceProfiles, ChangesWithinAClassTouchNoApp) {
    auto host = use_host();
    auto app = running("app.same");
    LogCapture log;
    auto turned = change_device_and_wait(DeviceChangeRequest{std::nullopt, true, std::nullopt});
    ASSERT_TRUE(turned) << to_string(turned.error());
    EXPECT_TRUE(turned->landscape);
    EXPECT_EQ(change_device_and_wait(DeviceChangeRequest{std::string("watch"), std::nullopt, std::nullopt}).error(),
              (DeviceError{DeviceError::Kind::UnknownId, "unknown device id: watch"}));

    // Set directly rather than by a change, since going from desk to phone would cross classes and
    // drain the app.
    host->current = profile("phone", "phone");
    auto tablet = change_device_and_wait(DeviceChangeRequest{std::string("tablet"), std::nullopt, std::nullopt});
    ASSERT_TRUE(tablet);
    EXPECT_EQ(tablet->id, "tablet");
    // The unknown id "watch" is absent: it was refused before reaching apply_device. Phone and
    // tablet have different groups yet belong to one class, so neither apply is marked as a change
    // in progress.
    EXPECT_EQ(host->applies, (std::vector<std::string>{"-/land/-", "tablet/-/-"}));
    EXPECT_EQ(host->marked_during_apply, (std::vector<bool>{false, false}));
    EXPECT_EQ(log.count_containing("skipping terminate"), 0u) << "nothing was drained";
}

TEST_F(DeviceProfiles, CrossingClassesDrainsAndRestoresEveryRunningApp) {
    auto host = use_host();
    std::vector<std::shared_ptr<OvApp>> apps{running("app.one"), running("app.two"), running("app.three")};
    LogCapture log;
    auto phone = change_device_and_wait(DeviceChangeRequest{std::string("phone"), std::nullopt, DeviceAppearance::Dark});
    ASSERT_TRUE(phone) << to_string(phone.error());
    EXPECT_EQ(*phone, (DeviceState{"phone", "phone device", "phone", 800, 600, false, DeviceAppearance::Dark}));
    // The 2 is the numeric value of DeviceAppearance::Dark.
    EXPECT_EQ(host->applies, std::vector<std::string>{"phone/-/2"});
    EXPECT_EQ(host->marked_during_apply, std::vector<bool>{true});
    EXPECT_FALSE(device_change_in_progress());
    for (const auto& app : apps) {
        // A drain of an app without a worker logs this line, so one line for each app means each
        // was drained exactly once.
        EXPECT_EQ(log.count(fmt::format("No active worker mapping for app {}; skipping terminate", app->app_id()),
                            app->app_id()),
                  1u);
    }
}

TEST_F(DeviceProfiles, AFailedApplyIsRolledBack) {
    auto host = use_host();
    running("app.roll");
    host->failures = {"panel unplugged", ""};
    EXPECT_EQ(change_device_and_wait(DeviceChangeRequest{std::string("phone"), true, std::nullopt}).error(),
              (DeviceError{DeviceError::Kind::SwitchFailed, "panel unplugged"}));
    // The rollback sends the complete earlier state, not just the parts the request named: desk,
    // portrait, and 0 for the System appearance, which the request had left out.
    EXPECT_EQ(host->applies, (std::vector<std::string>{"phone/land/-", "desk/port/0"}));

    // Now the rollback fails as well. Both texts are reported, the original failure first, and the
    // in-progress mark must still be cleared.
    host->failures = {"panel unplugged", "still unplugged"};
    EXPECT_EQ(to_string(change_device_and_wait(DeviceChangeRequest{std::string("phone"), std::nullopt, std::nullopt}).error()),
              "panel unplugged; device rollback failed: still unplugged");
    EXPECT_FALSE(device_change_in_progress());
}

TEST_F(DeviceProfiles, ChangesRunOneAtATime) {
    auto host = use_host();
    // Keeps each apply open for 40 ms, long enough for the two callers to collide if nothing kept
    // them apart.
    host->apply_time = std::chrono::milliseconds(40);
    std::jthread other([] { (void)change_device_and_wait(DeviceChangeRequest{std::nullopt, true, std::nullopt}); });
    (void)change_device_and_wait(DeviceChangeRequest{std::nullopt, false, std::nullopt});
    // Both changes must be over before the host's lists are read. Either may have gone first, so
    // their number is checked and not their order.
    other.join();
    EXPECT_EQ(host->applies.size(), 2u);
    EXPECT_EQ(host->most_busy.load(), 1);
}

}  // namespace
