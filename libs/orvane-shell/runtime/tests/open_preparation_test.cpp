#include "orvane/shell/runtime/open_preparation.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/shell/runtime/main_focus.h"
#include "ostrel/testing/run_awaitable.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using ovapp::OvAppError;
using Result = std::expected<void, OvAppError>;

asio::awaitable<void> never(std::chrono::hours h = std::chrono::hours(1)) {
    asio::steady_timer t(co_await asio::this_coro::executor, h);
    co_await t.async_wait(asio::use_awaitable);
}

// Records what the preparation asked; each answer is set by the test.
struct FakePorts : OpenPreparationPorts {
    std::vector<std::string> calls;
    bool home_runs = true;
    bool provider = true;
    std::optional<ovapp::RegistryRecord> cached;
    std::int64_t now = 100'000;
    std::optional<ovapp::RegistryFetch> fetch_answer;  // none: never answers
    bool needs = false;
    InstallOutcome ensure{true, false, {}};
    bool update_provider = true;
    std::optional<FirstInstallCheck> check;  // none: never answers
    int preempting_workers = 0;              // selections naming a previous worker
    std::optional<Result> worker_result = Result{};  // none: channel closed

    std::optional<std::string> configured_home_app_id() override { return "home"; }
    bool is_running(std::string_view) override { return home_runs; }
    bool manager_available() override { return true; }
    bool has_registry_provider() override { return provider; }
    std::optional<ovapp::RegistryRecord> read_registry_record(std::string_view) override { return cached; }
    std::int64_t unix_now_seconds() override { return now; }
    asio::awaitable<ovapp::RegistryFetch> refresh_registry_record(std::string app, bool) override {
        calls.push_back("fetch " + app);
        if (!fetch_answer) co_await never();
        co_return *fetch_answer;
    }
    asio::awaitable<void> before_open(std::string app) override {
        calls.push_back("before " + app);
        co_return;
    }
    bool needs_install(std::string_view) override { return needs; }
    asio::awaitable<InstallOutcome> ensure_installed(std::string, bool) override { co_return ensure; }
    bool has_update_provider() override { return update_provider; }
    asio::awaitable<FirstInstallCheck> first_install_update_check(std::string, bool) override {
        if (!check) co_await never();
        co_return *check;
    }
    asio::awaitable<std::expected<BundleSelection, OvAppError>> select_bundle(std::string, bool) override {
        calls.push_back("select");
        if (preempting_workers > 0) {
            --preempting_workers;
            co_return BundleSelection{7};
        }
        co_return BundleSelection{};
    }
    asio::awaitable<std::optional<Result>> wait_worker_end(std::string, std::uint64_t) override {
        co_return worker_result;
    }
    void clear_pending_channel_switch(std::string_view, std::uint64_t w) override {
        calls.push_back("clear " + std::to_string(w));
    }
    asio::awaitable<Result> open_ovapp_locked(std::string app, bool draft) override {
        calls.push_back("open " + app + (draft ? " draft" : " release"));
        co_return Result{};
    }
    std::optional<OvAppError> open_error;
    asio::awaitable<Result> open_ovapp(std::string app, std::string path, bool draft) override {
        calls.push_back("open_ovapp " + app + " '" + path + "'" + (draft ? " draft" : ""));
        if (open_error) co_return std::unexpected(*open_error);
        co_return Result{};
    }
    std::chrono::milliseconds registry_timeout() override { return std::chrono::milliseconds(50); }
    std::chrono::milliseconds first_install_timeout() override { return std::chrono::milliseconds(1000); }
};

using ostrel::testing::run_awaitable;

class OpenPreparation : public ::testing::Test {
protected:
    void SetUp() override { install_open_preparation_ports(ports); }
    void TearDown() override { install_open_preparation_ports(nullptr); }

    Result prepare(std::string app, bool draft = false) {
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
    ASSERT_TRUE(prepare("home"));
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"select", "open home release"}));

    auto other = prepare("app");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), OvAppError::resource_not_found("home ovapp 'home'"));
}

TEST_F(OpenPreparation, MaintainAndSuspendedBlockWithCode3000AnyCaseOthersOpen) {
    struct Case {
        std::string status;
        bool blocked;
        std::string name;
    };
    for (const auto& c : std::vector<Case>{{"SUSPENDED", true, "suspended"},
                                          {"maintain", true, "maintain"},
                                          {" Maintain ", true, "maintain"},
                                          {"delisted", false, ""},
                                          {"published", false, ""},
                                          {"whatever", false, ""}}) {
        SCOPED_TRACE(c.status);
        ports->calls.clear();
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
        EXPECT_EQ(*r.error().data, (nlohmann::json{{"bizCode", 3000}, {"code", c.name}, {"appId", "app"}}));
        EXPECT_EQ(ovapp::registry_status_from_error(r.error()).has_value(), true);
        EXPECT_EQ(ports->calls, std::vector<std::string>{}) << "a blocked app goes no further";
    }
}

TEST_F(OpenPreparation, CachedStatusIsUsedFor900SecondsThenFetchedAgain) {
    ovapp::RegistryEntry suspended;
    suspended.status = ovapp::RegistryStatus::Suspended;
    ports->fetch_answer = ovapp::RegistryFetch{suspended};
    for (auto [age, fetched] : std::vector<std::pair<std::int64_t, bool>>{{900, false}, {901, true}, {-5, true}}) {
        SCOPED_TRACE(age);
        ports->calls.clear();
        ports->cached = record("published", ports->now - age);
        auto r = prepare("app");
        EXPECT_EQ(!r, fetched) << "the fetched entry is suspended";
        EXPECT_EQ(!ports->calls.empty() && ports->calls[0] == "fetch app", fetched);
    }
}

TEST_F(OpenPreparation, RegistryTimeOutFailureOrNoEntryLetTheAppOpen) {
    EXPECT_EQ(kRegistryStatusTimeout, std::chrono::seconds(3));
    log::testing::LogCapture logs;
    ports->fetch_answer.reset();  // the provider never answers
    EXPECT_TRUE(prepare("app"));
    EXPECT_EQ(logs.count("Registry status check timed out for app"), 1u);
    EXPECT_EQ(ports->calls.back(), "open app release");

    ports->fetch_answer = ovapp::RegistryFetch{std::unexpected(OvAppError::runtime("offline"))};
    EXPECT_TRUE(prepare("app"));
    EXPECT_EQ(logs.count("Registry status check failed for app: Runtime error: offline"), 1u);

    ports->fetch_answer = ovapp::RegistryFetch{std::nullopt};
    EXPECT_TRUE(prepare("app"));
}

TEST_F(OpenPreparation, FirstInstallFailuresCarryTheirTexts) {
    EXPECT_EQ(first_install_timeout_message("app", kFirstInstallCheckTimeout),
              "first install update check for app timed out after 15s");
    ports->provider = false;
    ports->needs = true;
    ports->ensure = InstallOutcome{false, true, "not installed"};

    ports->check.reset();  // never answers within the (shortened) limit
    auto timed_out = prepare("app");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "first install update check for app timed out after 1s");

    ports->check = FirstInstallCheck{};
    EXPECT_EQ(prepare("app", true).error().message, "ovapp 'app' package not found (draft)");

    ports->update_provider = false;
    EXPECT_EQ(prepare("app").error().message, "ovapp 'app' is not installed; remote install unavailable");

    ports->ensure = InstallOutcome{false, false, "disk full"};
    EXPECT_EQ(prepare("app").error().message, "disk full");
}

TEST_F(OpenPreparation, FourPreemptedSwitchesGiveUpWithTheDesignedError) {
    ports->provider = false;
    ports->preempting_workers = 100;
    auto r = prepare("app");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
    EXPECT_EQ(std::count(ports->calls.begin(), ports->calls.end(), "select"), 4);
    EXPECT_EQ(std::count(ports->calls.begin(), ports->calls.end(), "clear 7"), 4);
    EXPECT_EQ(std::count(ports->calls.begin(), ports->calls.end(), "open app release"), 0);
}

TEST_F(OpenPreparation, AFailedPreviousWorkerIsLoggedAndTheSwitchGoesOn) {
    log::testing::LogCapture logs;
    ports->provider = false;
    ports->preempting_workers = 1;
    ports->worker_result = Result(std::unexpected(OvAppError::runtime("boom")));
    EXPECT_TRUE(prepare("app"));
    EXPECT_EQ(logs.count("Switching channel without the previous worker: Runtime error: boom"), 1u);

    ports->preempting_workers = 1;
    ports->worker_result.reset();  // the completion channel closed
    EXPECT_TRUE(prepare("app", true));
    EXPECT_EQ(logs.count("Switching channel without the previous worker: Runtime error: Worker termination "
                         "completion channel closed"),
              1u);
    EXPECT_EQ(ports->calls.back(), "open app draft");
}

// The two open tasks over the prepared open and the shell's presentation.
class OpenTasks : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        install_open_preparation_ports(ports);
        ports->provider = false;
        *ovapp::lock_registry_status_hook() =
            std::make_shared<ovapp::RegistryStatusHandler>([this](ovapp::RegistryStatus s) { blocked.push_back(s); });
        services->apps.emplace("app.p", running("app.p"));
        services->pages["app.p|pages/index"] = PageView{"app.p:pages/index#p1#1"};
    }
    void TearDown() override {
        *ovapp::lock_registry_status_hook() = nullptr;
        install_open_preparation_ports(nullptr);
        RuntimeTest::TearDown();
    }
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::vector<ovapp::RegistryStatus> blocked;
};

TEST_F(OpenTasks, APinnedAppOpensItsDefaultPageAndIsFocused) {
    run_awaitable(open_pinned_ovapp_task("app.p"));
    EXPECT_EQ(ports->calls,
              (std::vector<std::string>{"before app.p", "select", "open app.p release", "open_ovapp app.p ''"}));
    auto calls = services->take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bring_forward app.p"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "present_main app.p"), calls.end());
}

TEST_F(OpenTasks, ABlockedOrFailedOpenPresentsNothing) {
    ports->provider = true;
    ports->cached = ovapp::RegistryRecord{};
    ports->cached->status = "maintain";
    ports->cached->fetched_at = ports->now;
    run_awaitable(open_pinned_ovapp_task("app.p"));
    run_awaitable(open_main_ovapp_task("app.p", "pages/a?x=1", "app.home", "main-2"));
    EXPECT_EQ(blocked, (std::vector<ovapp::RegistryStatus>{ovapp::RegistryStatus::Maintain,
                                                           ovapp::RegistryStatus::Maintain}));
    EXPECT_TRUE(ports->calls.empty());

    ports->cached.reset();
    ports->open_error = OvAppError::runtime("no bundle");
    run_awaitable(open_pinned_ovapp_task("app.p"));
    EXPECT_EQ(logs.count("failed to open pinned ovapp app.p: Runtime error: no bundle"), 1u);
    EXPECT_EQ(services->take(), std::vector<std::string>{});
}

TEST_F(OpenTasks, AMainSurfaceAppOpensAtItsPathAndIsPresented) {
    run_awaitable(open_main_ovapp_task("app.p", "pages/a?x=1", "app.home", "main-2"));
    EXPECT_EQ(ports->calls.back(), "open_ovapp app.p 'pages/a?x=1'");
    auto calls = services->take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "present_main app.p"), calls.end());
}

TEST_F(OpenTasks, FocusingAMissingAppOnlyWarns) {
    focus_main_ovapp("app.gone");
    EXPECT_EQ(logs.count("failed to focus missing main ovapp app.gone"), 1u);
    EXPECT_EQ(services->take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::shell::runtime::test
