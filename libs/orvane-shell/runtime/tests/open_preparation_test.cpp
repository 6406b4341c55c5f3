/*
 * Tests the steps that run before an app opens, and the two open tasks built on top of them. One
 * FakePorts object plays the host, registry, store and manager; the steps that do work add a line
 * to its calls, and the tests compare that trace. As the traces show, the registry status is
 * settled first, then comes before_open, then the search for an installed copy, and the channel
 * switch is last. The installed ports are shared state outside the fixtures, so each fixture
 * installs them in SetUp and removes them in TearDown.
 */
#include "orvane/shell/runtime/open_preparation.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/shell/runtime/main_focus.h"
#include "orvane/shell/runtime/testing/open_preparation_ports.h"
#include "ostrel/testing/run_awaitable.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using ovapp::OvAppError;
using ostrel::testing::run_awaitable;

// Stands for a port that does not answer. The timer suspends the coroutine without blocking the
// thread, so the time limit of the code under test can run out meanwhile; the hour only has to
// outlast kTestLimits.
asio::awaitable<void> never(std::chrono::hours h = std::chrono::hours(1)) {
    asio::steady_timer t(co_await asio::this_coro::executor, h);
    co_await t.async_wait(asio::use_awaitable);
}

update::UpdateInfo offer(std::string version) {
    update::UpdateInfo info;
    info.version = std::move(version);
    return info;
}

// Records what the preparation asked; each answer is set by the test.
struct FakePorts : testing::OpeningPorts {
    // The trace in call order. Plain questions such as needs_install leave no line, and neither
    // does first_install_update_check, so an update check that timed out cannot be seen here.
    std::vector<std::string> calls;
    bool home_runs = true;
    bool provider = true;
    std::optional<ovapp::RegistryRecord> cached;
    // A fixed clock: tests give a cached record its age by subtracting from this value, so no
    // result depends on real time.
    std::int64_t now = 100'000;
    std::optional<ovapp::RegistryFetch> fetch_answer;  // none: never answers
    bool needs = false;
    // Three answers are possible: true ends the search for a copy, false moves on to the shipped
    // copy, and an error ends the whole open.
    std::expected<bool, OvAppError> installed = true;
    bool shipped = false;
    bool update_provider = true;
    std::optional<Offer> check;  // none: never answers
    OpenResult install_result;
    bool dev_source = false;  // counts as draft whatever was asked
    OpenResult switch_result;
    std::optional<OvAppError> open_error;

    bool is_running(std::string_view) override { return home_runs; }
    bool has_provider() override { return provider; }
    std::optional<ovapp::RegistryRecord> read_record(std::string_view) override { return cached; }
    std::int64_t unix_now_seconds() override { return now; }
    asio::awaitable<ovapp::RegistryFetch> refresh_record(std::string app, bool) override {
        calls.push_back("fetch " + app);
        // An unset answer has to keep the coroutine suspended here, because the next line reads
        // the optional; the caller's limit is what ends the wait.
        if (!fetch_answer) co_await never();
        co_return *fetch_answer;
    }
    asio::awaitable<void> before_open(std::string app) override {
        calls.push_back("before " + app);
        co_return;
    }
    bool needs_install(std::string_view) override { return needs; }
    asio::awaitable<std::expected<bool, OvAppError>> ensure_installed(std::string app, bool) override {
        calls.push_back("ensure " + app);
        co_return installed;
    }
    asio::awaitable<bool> install_shipped_copy(std::string app, bool) override {
        calls.push_back("shipped " + app);
        co_return shipped;
    }
    bool has_update_provider() override { return update_provider; }
    asio::awaitable<Offer> first_install_update_check(std::string, bool) override {
        if (!check) co_await never();
        co_return *check;
    }
    asio::awaitable<OpenResult> install_offer(std::string app, bool draft, update::UpdateInfo info) override {
        calls.push_back("install " + app + " " + info.version + (draft ? " draft" : ""));
        co_return install_result;
    }
    bool effective_draft_channel(std::string_view, std::optional<bool> requested) override {
        // With dev_source set the request no longer matters; otherwise an absent request counts as
        // release.
        return dev_source || requested.value_or(false);
    }
    asio::awaitable<OpenResult> switch_channel_and_open(std::string app, bool draft) override {
        calls.push_back("switch " + app + (draft ? " draft" : " release"));
        co_return switch_result;
    }
    asio::awaitable<OpenResult> open_ovapp(std::string app, ovapp::StartupOptions options) override {
        // Path and query are joined for the trace, so path "pages/a" with query "x=1" prints the
        // same as path "pages/a?x=1" with an empty query. Tests on this line therefore do not tell
        // which of the two was passed.
        calls.push_back("open_ovapp " + app + " '" + options.path + (options.query.empty() ? "" : "?") +
                        options.query + "'" + (options.channel ? " draft" : ""));
        if (open_error) co_return std::unexpected(*open_error);
        co_return OpenResult{};
    }
};

// The shortened limits: 50 ms for the registry, 1 s for the first-install check.
constexpr OpenPreparationLimits kTestLimits{std::chrono::milliseconds(50), std::chrono::milliseconds(1000)};

// Runs the preparation against the fake. The installed ports use the same FakePorts object that
// the test holds, so an answer changed between two prepare calls takes effect without installing
// again.
class OpenPreparation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install_open_preparation_ports(testing::as_open_ports(ports, kTestLimits))); }
    void TearDown() override { remove_open_preparation_ports(); }

    OpenResult prepare(std::string app, bool draft = false) {
        return run_awaitable(prepare_ovapp_open(std::move(app), draft));
    }
    static ovapp::RegistryRecord record(std::string status, std::int64_t fetched_at) {
        ovapp::RegistryRecord r;
        r.appid = "app";
        r.status = std::move(status);
        r.fetched_at = fetched_at;
        return r;
    }

    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
};

TEST_F(OpenPreparation, WithoutARunningHomeOnlyTheHomeOpensAndSkipsTheGate) {
    ports->home_runs = false;
    ports->needs = true;
    ASSERT_TRUE(prepare("app.home"));
    // An installation is needed and no registry record is cached, yet the trace holds just the
    // switch: the home app's open made no fetch and called neither before_open nor
    // ensure_installed.
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"switch app.home release"}));

    auto other = prepare("app");
    ASSERT_FALSE(other);
    // The error names the home app that has to run first, not the app that was asked for.
    EXPECT_EQ(other.error(), OvAppError::resource_not_found("home ovapp 'app.home'"));
    EXPECT_EQ(ovapp::to_string(other.error()), "home ovapp 'app.home' not found");
}

TEST_F(OpenPreparation, MaintainAndSuspendedBlockWithCode3000AnyCaseOthersOpen) {
    struct Case {
        std::string status;
        bool blocked;
        std::string name;
    };
    // The status is trimmed and its case ignored, so " Maintain " blocks and is reported as
    // "maintain". An unknown word such as "whatever" does not block.
    for (const auto& c : std::vector<Case>{{"SUSPENDED", true, "suspended"},
                                          {"maintain", true, "maintain"},
                                          {" Maintain ", true, "maintain"},
                                          {"delisted", false, ""},
                                          {"published", false, ""},
                                          {"whatever", false, ""}}) {
        SCOPED_TRACE(c.status);
        ports->calls.clear();
        // Ten seconds old is well within the 900 second life of a record, so the cached status
        // decides and no fetch enters the trace.
        ports->cached = record(c.status, ports->now - 10);
        auto r = prepare("app");
        if (!c.blocked) {
            EXPECT_TRUE(r);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, OvAppError::Kind::VeskJSHost);
        EXPECT_EQ(r.error().code, "3000");
        EXPECT_EQ(r.error().message, "ovapp app is " + c.name + " and cannot be opened");
        // The code appears in two forms: the error's own code is the string "3000", while bizCode
        // in the data is the number 3000 and the data's code holds the status word.
        EXPECT_EQ(*r.error().data, (nlohmann::json{{"bizCode", 3000}, {"code", c.name}, {"appId", "app"}}));
        EXPECT_TRUE(ovapp::registry_status_from_error(r.error()).has_value());
        EXPECT_EQ(ports->calls, std::vector<std::string>{}) << "a blocked app goes no further";
    }
}

TEST_F(OpenPreparation, CachedStatusIsUsedFor900SecondsThenFetchedAgain) {
    ovapp::RegistryEntry suspended;
    suspended.status = ovapp::RegistryStatus::Suspended;
    ports->fetch_answer = ovapp::RegistryFetch{suspended};
    // The cached record says published and the fetched one says suspended, so the result tells
    // which was used. With now at 100000, age 900 gives fetched_at 99100 and is still fresh, and
    // 901 gives 99099 and is stale. Age -5 gives 100005, a time in the future, which is treated as
    // stale too.
    for (auto [age, fetched] : std::vector<std::pair<std::int64_t, bool>>{{900, false}, {901, true}, {-5, true}}) {
        SCOPED_TRACE(age);
        ports->calls.clear();
        ports->cached = record("published", ports->now - age);
        auto r = prepare("app");
        EXPECT_EQ(!r, fetched) << "the fetched entry is suspended";
        // The emptiness test comes first because it guards the access to calls[0].
        EXPECT_EQ(!ports->calls.empty() && ports->calls[0] == "fetch app", fetched);
    }
}

TEST_F(OpenPreparation, RegistryTimeOutFailureOrNoEntryLetTheAppOpen) {
    // The real limit is checked only as a value; the opens below run with the 50 ms of kTestLimits
    // so that the test need not wait three seconds.
    EXPECT_EQ(kRegistryStatusTimeout, std::chrono::seconds(3));
    log::testing::LogCapture logs;
    // No record is cached in this test, so each open asks the registry. A check that gives no
    // status must not keep an app from opening, whether it timed out, failed or found no entry.
    ports->fetch_answer.reset();  // the provider never answers
    EXPECT_TRUE(prepare("app"));
    EXPECT_EQ(logs.count("Registry status check timed out for app"), 1u);
    EXPECT_EQ(ports->calls.back(), "switch app release");

    ports->fetch_answer = ovapp::RegistryFetch{std::unexpected(OvAppError::runtime("offline"))};
    EXPECT_TRUE(prepare("app"));
    EXPECT_EQ(logs.count("Registry status check failed for app: Runtime error: offline"), 1u);

    // The fetch itself succeeds here but carries no entry, which differs from the failed fetch
    // above.
    ports->fetch_answer = ovapp::RegistryFetch{std::nullopt};
    EXPECT_TRUE(prepare("app"));
}

TEST_F(OpenPreparation, InstallationTakesTheFirstCopyThatServes) {
    // Without a registry provider the status check makes no fetch, so the traces below begin with
    // before_open.
    ports->provider = false;
    ports->check = FakePorts::Offer{offer("1.2.3")};
    struct Case {
        std::string name;
        bool needs;
        bool installed;
        bool shipped;
        std::vector<std::string> calls;
    };
    // Each row lets one more source fall through. In the first, needs is false, so the false in
    // installed is not even asked for. In the last, ensure_installed and the shipped copy both
    // give false, so the offer 1.2.3 is installed, and only then does the switch follow.
    for (const auto& c : std::vector<Case>{
             {"development source", false, false, false, {"before app", "switch app release"}},
             {"installed copy", true, true, false, {"before app", "ensure app", "switch app release"}},
             {"shipped copy", true, false, true, {"before app", "ensure app", "shipped app", "switch app release"}},
             {"first install",
              true,
              false,
              false,
              {"before app", "ensure app", "shipped app", "install app 1.2.3", "switch app release"}},
         }) {
        SCOPED_TRACE(c.name);
        ports->calls.clear();
        ports->needs = c.needs;
        ports->installed = c.installed;
        ports->shipped = c.shipped;
        EXPECT_TRUE(prepare("app"));
        EXPECT_EQ(ports->calls, c.calls);
    }
}

TEST_F(OpenPreparation, InstallationFailuresCarryTheirTextsAndStopBeforeTheSwitch) {
    EXPECT_EQ(first_install_timeout_message("app", kFirstInstallCheckTimeout),
              "first install update check for app timed out after 15s");
    ports->provider = false;
    ports->needs = true;
    ports->installed = false;

    // The message is built from the limit in force: 1000 ms prints as "1s" here, and the 15 second
    // default as "15s" above.
    ports->check.reset();  // never answers within the (shortened) limit
    auto timed_out = prepare("app");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), OvAppError::runtime("first install update check for app timed out after 1s"));

    // The check answers in time but offers no package. The word in brackets comes from the
    // requested channel, draft in this call.
    ports->check = FakePorts::Offer{std::nullopt};
    EXPECT_EQ(prepare("app", true).error(), OvAppError::runtime("ovapp 'app' package not found (draft)"));

    // An error from the check reaches the caller with its kind, code and text unchanged, and the
    // same holds for the install error below.
    ports->check = FakePorts::Offer{std::unexpected(OvAppError::vesk_js_host("5002", "store down"))};
    EXPECT_EQ(prepare("app").error(), OvAppError::vesk_js_host("5002", "store down"));

    ports->check = FakePorts::Offer{offer("2.0.0")};
    ports->install_result = std::unexpected(OvAppError::io_error("disk full"));
    EXPECT_EQ(prepare("app").error(), OvAppError::io_error("disk full"));

    // The offer 2.0.0 and the "disk full" result are still set from the step before, so getting
    // this error instead shows that the missing update provider is noticed before any install is
    // tried.
    ports->update_provider = false;
    EXPECT_EQ(prepare("app").error(),
              OvAppError::unsupported_operation("ovapp 'app' is not installed; remote install unavailable"));

    // An index that cannot be read: its error, unchanged.
    ports->installed = std::unexpected(OvAppError::runtime("metadata database read record failed: busy"));
    EXPECT_EQ(prepare("app").error(), OvAppError::runtime("metadata database read record failed: busy"));

    // The trace is not cleared between the opens above, so this one count covers all six of them.
    EXPECT_EQ(std::count_if(ports->calls.begin(), ports->calls.end(),
                            [](const std::string& c) { return c.starts_with("switch"); }),
              0);
}

TEST_F(OpenPreparation, TheLastStepSwitchesOnTheRecomputedChannelAndGivesItsResult) {
    ports->provider = false;
    ports->dev_source = true;  // a development source counts as draft
    // Release is asked for but the trace says draft: the switch takes its channel from
    // effective_draft_channel and not straight from the request.
    EXPECT_TRUE(prepare("app", false));
    EXPECT_EQ(ports->calls.back(), "switch app draft");

    ports->switch_result =
        std::unexpected(OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
    EXPECT_EQ(prepare("app").error(),
              OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
}

TEST_F(OpenPreparation, PortsInstallOnlyCompleteAndTheRefusalsNeverLetAnAppOpen) {
    const auto full = testing::as_open_ports(ports, kTestLimits);
    // The members are given in the order host, registry, store, manager, limits. Each row leaves
    // out one port, and the error has to name that one.
    for (auto [member, missing] : std::vector<std::pair<std::string, OpenPreparationPorts>>{
             {"host", {nullptr, ports, ports, ports, {}}},
             {"registry", {ports, nullptr, ports, ports, {}}},
             {"store", {ports, ports, nullptr, ports, {}}},
             {"manager", {ports, ports, ports, nullptr, {}}}}) {
        SCOPED_TRACE(member);
        auto installed = install_open_preparation_ports(missing);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), ShellError::unavailable("open preparation port is missing: " + member));
    }
    EXPECT_TRUE(prepare("app")) << "a failed install keeps the ports in place";

    // Nothing installed: no host configuration, so nothing opens.
    remove_open_preparation_ports();
    EXPECT_EQ(prepare("app.home").error(), OvAppError::runtime("host app config is not initialized"));
    // With nothing installed the ports are still there to be called, and they answer with
    // refusals, so callers get an error instead of a null port. This copy stays usable after other
    // ports are installed further down.
    const auto refusing = open_preparation_ports();
    EXPECT_FALSE(refusing.registry->has_provider());
    EXPECT_EQ(run_awaitable(refusing.manager->switch_channel_and_open("app", false)).error(),
              OvAppError::runtime("OvApps manager not initialized"));
    EXPECT_EQ(run_awaitable(refusing.manager->open_ovapp("app", {})).error(),
              OvAppError::runtime("OvApps manager not initialized"));

    // A host that leaves the store to the refusals: the app is never taken as installed.
    ASSERT_TRUE(install_open_preparation_ports({ports, ports, refusing.store, ports, {}}));
    // Only the store refuses now; host, registry and manager are the fake again. The registry is
    // switched off so that no status check adds to the trace.
    ports->provider = false;
    ports->calls.clear();
    EXPECT_EQ(prepare("app").error(),
              OvAppError::unsupported_operation("ovapp 'app' is not installed; remote install unavailable"));
    EXPECT_EQ(ports->calls, std::vector<std::string>{}) << "nothing switched or opened";
    EXPECT_FALSE(run_awaitable(refusing.store->first_install_update_check("app", false)));
    EXPECT_FALSE(run_awaitable(refusing.store->install_offer("app", false, offer("1.0.0"))));
}

TEST(ConfiguredPageStart, ResolvesANamedPageWithAnObjectQueryAndRefusesTheRest) {
    auto start = configured_page_start("settings", R"({"tab": "general", "n": 2})");
    ASSERT_TRUE(start) << ovapp::to_string(start.error());
    EXPECT_EQ(start->page_name, "settings");
    EXPECT_EQ(start->path, "");
    // The pairs come out ordered by key, not in the order written: "tab" stands first in the text
    // but "n" leads the query. The number is written as plain digits.
    EXPECT_EQ(start->query, "n=2&tab=general");

    // "[1]" is valid JSON of the wrong kind and "{not json" does not parse at all; both are
    // refused with the same text.
    for (auto [page, query, error] : std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>,
                                                            std::string>>{
             {"", std::nullopt, "page must be a non-empty configured page name"},
             {"settings", "[1]", "query must be an object"},
             {"settings", "{not json", "query must be an object"}}) {
        SCOPED_TRACE(query.value_or("(none)"));
        auto refused = configured_page_start(page, query);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), OvAppError::invalid_parameter(error));
    }
}

// The two open tasks over the prepared open and the shell's presentation.
class OpenTasks : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(install_open_preparation_ports(testing::as_open_ports(ports, kTestLimits)));
        // The registry check is off by default here; the test about blocked apps turns it on
        // again.
        ports->provider = false;
        *ovapp::lock_registry_status_hook() =
            std::make_shared<ovapp::RegistryStatusHandler>([this](ovapp::RegistryStatus s) { blocked.push_back(s); });
        // The fake's open_ovapp only records the call and starts nothing, so the app and its page
        // are entered beforehand for the presentation step to find.
        services->apps.emplace("app.p", running("app.p"));
        services->pages["app.p|pages/index"].webtag = "app.p:pages/index#p1#1";
    }
    // The status hook holds a lambda that captures this fixture, so it has to be cleared before
    // the fixture is destroyed; otherwise a later blocked open would call into a dead object.
    void TearDown() override {
        *ovapp::lock_registry_status_hook() = nullptr;
        remove_open_preparation_ports();
        RuntimeTest::TearDown();
    }
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    // Filled by the status hook, one entry for each blocked open.
    std::vector<ovapp::RegistryStatus> blocked;
};

TEST_F(OpenTasks, APinnedAppOpensItsDefaultPageAndIsFocused) {
    run_awaitable(open_pinned_ovapp_task("app.p"));
    // The task goes one step past the preparation and calls open_ovapp after the switch. The empty
    // path stands for the default page, and the release channel adds no suffix.
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"before app.p", "switch app.p release", "open_ovapp app.p ''"}));
    auto calls = services->take();
    // The calls are searched and not compared as a list, so their order and any further calls are
    // left open.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bring_forward app.p"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "present_main app.p"), calls.end());
}

TEST_F(OpenTasks, ABlockedOrFailedOpenPresentsNothing) {
    ports->provider = true;
    ports->cached = ovapp::RegistryRecord{};
    ports->cached->status = "maintain";
    // Fetched at the current time, the record has age 0 and is used without asking the registry.
    ports->cached->fetched_at = ports->now;
    run_awaitable(open_pinned_ovapp_task("app.p"));
    run_awaitable(open_main_ovapp_task("app.p", "pages/a?x=1", "app.home", "main-2"));
    EXPECT_EQ(blocked, (std::vector<ovapp::RegistryStatus>{ovapp::RegistryStatus::Maintain,
                                                           ovapp::RegistryStatus::Maintain}));
    EXPECT_TRUE(ports->calls.empty());

    // The provider is still on and no fetch answer is set, so the status check runs into its 50 ms
    // limit and lets the app through. That is how this open gets as far as open_error.
    ports->cached.reset();
    ports->open_error = OvAppError::runtime("no bundle");
    run_awaitable(open_pinned_ovapp_task("app.p"));
    EXPECT_EQ(logs.count("failed to open pinned ovapp app.p: Runtime error: no bundle"), 1u);
    // The first take in this test, so it covers the two blocked opens as well as the failed one.
    EXPECT_EQ(services->take(), std::vector<std::string>{});
}

TEST_F(OpenTasks, AMainSurfaceAppOpensAtItsPathOnItsChannelAndIsPresented) {
    ports->dev_source = true;
    run_awaitable(open_main_ovapp_task("app.p", "pages/a?x=1", "app.home", "main-2"));
    // The task is given no channel; the draft suffix comes from the development source, through
    // the same effective channel that the preparation uses.
    EXPECT_EQ(ports->calls.back(), "open_ovapp app.p 'pages/a?x=1' draft");
    auto calls = services->take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "present_main app.p"), calls.end());
}

TEST_F(OpenTasks, FocusingAMissingAppOnlyWarns) {
    // Focusing does not open anything: unlike app.p, this app was not entered among the running
    // ones, and the call ends with the warning.
    focus_main_ovapp("app.gone");
    EXPECT_EQ(logs.count("failed to focus missing main ovapp app.gone"), 1u);
    EXPECT_EQ(services->take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::shell::runtime::test
