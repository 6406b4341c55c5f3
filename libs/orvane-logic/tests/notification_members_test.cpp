// ov.host.notification in a running guest mini-app: show's checks in their
// order, what a guest's tap may open, cancel's refusals, and the delivery
// decisions (shown now, scheduled, suppressed) without a notification server.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/notification_key.h"
#include "app/notification_members.h"
#include "app_script_fixture.h"
#include "orvane/app_context/app_config.h"
#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/testing/running_app.h"
#include "orvane/platform/notifications.h"
#include "orvane/service/navigation_intents.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/private_bus.h"

namespace orvane::logic {
namespace {

// Runs notification and badge calls as scripts inside an app and compares the settled promise,
// written as "ok:" or "err:" text, with what the call should answer. The base fixture plays the
// guest "demo"; one subclass adds a mock notification server on a private bus, so that posting and
// closing can be followed through the stored records and the server's call log, and another swaps
// the guest for the Control app. The app configuration has to be installed before the app and its
// script start. The last test calls deliver_toast directly, with no app.
class NotificationMembers : public testing::AppScriptTest {
protected:
    NotificationMembers() : AppScriptTest("demo") {}
    void SetUp() override {
        app_context::AppConfig config;
        config.product_name = "Test";
        config.product_version = "1.0.0";
        config.home_app_id = "app.home";
        config.capabilities.emplace();
        // The capabilities are optional, so they are created on the line above before the flag can
        // be set.
        config.capabilities->notifications = true;
        // Once per process; each test runs in a process of its own.
        (void)app_context::install_app_config(config);
        AppScriptTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone; without this
        // check the script would start on a half-built fixture.
        if (HasFatalFailure()) return;
        start_script();
    }
};

TEST_F(NotificationMembers, ShowRefusesInItsOrder) {
    if (HasFatalFailure()) return;
    // Calls that fail while their argument is converted get a TypeError, such as silent: 1, which
    // is not taken for true; values of the right type but out of range get code 1002, and targets
    // not open to a guest get 3000. The id of 65 characters is one over the limit. The last row's
    // target contains itself, so it cannot be written as JSON.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.host.notification.show(5)", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.host.notification.show({title: 't', silent: 1})",
         "err:TypeError:E_INVALID_ARG:Failed to convert field 'silent': E_TYPE: Expected JSValue to be type bool"},
        {"ov.host.notification.show({title: 't', schedule: {delayMs: 'x'}})",
         "err:TypeError:E_INVALID_ARG:Failed to convert field 'schedule': E_INVALID_ARG: Failed to convert field "
         "'delay_ms': E_TYPE: Expected JSValue to be type f64"},
        // applink before title, title before id.
        {"ov.host.notification.show({applink: 'x', id: ''})",
         "err:Error:1002:ov.host.notification.show no longer takes applink; pass target: { kind: 'page', page } or "
         "{ kind: 'appLink', url }"},
        {"ov.host.notification.show({title: '', id: ''})", "err:Error:1002:ov.host.notification.show title is required"},
        {"ov.host.notification.show({title: 't', id: ''})",
         "err:Error:1002:ov.host.notification.show id must be 1\u201364 characters"},
        {"ov.host.notification.show({title: 't', id: 'x'.repeat(65)})",
         "err:Error:1002:ov.host.notification.show id must be 1\u201364 characters"},
        {"ov.host.notification.show({title: 't', schedule: {at: 1, delayMs: 1}})",
         "err:Error:1002:ov.host.notification.show schedule takes at or delayMs, not both"},
        {"ov.host.notification.show({title: 't', schedule: {at: -1}})",
         "err:Error:1002:ov.host.notification.show schedule.at must be >= 0"},
        {"ov.host.notification.show({title: 't', schedule: {delayMs: NaN}})",
         "err:Error:1002:ov.host.notification.show schedule.delayMs must be >= 0"},
        {"ov.host.notification.show({title: 't', target: {kind: 'page', page: 'home'}})",
         "err:Error:3000:ov.host.notification.show target { kind: 'page' } is only available in the Control app; a "
         "guest ovapp's notification opens only itself: { kind: 'app' }"},
        {"ov.host.notification.show({title: 't', target: {kind: 'app', appId: 'other'}})",
         "err:Error:3000:ov.host.notification.show target appId 'other' is another ovapp; only the Control app may "
         "open other ovapps, so a guest omits appId or names itself"},
        {"ov.host.notification.show({title: 't', target: {kind: 'app', appId: 7}})",
         "err:Error:1002:ov.host.notification.show target.appId must be a string"},
        {"ov.host.notification.show({title: 't', target: (() => { const o = {}; o.o = o; return o; })()})",
         "err:Error:1002:ov.host.notification.show target must be a plain object: "},
    };
    for (const auto& [call, expected] : cases) {
        // Compared as a prefix, because the last row ends where the engine's own wording of the
        // cycle begins.
        const auto got = settle(call);
        EXPECT_TRUE(got.starts_with(expected)) << call << "\n got: " << got;
    }
}

TEST_F(NotificationMembers, CancelRefusesAnEmptyIdAndAcceptsAnUnknownOne) {
    if (HasFatalFailure()) return;
    EXPECT_EQ(settle("ov.host.notification.cancel('')"),
              "err:Error:1002:ov.host.notification.cancel id must not be empty");
    // The number 12 is not refused, and cancelling something that was never shown succeeds, so a
    // script need not track what is still there.
    EXPECT_EQ(settle("ov.host.notification.cancel(12)"), "ok:undefined");
    EXPECT_EQ(settle("ov.host.notification.cancelAll()"), "ok:undefined");
}

// A guest's show against a mocked notification server on a private session bus.
class GuestNotificationsOnAServer : public NotificationMembers {
protected:
    // The order matters: the bus address is exported before the server starts, so that both sides
    // meet on the private bus, and the server must answer before the app starts on top of it.
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        server_ = ostrel::testing::spawn_quiet(
            "/usr/bin/python3", {"python3", "-m", "dbusmock", "--template", "notification_daemon"});
        ASSERT_GT(server_, 0);
        // The spawn returns before the server has taken its name on the bus, so the permission is
        // polled until it reads "granted", for at most 60 seconds.
        ASSERT_TRUE(ostrel::testing::eventually(
            [] { return platform::toast_permission_state(platform::toast_app_config()) == "granted"; },
            std::chrono::seconds(60)))
            << "python3-dbusmock (installed by scripts/setup) did not start";
        NotificationMembers::SetUp();
        if (HasFatalFailure()) return;
        // Keeps the stored intents under the test's own folder, so that records from elsewhere do
        // not disturb the counts below.
        service::configure_navigation_intents(*service::lock_navigation_intents(), dir_.path() / "app_state");
    }
    void TearDown() override {
        // The app goes first, while the server and the environment it was started with still
        // exist.
        NotificationMembers::TearDown();
        // Set-up can stop before the spawn and leave -1 here, and kill(-1, ...) would signal every
        // process this user may signal. The waitpid afterwards collects the child, so no zombie
        // stays.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        unsetenv("XDG_DATA_HOME");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The methods the server was called with, in order, by name.
    std::string server_calls() {
        // The command finds the private bus through the exported address, which the child shell
        // inherits.
        FILE* out = popen("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                          "/org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.GetCalls",
                          "r");
        // An empty result makes the search for "CloseNotification" fail, so a missing tool cannot
        // pass for success.
        if (!out) return {};
        std::string text;
        char buffer[4096];
        while (const auto n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
        pclose(out);
        std::string names;
        // Takes the quoted text after each comma and space. For ", 'Notify', " the index stands on
        // the comma, the name starts 3 further on and runs to the closing quote, giving "Notify ";
        // the search then goes on from that quote. At the end find returns npos and the loop
        // stops.
        for (std::size_t at = 0; (at = text.find(", '", at)) != std::string::npos;) {
            const auto end = text.find('\'', at + 3);
            names += text.substr(at + 3, end - at - 3) + " ";
            at = end;
        }
        return names;
    }
    // Returns a copy, so a list fetched before a cancel keeps its entries and the records have to
    // be fetched again to see the change.
    std::vector<service::NavigationIntentRecord> records() { return service::lock_navigation_intents()->records; }

    ostrel::testing::PrivateBus bus_;
    // Stays -1 until a server has been started, which the tear-down relies on.
    pid_t server_ = -1;
};

TEST_F(GuestNotificationsOnAServer, AShowPostsUnderItsKeyAndACancelClosesIt) {
    if (HasFatalFailure()) return;
    EXPECT_EQ(settle("ov.host.notification.getPermission()"), "ok:granted");
    // The title and body hold markup characters, which must not keep the notification from being
    // posted.
    EXPECT_EQ(settle("ov.host.notification.show({id: 'g1', title: 'A & B', body: '<i>'}).then(JSON.stringify)"),
              R"(ok:{"id":"g1","status":"posted"})");
    auto live = records();
    // Fatal, because the lines below index the first record.
    ASSERT_EQ(live.size(), 1u);
    // The stored id is a key made from app and id, not the script's bare "g1", so two apps using
    // the same id do not meet.
    EXPECT_EQ(live[0].id, notification_key("demo", "g1"));
    EXPECT_EQ(live[0].id.size(), 46u);
    EXPECT_EQ(live[0].owner, "demo");
    EXPECT_EQ(live[0].status, service::IntentStatus::Posted);
    // The call gave no target, so this is the default: a tap opens the guest itself.
    EXPECT_EQ(live[0].target->dump(), R"({"kind":"app","appId":"demo"})");
    EXPECT_EQ(settle("ov.host.notification.cancel('g1')"), "ok:undefined");
    // Cancelling removes the stored record as well as closing the notification on the server.
    EXPECT_TRUE(records().empty());
    const auto calls = server_calls();
    // Must come before the order check: a missing name gives npos, the largest value, and the
    // comparison below would then pass without any close.
    ASSERT_NE(calls.find("CloseNotification"), std::string::npos) << calls;
    EXPECT_LT(calls.find("Notify"), calls.find("CloseNotification")) << calls;
    // The second search starts one past the first hit, so npos means the show was sent once.
    EXPECT_EQ(calls.find("Notify", calls.find("Notify") + 1), std::string::npos) << "one Notify: " << calls;
}

TEST_F(NotificationMembers, AGuestCannotSetTheBadge) {
    if (HasFatalFailure()) return;
    // The value 3 would be a valid badge, so the refusal is about who calls, not about the
    // argument.
    EXPECT_EQ(settle("ov.host.setBadge(3)"), "err:Error:3000:ov.host.setBadge is only available in the Control app");
}

// The Control app: the home app, installed like any app.
class ControlAppBadge : public NotificationMembers {
protected:
    // The base set-up has already started a script for "demo". This one installs a second app on
    // disk, brings it up as the home app and then replaces the running script with one that
    // belongs to it.
    void SetUp() override {
        NotificationMembers::SetUp();
        if (HasFatalFailure()) return;
        const std::string id = "app.control";
        // The folder is named by a value derived from the id, not by the id itself, and the
        // manifest has to lie there before create_home_ovapp is called.
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(id, false);
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle / "ovapp.json") << ovapp::test::shop_manifest(id);
        auto created = ovapp::create_home_ovapp(id, platform_, pool_, false);
        ASSERT_TRUE(created);
        (*created)->set_shutdown_gate(manager_->gate);
        ovapp::start_instance_services(*created);
        // Registers the app under its id in the manager's instances, as a running app would be.
        ovapp::insert_instance_if_absent(manager_->instances, id, *created);
        // The guest's context is let go before the runtime it lives in, and app_ is changed before
        // start_script, which would otherwise start for the guest again.
        context_.release();
        runtime_.reset();
        app_ = *created;
        start_script();
    }
};

TEST_F(ControlAppBadge, RefusalsComeInTheirOrderAndTrayDrawsNothing) {
    if (HasFatalFailure()) return;
    // In the first row both arguments are wrong and the surface is the one reported. Surface names
    // are case-sensitive, so 'AppIcon' fails. Text may stand for a count: '+7' gets through to
    // "ok:false", while ' 3' with its leading space is refused, as is the fraction 2.5. Null is a
    // valid value, not a missing one.
    const std::pair<std::string, std::string> cases[] = {
        // The surface is judged before the count.
        {"ov.host.setBadge(true, {surface: 'dock'})",
         "err:Error:E_INVALID_ARG:ov.host.setBadge surface must be auto, appIcon, or tray (received \"dock\")"},
        {"ov.host.setBadge(1, {surface: 'AppIcon'})",
         "err:Error:E_INVALID_ARG:ov.host.setBadge surface must be auto, appIcon, or tray (received \"AppIcon\")"},
        {"ov.host.setBadge(true)",
         "err:Error:E_INVALID_ARG:ov.host.setBadge value must be a string, a number, or null (received boolean)"},
        {"ov.host.setBadge({})",
         "err:Error:E_INVALID_ARG:ov.host.setBadge value must be a string, a number, or null (received object)"},
        {"ov.host.setBadge([])",
         "err:Error:E_INVALID_ARG:ov.host.setBadge value must be a string, a number, or null (received array)"},
        {"ov.host.setBadge(2.5)",
         "err:Error:E_INVALID_ARG:ov.host.setBadge on this platform paints a count, so \"2.5\" is not a badge it can "
         "draw; pass a number or null"},
        {"ov.host.setBadge(' 3')",
         "err:Error:E_INVALID_ARG:ov.host.setBadge on this platform paints a count, so \" 3\" is not a badge it can "
         "draw; pass a number or null"},
        {"ov.host.setBadge(3, {surface: 'tray'})", "ok:false"},
        // No visible window in this process: nothing is applied.
        {"ov.host.setBadge('+7', 7)", "ok:false"},
        {"ov.host.setBadge(null, {})", "ok:false"},
    };
    // Here the whole text must match, since these messages are complete.
    for (const auto& [call, expected] : cases) EXPECT_EQ(settle(call), expected) << call;
}

TEST(ToastDelivery, TheHostInFrontSuppressesOnlyWhatWouldShowNow) {
    // No notification server: whatever gets past the front check is refused.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ToastRequest request;
    request.tag = "k";
    request.title = "t";
    request.token = "tok";
    // The clock is passed in, so the limit between now and later can be tested exactly.
    constexpr std::uint64_t now = 1'000'000;
    // All four count as "now": no time, a time long past, this very moment, and 500 ahead, the
    // last value that does.
    const std::optional<std::uint64_t> at[] = {std::nullopt, 0, now, now + 500};
    for (const auto& deliver_at : at) {
        request.deliver_at = deliver_at;
        // Suppressed is a normal result, not an error, and it comes before the server is asked;
        // otherwise the unreachable bus would turn it into a refusal.
        EXPECT_EQ(deliver_toast(request, now, true), NotificationDeliveryStatus::Suppressed);
    }
    const auto denied = platform::PlatformError::platform(std::string(kNotificationsDisabled));
    // One past the limit, 1,000,501 against 1,000,000, makes it a scheduled toast, so the host
    // being in front no longer matters.
    request.deliver_at = now + 501;
    EXPECT_EQ(deliver_toast(request, now, true).error(), denied) << "a scheduled one still asks for permission";
    request.deliver_at = std::nullopt;
    // The same immediate toast that was suppressed above gets as far as the permission check once
    // the host is not in front.
    EXPECT_EQ(deliver_toast(request, now, false).error(), denied);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace orvane::logic
