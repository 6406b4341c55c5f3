// Opening another mini-app from a page: the request's checks, the registry
// status gate, an install at an exact version from a loopback store, the
// channel-switch loop and going back to the calling app.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <future>

#include "http_test_server.h"
#include "navigation_test_support.h"
#include "orvane/app_context/service_env.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/core/channel_switches.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/download/file_hash.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/update/update_offer.h"
#include "orvane/ovapp/core/open_requests.h"
#include "ostrel/testing/run_awaitable.h"
#include "package_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace update = orvane::update;

namespace {

// Sends requests to open another app through the page bridge and, for the later steps, straight
// into the session functions. The store, the registry and the package server live in the test
// process, so a test scripts their answers first, then sends the request and compares the answer
// as text. A request passes the parameter checks, then the registry gate, then the install step,
// then the open; the tests place themselves along that path by choosing which step refuses. The
// offer source and the time limits are process-wide settings, which the fixture installs and takes
// back around each test.
constexpr update::UpdateEnvironment kAppNavDevRun{orvane::app_context::ServiceEnv::Dev,
                                                  orvane::app_context::ServiceEnv::Dev};

// Offers the package it holds for every request and records the requests.
class AppNavStore : public update::OvAppProvider {
public:
    // The request is recorded before the answer goes out, so a test that has its answer can
    // already count it. No suspension point lies between taking the lock and co_return, so the
    // mutex is released on the thread that took it. The offer is copied out and stays in place for
    // a later request.
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest request) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        co_return offer;
    }
    // The id is present whatever the argument, so no request here can fail for want of a device
    // id.
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override { return "device-1"; }
    std::mutex mutex;
    // Left empty, the store has nothing to install and a request that gets this far ends in
    // "package not found". Many tests use that message as proof that the steps before the install
    // let the request through.
    std::optional<update::UpdateInfo> offer;
    std::vector<update::UpdateRequest> requests;
};

class AppNavigation : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The lambda holds its own shared pointer to the store rather than the fixture, so the
        // store stays alive for as long as the source is installed.
        set_app_navigation_offer_source([store = store_] {
            return update::OfferSource{store, {}, kAppNavDevRun};
        });
    }
    void TearDown() override {
        // Both settings outlive a single test. Without the reset the next test would be served by
        // this store, or would inherit the 50 ms registry limit that one test sets. They are taken
        // back before the base fixture ends its part.
        set_app_navigation_offer_source(nullptr);
        set_app_navigation_limits({});
        SessionFixture::TearDown();
    }

    // The calling app, open on its home page without logic.
    std::shared_ptr<OvApp> open_caller(std::string_view app_id) {
        auto app = start_app(app_id, R"(, "logic": false)");
        EXPECT_TRUE(app);
        // A fatal gtest assertion needs a function that returns void, so a failed start is
        // reported softly and null is returned. Callers therefore assert on the result before they
        // use it.
        if (!app) return nullptr;
        auto opened = open_ovapp_session(app, startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << to_string(opened.error());
        return app;
    }
    static std::string navigate(const std::shared_ptr<OvApp>& from, std::string params,
                                bridge::CancelReceiver cancel = nullptr) {
        // Success and failure are folded into one string, such as "null" for an opened app and
        // "error: ..." for a refusal, so one comparison covers both. Params are sent in every call
        // through this helper; a request without input has to call the route directly.
        return text_of(call_page_route(from, "navigator", "navigateToApp", std::move(params), std::nullopt,
                                       std::move(cancel)));
    }

    std::shared_ptr<AppNavStore> store_ = std::make_shared<AppNavStore>();
};

TEST_F(AppNavigation, RequestsThatAreRefusedBeforeAnythingIsOpened) {
    auto app = open_caller("app.caller");
    ASSERT_TRUE(app);
    // The texts show the values after trimming: " 1.2 " is reported as 1.2, and it fails because a
    // semantic version has three numbers. The row for the caller's own id holds a bad channel and
    // a bad version as well, so its "null" proves that the id is compared before those two are
    // checked.
    const std::pair<std::string, std::string> cases[] = {
        {"", "error: Invalid parameter: Missing input"},
        {R"({"appId": ""})", "error: Invalid parameter: navigateToApp requires appId"},
        {R"({"appId": "app.x", "path": "pages/a", "page": "home"})",
         "error: Invalid parameter: path is not supported; pass the configured page name in page"},
        {R"({"appId": "app.x", "page": "  "})", "error: Invalid parameter: page must be a non-empty configured page name"},
        {R"({"appId": "app.x", "channel": "Draft"})", "error: Invalid parameter: invalid channel: Draft"},
        {R"({"appId": "app.x", "targetVersion": " 1.2 "})",
         "error: Invalid parameter: targetVersion must be semantic version: 1.2"},
        // The caller's own id answers at once, whatever else the request holds.
        {R"({"appId": "app.caller", "channel": "nope", "targetVersion": "x"})", "null"},
        // An id that could name a path never reaches the store or the file system.
        {R"({"appId": "../app.caller"})", "error: ovapp '../app.caller' package not found (release) not found"},
    };
    for (const auto& [params, expected] : cases) {
        // An empty string in the table stands for a request with no input at all, which is a
        // different case from an empty JSON object.
        EXPECT_EQ(text_of(call_page_route(app, "navigator", "navigateToApp",
                                          params.empty() ? std::nullopt : std::optional(params))),
                  expected)
            << params;
    }
    // This also covers the last row: its "not found" looks like the store's answer but was given
    // without asking the store.
    EXPECT_TRUE(store_->requests.empty());
}

TEST_F(AppNavigation, TheRegistryRefusesMaintainedAppsAndNeverBlocksOnItsOwnTrouble) {
    auto app = open_caller("app.caller");
    ASSERT_TRUE(app);
    RegistryEntry maintained;
    maintained.status = RegistryStatus::Maintain;
    registry_.set(std::make_shared<ScriptedRegistry>(ScriptedRegistry::entry(maintained)));
    auto refused = call_page_route(app, "navigator", "navigateToApp", R"({"appId": "app.held"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OvAppError::Kind::VeskJSHost);
    EXPECT_EQ(refused.error().code, "3000");
    EXPECT_EQ(refused.error().message, "ovapp app.held is maintain and cannot be opened");
    // The comparison is on text, so key order and types count. The number 3000 appears here as
    // bizCode, while the error's own code is the string "3000" and the code inside the data is the
    // status word.
    EXPECT_EQ(refused.error().data->dump(), R"({"bizCode":3000,"code":"maintain","appId":"app.held"})");

    // A registry that does not answer in time lets the request go on (to the
    // store, which has nothing here).
    set_app_navigation_limits({std::chrono::milliseconds(50), std::chrono::milliseconds(15000)});
    // The answer would take five seconds against a limit of 50 ms, so the limit decides with a
    // wide margin even on a slow machine.
    registry_.set(
        std::make_shared<ScriptedRegistry>(ScriptedRegistry::slow(std::chrono::seconds(5))));
    LogCapture log;
    EXPECT_EQ(navigate(app, R"({"appId": "app.slow"})"),
              "error: ovapp 'app.slow' package not found (release) not found");
    EXPECT_EQ(log.count("Registry status check timed out for app.slow", "app.slow"), 1u);
}

TEST_F(AppNavigation, ACachedRegistryRecordServesForNineHundredSeconds) {
    auto app = open_caller("app.caller");
    ASSERT_TRUE(app);
    use_manual_clock();
    unix_ = 10'000;
    auto registry = std::make_shared<ScriptedRegistry>(ScriptedRegistry::no_entry());
    registry_.set(registry);
    RegistryRecord record;
    record.appid = "app.cached";
    record.status = "SUSPENDED";
    // With the clock held at 10,000 the record dates from 9,100 and is exactly 900 seconds old,
    // the last age that still counts as fresh. The zero calls below show that the refusal came
    // from the record alone.
    record.fetched_at = 10'000 - 900;
    ASSERT_TRUE(write_registry_record(record));
    EXPECT_EQ(navigate(app, R"({"appId": "app.cached"})"),
              "error: 3000: ovapp app.cached is suspended and cannot be opened");
    EXPECT_EQ(registry->calls.load(), 0);

    // A second older: fetched again (the registry knows nothing; the gate passes).
    record.fetched_at = 10'000 - 901;
    ASSERT_TRUE(write_registry_record(record));
    // The first navigation may have left the record in memory. Dropping it makes sure the next one
    // sees the new stamp, 9,099, whose age of 901 seconds is past the limit.
    invalidate_registry_record_cache("app.cached");
    EXPECT_EQ(navigate(app, R"({"appId": "app.cached"})"),
              "error: ovapp 'app.cached' package not found (release) not found");
    EXPECT_EQ(registry->calls.load(), 1);
}

TEST_F(AppNavigation, ACancelEndsTheRequestWhileTheRegistryIsAsked) {
    auto app = open_caller("app.caller");
    ASSERT_TRUE(app);
    registry_.set(
        std::make_shared<ScriptedRegistry>(ScriptedRegistry::slow(std::chrono::seconds(30))));
    auto cancel = std::make_shared<bridge::Signal>();
    // The request blocks its thread, so it runs on another one while this thread fires the signal.
    // The captured references stay valid because the future is waited for before the test's locals
    // go away.
    auto answer = std::async(std::launch::async, [&] { return navigate(app, R"({"appId": "app.later"})", cancel); });
    // Gives the request time to reach the registry, which takes 30 seconds to answer. The signal
    // is meant to interrupt that wait, not to be found already fired at the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel->fire();
    EXPECT_EQ(answer.get(), "error: Bridge error: Canceled");
}

TEST_F(AppNavigation, OpensAnAppInstalledAtAnExactVersionAndGoesBack) {
    auto caller = open_caller("app.a");
    ASSERT_TRUE(caller);
    // A second page is put on the caller's stack so that the return can be checked against more
    // than the home page, which a freshly started app would show as well.
    ASSERT_EQ(call_page_route(caller, "navigation", "navigateTo", R"({"page": "detail"})").value_or("failed"), "null");
    const auto caller_stack = stack_paths(*caller);
    ASSERT_EQ(caller_stack, (std::vector<std::string>{"pages/home", "pages/detail"}));

    const auto archive = root() / "b.tar.zst";
    const auto bytes = write_package(archive, app_package("app.b", "1.2.0", R"(, "logic": false)"));
    // The handler refers to bytes and does not copy it. The package is declared first and so
    // outlives the server, whatever requests are still being served at the end.
    HttpTestServer server([&](const HttpTestServer::Request& r) { return HttpTestServer::serve(r, bytes); });
    store_->offer = update::UpdateInfo{};
    store_->offer->version = "1.2.0";
    store_->offer->download_url = server.url("/b.tar.zst");
    store_->offer->sha256 = *file_sha256_hex(archive);

    EXPECT_EQ(navigate(caller, R"({"appId": "app.b", "targetVersion": "1.2.0", "page": "index", "query": {"q": "x y"}})"),
              "null");
    ASSERT_EQ(store_->requests.size(), 1u);
    // The version asked for must reach the store as an exact target, not as a request for whatever
    // is newest.
    EXPECT_EQ(store_->requests[0].target, update::UpdateTarget(update::TargetVersion{"1.2.0"}));
    auto installed = read_installed_record("app.b", ReleaseType::Release);
    // Two layers are checked: the outer one says that the record could be read, the inner one that
    // there is a record.
    ASSERT_TRUE(installed && *installed);
    EXPECT_EQ(update::version_text((*installed)->version), "1.2.0");

    auto target = lookup_ovapp("app.b");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->session_state(), SessionState::Opened);
    // The request named the configured page "index"; the stack holds the path that this name
    // stands for.
    EXPECT_EQ(stack_paths(*target), std::vector<std::string>{"pages/index/index"});
    EXPECT_EQ(target->lock_instance_state()->options.query, "q=x%20y");
    EXPECT_EQ(ovapp_stack_top(*manager_), "app.b");

    // The same version again: installed, nothing asked of the store.
    EXPECT_EQ(navigate(caller, R"({"appId": "app.b", "targetVersion": "1.2.0"})"), "null");
    // Still the one request from the install. The version comparison goes by number: in the
    // refusal below, 1.1.9 against 1.2.0 is settled by the middle number, and the 9 has no say.
    EXPECT_EQ(store_->requests.size(), 1u);
    // An older version is a downgrade.
    EXPECT_EQ(navigate(caller, R"({"appId": "app.b", "targetVersion": "1.1.9"})"),
              "error: Invalid parameter: targetVersion 1.1.9 is older than installed 1.2.0; downgrades are not supported");

    // navigateBackApp closes the windows of B's session; the window host ends
    // B, and A comes back with its pages as they were.
    EXPECT_EQ(text_of(call_page_route(target, "navigator", "navigateBackApp", "{}")), "null");
    EXPECT_EQ(surfaces_->closed.back(), fmt::format("app.b#{}", target->session_id()));
    ASSERT_TRUE(close_ovapp("app.b"));
    EXPECT_EQ(ovapp_stack_top(*manager_), "app.a");
    EXPECT_EQ(caller->session_state(), SessionState::Opened);
    EXPECT_EQ(stack_paths(*caller), caller_stack);
}

TEST_F(AppNavigation, AChannelSwitchGivesUpAfterFourWaitsForOtherSwitches) {
    // Another switch of the app is always under way: each time this request
    // has waited for one, a newer one has taken its place.
    auto current = std::make_shared<ChannelSwitch>(std::make_shared<appservice::WorkerTermination>());
    // The test writes the switch table directly, under the same shard lock that guards its
    // entries, and so plays the part of the other switches.
    auto& shard = manager_->channel_switches.shard_for("app.busy");
    auto install = [&](std::shared_ptr<ChannelSwitch> record) {
        std::unique_lock lock(shard.mutex);
        shard.entries.insert_or_assign("app.busy", std::move(record));
    };
    // The first record has to be in the table before the open starts, or the open would find no
    // switch to wait for.
    install(current);
    auto opened = std::async(std::launch::async, [] {
        return ostrel::testing::run_awaitable(switch_channel_and_open("app.busy", true));
    });
    int waits = 0;
    for (; waits < 4; ++waits) {
        // The record is replaced only once the open is waiting on it. If the wait never begins,
        // the loop ends early and the count of four below fails.
        if (!eventually([&] { return current->waiter_count() == 1; }, ostrel::testing::kWaitLimit)) break;
        auto next = std::make_shared<ChannelSwitch>(std::make_shared<appservice::WorkerTermination>());
        // The newer switch goes in before the old one is published. In the other order the woken
        // open could look at the table in between, find nothing under way and go on.
        install(next);
        current->termination()->publish({});
        current = next;
    }
    auto result = opened.get();
    EXPECT_EQ(waits, 4);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
    // Four records were published in the loop and the fifth is still in the table. Publishing it
    // leaves no switch of this test unfinished.
    current->termination()->publish({});
}

TEST_F(AppNavigation, ASwitchThatWasWaitedForIsRemovedAndAFailedWaitIsOnlyLogged) {
    auto record = std::make_shared<ChannelSwitch>(std::make_shared<appservice::WorkerTermination>());
    auto& shard = manager_->channel_switches.shard_for("app.once");
    {
        std::unique_lock lock(shard.mutex);
        shard.entries.insert_or_assign("app.once", record);
    }
    LogCapture log;
    auto opened = std::async(std::launch::async, [] {
        return ostrel::testing::run_awaitable(switch_channel_and_open("app.once", false));
    });
    ASSERT_TRUE(eventually([&] { return record->waiter_count() == 1; }));
    // The wait ends with an error instead of an acknowledgement. The open must treat that as the
    // end of the wait: the error shows up in the log, not in the result.
    record->termination()->publish(std::unexpected(OvAppError::runtime("Worker termination ACK timed out")));
    // After the wait nothing runs and nothing is installed: the open's own error.
    auto result = opened.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message, "channel switch keeps being pre-empted by other switches");
    EXPECT_FALSE(find_channel_switch(manager_->channel_switches, "app.once"));
    EXPECT_EQ(log.count("Switching channel without the previous worker: Runtime error: Worker termination ACK timed out",
                        "app.once"),
              1u);
}

TEST_F(AppNavigation, ASwitchWhoseTerminationChannelClosedIsLoggedAndTheOpenGoesOn) {
    // Recorded without a termination and never finished: its completion
    // channel is closed.
    auto& shard = manager_->channel_switches.shard_for("app.closed");
    {
        std::unique_lock lock(shard.mutex);
        shard.entries.insert_or_assign("app.closed", std::make_shared<ChannelSwitch>());
    }
    LogCapture log;
    // No second thread is needed here: the completion channel is already closed, so the wait ends
    // without anyone publishing.
    auto result = ostrel::testing::run_awaitable(switch_channel_and_open("app.closed", false));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message, "channel switch keeps being pre-empted by other switches")
        << "one wait, then the open's own error";
    EXPECT_FALSE(find_channel_switch(manager_->channel_switches, "app.closed"));
    EXPECT_EQ(log.count("Switching channel without the previous worker: Runtime error: Worker termination completion "
                        "channel closed",
                        "app.closed"),
              1u);
}

TEST_F(AppNavigation, AFullAppStackOpensNothing) {
    // Five ids fill the stack to its capacity. They need not be apps that exist, since only the
    // number of entries matters.
    for (const auto* id : {"s1", "s2", "s3", "s4", "s5"}) ASSERT_TRUE(ovapp_stack_push(*manager_, id));
    LogCapture log;
    auto navigated = ostrel::testing::run_awaitable(navigate_to_ovapp("app.extra", StartupOptions{}));
    // A full stack is logged and is not an error for the caller, so success here does not mean
    // that the app was opened. The lookup at the end settles that.
    EXPECT_TRUE(navigated);
    EXPECT_EQ(log.count("OvApp navigation stack is full (capacity: 5). Cannot navigate to app: app.extra", "app.extra"),
              1u);
    EXPECT_FALSE(lookup_ovapp("app.extra"));
}

}  // namespace

namespace {

// The readiness step of navigations from outside the pages: the home app "h"
// of the binary's configuration must run, unless it is the app asked for.
TEST_F(AppNavigation, ReadinessForAnOutsideNavigation) {
    ASSERT_TRUE(install_home_app_config());
    auto prepare = [](std::string app_id) {
        return ostrel::testing::run_awaitable(prepare_ovapp_for_navigation(std::move(app_id), false));
    };
    // No app is running yet, so the readiness step stops at the missing home app, before the app
    // asked for is looked at.
    auto refused = prepare("app.other");
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "home ovapp 'h' not found");

    auto home = open_caller("h");
    ASSERT_TRUE(home);
    RegistryEntry suspended;
    suspended.status = RegistryStatus::Suspended;
    registry_.set(std::make_shared<ScriptedRegistry>(ScriptedRegistry::entry(suspended)));
    auto held = prepare("app.held");
    ASSERT_FALSE(held);
    // The status can be read back out of the error, so a caller can tell a suspended app from
    // other failures without comparing messages.
    EXPECT_EQ(registry_status_from_error(held.error()), RegistryStatus::Suspended);
    EXPECT_TRUE(store_->requests.empty()) << "nothing is installed for a suspended app";

    RegistryEntry delisted;
    delisted.status = RegistryStatus::Delisted;
    registry_.set(std::make_shared<ScriptedRegistry>(ScriptedRegistry::entry(delisted)));
    auto missing = prepare("app.gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "ovapp 'app.gone' package not found (release) not found")
        << "a delisted app is not blocked: the install step is reached";
}

}  // namespace
