// The control channel's mini-app methods over running apps whose logic
// messages the test reads in place of a script worker.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "control_ovapp_methods.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/testing/open_preparation_ports.h"
#include "quiet_page_webviews.h"

namespace orvane::host::control_ovapps {
namespace {

using namespace std::chrono_literals;
using control::Json;
using control::JsonValue;

// The method's answer: the value, or the error text prefixed "error: ".
std::string call(std::string_view method, std::optional<Json> params) {
    std::optional<JsonValue> value;
    if (params) value = JsonValue(std::move(*params));
    auto out = ovapp_method(method, std::move(value));
    if (!out) return "declined";
    if (!*out) return "error: " + to_string(out->error());
    return out->value().get().dump();
}

Json params(std::string_view text) { return Json::parse(text); }

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class OvappMethods : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        views_.emplace();
    }
    void TearDown() override {
        views_.reset();
        RunningAppFixture::TearDown();
    }
    std::optional<testing::QuietPageWebViews> views_;

    // A running app opened on "pages/home"; it becomes the active app.
    std::shared_ptr<ovapp::OvApp> open_app(std::string_view app_id) {
        auto app = start_app(app_id);
        if (!app) return nullptr;
        auto opened = ovapp::open_ovapp_session(app, ovapp::startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << (opened ? "" : ovapp::to_string(opened.error()));
        app_events();
        return app;
    }

    // The home app, and "app.side" opened as its aside on "pages/home" with
    // its first page ready: the home app and that page's instance id (none
    // after a failure, which is reported).
    std::pair<std::shared_ptr<ovapp::OvApp>, std::string> open_ready_side_aside();

    // Stands in for the pages' logic until stopped: the current page of
    // `app_id`, once it has one, reports ready.
    std::jthread report_ready_pages(std::string app_id) {
        return std::jthread([this, app_id = std::move(app_id)](std::stop_token stop) {
            while (!stop.stop_requested()) {
                app_events();
                if (auto app = ovapp::lookup_ovapp(app_id)) {
                    if (auto page = ovapp::current_page_instance(*app); page && *page) {
                        std::lock_guard lock((*page)->state_mutex);
                        (*page)->state.ready_delivered = true;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    // The next logic evaluation the app's worker would have received.
    std::optional<ovapp::appservice::EvalInLogic> next_eval() {
        while (auto next = receiver_.try_receive()) {
            if (auto* eval = std::get_if<ovapp::appservice::EvalInLogic>(&next->body)) return std::move(*eval);
        }
        return std::nullopt;
    }
};

TEST_F(OvappMethods, ArgumentsDispatchAndTheFixedAnswers) {
    struct Case {
        std::string_view method;
        std::optional<std::string_view> params;
        std::string_view answer;
    };
    const Case cases[] = {
        {"ovapp.info", std::nullopt, "error: invalid args for ovapp.info: missing field `appid`"},
        {"ovapp.pages", "[5]", "error: invalid args for ovapp.pages: invalid type: integer `5`, expected a string"},
        {"ovapp.list", R"("x")", "error: invalid args for ovapp.list: invalid type: string \"x\", expected struct ListArgs"},
        {"ovapp.eval", R"({"appid": "a", "script": "1", "timeout_ms": 1.5})",
         "error: invalid args for ovapp.eval: invalid type: floating point `1.5`, expected u64"},
        {"ovapp.info", R"({"appid": "  "})", "error: appid is required"},
        {"ovapp.pages", R"({"appid": " CURRENT "})", "error: no current ovapp"},
        {"ovapp.eval", R"({"appid": "app.none", "script": "1"})", "error: ovapp 'app.none' is not installed"},
        {"ovapp.close", R"(["app.none"])", "error: app.none not found"},
        // No app runs at all: the list is empty and the location is blank.
        {"ovapp.list", R"({"all": true})", "[]"},
        {"ovapp.current", "[1, 2]", R"({"appid":"","path":""})"},
        {"ovapp.List", std::nullopt, "error: unknown ovapp handler: ovapp.List"},
        {"ovapp.frobnicate", std::nullopt, "error: unknown ovapp handler: ovapp.frobnicate"},
    };
    for (const auto& c : cases) {
        std::optional<Json> value;
        if (c.params) value = params(*c.params);
        EXPECT_EQ(call(c.method, std::move(value)), c.answer) << c.method << " " << c.params.value_or("(none)");
    }
    const auto doctor = R"({"target":"ovapp","platform":"linux","backend":"runner","capabilities":{)"
                        R"("page_screenshot":{"supported":true},)"
                        R"("page_input":{"supported":true,"tier":"native","coordinate_space":"css_pixels"},)"
                        R"("runner":{"supported":true}},"coordinate_spaces":{"page":"css_pixels"}})";
    EXPECT_EQ(call("ovapp.doctor", std::nullopt), doctor);
    EXPECT_EQ(call("ovapp.doctor", params(R"({"anything": [1]})")), doctor);
}

TEST(OvappRoutes, MatchIgnoresQueriesFragmentsAndOuterSlashes) {
    EXPECT_TRUE(page_routes_match("/pages/home?x=1", "pages/home"));
    EXPECT_TRUE(page_routes_match("pages/home/#top", "//pages/home"));
    EXPECT_FALSE(page_routes_match("pages/home/more", "pages/home"));
    EXPECT_FALSE(page_routes_match("pages/Home", "pages/home"));
}

TEST_F(OvappMethods, ListPutsTheActiveAppFirstAndHidesClosedAppsUnlessAll) {
    ASSERT_TRUE(open_app("app.a"));
    ASSERT_TRUE(open_app("app.z"));
    auto listed = Json::parse(call("ovapp.list", std::nullopt));
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"appid", "name", "status", "current", "page", "pages_count"}));
    EXPECT_EQ(listed[0], params(R"({"appid": "app.z", "name": "Shop", "status": "opened", "current": true,
                                   "page": "pages/home", "pages_count": 2})"));
    EXPECT_EQ(listed[1]["appid"], "app.a");
    EXPECT_EQ(listed[1]["current"], false);
    EXPECT_EQ(Json::parse(call("ovapp.current", std::nullopt)), params(R"({"appid": "app.z", "path": "pages/home"})"));

    EXPECT_EQ(Json::parse(call("ovapp.close", params(R"({"appid": "current"})"))),
              params(R"({"ok": true, "action": "close", "appid": "app.z"})"));
    listed = Json::parse(call("ovapp.list", std::nullopt));
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["appid"], "app.a");
    EXPECT_EQ(listed[0]["current"], true);
    // A closed app that is still held is listed only on request; closing it again succeeds.
    if (ovapp::lookup_ovapp("app.z")) {
        const auto all = Json::parse(call("ovapp.list", params(R"({"all": true})")));
        ASSERT_EQ(all.size(), 2u) << all.dump();
        EXPECT_NE(all[1]["status"], "opened");
        EXPECT_EQ(call("ovapp.close", params(R"({"appid": "app.z"})")), R"({"ok":true,"action":"close","appid":"app.z"})");
    }
}

TEST_F(OvappMethods, InfoAnswersTheRecordLessSixKeysInSwapRemovalOrder) {
    auto app = open_app("app.info");
    ASSERT_TRUE(app);
    app->enter_context_features("zeta", {"z1", "z0"});
    app->enter_context_features("Alpha", {"a"});
    const auto info = Json::parse(call("ovapp.info", params(R"([" Current "])")));
    EXPECT_EQ(keys_of(info),
              (std::vector<std::string>{"appid", "app_name", "version", "release_type", "logic_features", "status",
                                        "in_stack", "is_home", "cache_dir", "data_dir", "ovapp_dir", "navigation_bar",
                                        "tab_bar"}))
        << info.dump();
    EXPECT_EQ(info["appid"], "app.info");
    EXPECT_EQ(info["status"], "opened");
    EXPECT_EQ(info["tab_bar"], nullptr);
    EXPECT_EQ(info["logic_features"].dump(), R"({"Alpha":["a"],"zeta":["z1","z0"]})") << "names in byte order";
}

TEST_F(OvappMethods, PagesMarkTheCurrentPageAndTheStackByLooseRouteMatch) {
    ASSERT_TRUE(open_app("app.pages"));
    EXPECT_EQ(Json::parse(call("ovapp.pages", params(R"({"appid": "app.pages"})"))),
              params(R"({"appid": "app.pages", "pages_count": 2, "pages": [
                  {"name": "home", "path": "pages/home", "current": true, "in_stack": true},
                  {"name": "detail", "path": "pages/detail", "current": false, "in_stack": false}]})"));
}

TEST_F(OvappMethods, InfoOpensAnInstalledAppThatIsNotRunning) {
    const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark("app.installed", false);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ovapp.json") << ovapp::test::shop_manifest("app.installed");
    ovapp::OvAppRecord record;
    record.ovappid = "app.installed";
    record.fingermark = ovapp::derive_fingermark("app.installed", false);
    record.install_path = dir;
    ASSERT_TRUE(ovapp::write_installed_record(record));
    ASSERT_FALSE(ovapp::lookup_ovapp("app.installed"));
    const auto info = Json::parse(call("ovapp.info", params(R"({"appid": "app.installed"})")));
    EXPECT_EQ(info["appid"], "app.installed") << info.dump();
    EXPECT_TRUE(ovapp::lookup_ovapp("app.installed")) << "the app keeps running";
}

TEST_F(OvappMethods, UninstallRemovesTheRecordsWithNoAppRunningAndStopsARunningApp) {
    ovapp::OvAppRecord record;
    record.ovappid = "app.gone";
    record.install_path = dir_.path() / "nowhere";
    ASSERT_TRUE(ovapp::write_installed_record(record));
    ASSERT_TRUE(ovapp::running_instances().empty());
    EXPECT_EQ(call("ovapp.uninstall", params(R"({"appid": "app.gone"})")),
              R"({"ok":true,"action":"uninstall","appid":"app.gone"})");
    auto left = ovapp::read_installed_record("app.gone", ovapp::ReleaseType::Release);
    ASSERT_TRUE(left);
    EXPECT_FALSE(*left);

    ASSERT_TRUE(open_app("app.running"));
    EXPECT_EQ(call("ovapp.uninstall", params(R"(["app.running"])")),
              R"({"ok":true,"action":"uninstall","appid":"app.running"})");
    EXPECT_FALSE(ovapp::lookup_ovapp("app.running"));
}

TEST_F(OvappMethods, EvalAnswersTheWorkersValueAndCancelsAnEvaluationThatOutlivesItsLimit) {
    ASSERT_TRUE(open_app("app.eval"));
    // A worker that answers.
    std::jthread worker([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (auto eval = next_eval()) {
                (void)eval->reply.send(ovapp::appservice::EvalReply(nlohmann::json{{"seen", eval->script}}));
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(call("ovapp.eval", params(R"({"appid": "app.eval", "script": "globalThis.x", "timeout_ms": 60000})")),
              R"({"value":{"seen":"globalThis.x"}})");
    worker.request_stop();
    worker.join();
    // The largest limit saturates instead of wrapping into one already past.
    std::jthread patient([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (auto eval = next_eval()) {
                (void)eval->reply.send(ovapp::appservice::EvalReply(nlohmann::ordered_json(7)));
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(call("ovapp.eval",
                   params(R"({"appid": "app.eval", "script": "7", "timeout_ms": 18446744073709551615})")),
              R"({"value":7})");
    patient.request_stop();
    patient.join();

    // A worker that never answers: the limit's own text, and the evaluation is cancelled.
    EXPECT_EQ(call("ovapp.eval", params(R"({"appid": "app.eval", "script": "for (;;) {}", "timeout_ms": 60})")),
              "error: ovapp eval timed out after 60ms");
    auto pending = next_eval();
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->cancel);
    EXPECT_TRUE(pending->cancel->load());
    EXPECT_FALSE(pending->reply.receiver_alive());
}

TEST_F(OvappMethods, OpenRefusesBadChannelsAndRegionsAndTakesTheIdAsGiven) {
    ASSERT_TRUE(open_app("app.active"));
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"appid": "app.active", "channel": "Draft"})", "error: invalid channel: Draft"},
        {R"({"appid": "app.active", "channel": "  "})", "error: invalid channel: "},
        {R"({"appid": "app.active", "placement": {"region": " left "}})",
         "error: placement.region must be `main` or `aside`; got `left`"},
        // "current" names an app of that id, which does not run: the full open
        // runs and this host's configuration names no home app.
        {R"({"appid": "current"})", "error: Runtime error: host app config is not initialized"},
    };
    for (const auto& [request, answer] : cases) EXPECT_EQ(call("ovapp.open", params(request)), answer) << request;
}

// Presents everything and records whose surface hook was run.
class RecordingSurfaceHost : public ovapp::test::AcceptingSurfaceHost {
public:
    void invoke_surface_hook(const std::string& app_id) override {
        std::lock_guard lock(mutex);
        hooks.push_back(app_id);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(hooks, {});
    }
    std::mutex mutex;
    std::vector<std::string> hooks;
};

TEST_F(OvappMethods, OpenOfARunningAppRepresentsItAndAnswersItsReadyFirstPage) {
    auto app = open_app("app.open");
    ASSERT_TRUE(app);
    auto page = ovapp::current_page_instance(*app);
    ASSERT_TRUE(page && *page);
    {
        std::lock_guard lock((*page)->state_mutex);
        (*page)->state.ready_delivered = true;
    }
    auto hooks = std::make_shared<RecordingSurfaceHost>();
    ovapp::install_surface_host(hooks);
    const auto session = app->session_id();
    const auto opened = Json::parse(call("ovapp.open", params(R"({"appid": "app.open"})")));
    // A main app is only re-presented: its surface hook runs, its session stays.
    EXPECT_EQ(hooks->taken(), std::vector<std::string>{"app.open"});
    EXPECT_EQ(app->session_id(), session);
    EXPECT_EQ(keys_of(opened), (std::vector<std::string>{"appid", "path", "page", "surface"})) << opened.dump();
    EXPECT_EQ(opened["appid"], "app.open");
    EXPECT_EQ(opened["path"], "pages/home");
    EXPECT_EQ(opened["page"]["instance_id"], (*page)->instance_id);
    EXPECT_EQ(opened["page"]["ready"], true);
}

// The configured home app id; a configuration naming one is installed when
// the process has none yet.
std::string configured_home_app_id() {
    if (!app_context::installed_app_config()) {
        app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.home_app_id = "app.test.home";
        config.home_app_version = "1.0.0";
        EXPECT_TRUE(app_context::install_app_config(std::move(config)));
    }
    return app_context::home_app_id().value_or("");
}

std::pair<std::shared_ptr<ovapp::OvApp>, std::string> OvappMethods::open_ready_side_aside() {
    const auto home = configured_home_app_id();
    auto shell = home.empty() ? nullptr : open_app(home);
    if (!shell || !start_app("app.side")) {
        ADD_FAILURE() << "the home app or app.side did not start";
        return {};
    }
    auto placed = control_runtime::block_on_current_thread<bool>([&]() -> asio::awaitable<std::expected<bool, cr::MethodError>> {
        auto opened = co_await ovapp::open_ovapp_as(shell, "app.side", true, std::nullopt,
                                                    ovapp::startup_options_from_path("pages/home"));
        if (!opened) co_return std::unexpected(cr::method_error(ovapp::to_string(opened.error())));
        co_return true;
    });
    if (!placed) {
        ADD_FAILURE() << to_string(placed.error());
        return {};
    }
    auto side = ovapp::lookup_ovapp("app.side");
    if (!side) {
        ADD_FAILURE() << "app.side does not run";
        return {};
    }
    auto page = ovapp::current_page_instance(*side);
    if (!page || !*page) {
        ADD_FAILURE() << "app.side has no page";
        return {};
    }
    std::lock_guard lock((*page)->state_mutex);
    (*page)->state.ready_delivered = true;
    return {shell, (*page)->instance_id};
}

TEST_F(OvappMethods, OpenOfAnAsideWaitsForItsSurfaceOperationsThenOpensItInItsRole) {
    const auto [shell, page_id] = open_ready_side_aside();
    ASSERT_FALSE(page_id.empty());
    // An operation on the aside's surface is under way: the open waits for it.
    const auto state = ovapp::primary_surface_state(*shell);
    const auto operation = ovapp::surface_operation_lock(*state, "app.side", std::nullopt);
    auto held = operation->try_lock();
    ASSERT_TRUE(held);
    auto answer = std::async(std::launch::async, [] { return call("ovapp.open", params(R"({"appid": "app.side"})")); });
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << answer.get();
    held->unlock();
    const auto opened = Json::parse(answer.get());
    EXPECT_EQ(opened["appid"], "app.side") << opened.dump();
    EXPECT_EQ(opened["page"]["instance_id"], page_id) << "the running aside, not a new session";
    ASSERT_TRUE(opened["surface"].is_object()) << opened.dump();
    EXPECT_EQ(opened["surface"]["region"], "aside");
}

// A running aside is shown again through the shell's managed-surface request;
// a refusal there falls back to the general open in its role.
TEST_F(OvappMethods, OpenOfARunningAsideAsksTheShellToShowItAgain) {
    const auto [shell, page_id] = open_ready_side_aside();
    ASSERT_FALSE(page_id.empty());
    std::vector<logic::DeclaredSurfaceRequest> asked;
    std::mutex mutex;
    for (const bool refuse : {false, true}) {
        logic::install_declared_surface_presenter([&](const logic::DeclaredSurfaceRequest& request, logic::SurfaceShown done) {
            {
                std::lock_guard lock(mutex);
                asked.push_back(request);
            }
            if (refuse) done(std::unexpected(platform::PlatformError::asset_not_found("managed surface request rejected")));
            else done({});
        });
        const auto opened = Json::parse(call("ovapp.open", params(R"({"appid": "app.side"})")));
        EXPECT_EQ(opened["page"]["instance_id"], page_id) << refuse << ": the running aside, not a new session";
        EXPECT_EQ(opened["surface"]["region"], "aside") << opened.dump();
    }
    logic::install_declared_surface_presenter(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0].surface_id, "app.side");
    EXPECT_EQ(asked[0].role, "aside");
    EXPECT_FALSE(asked[0].edge);
}

TEST_F(OvappMethods, TheFirstPageWaitGivesUpAfterFifteenSecondsOfItsClock) {
    auto app = start_app("app.blank");  // started, never opened: no current page
    ASSERT_TRUE(app);
    auto now = std::chrono::steady_clock::now();
    cr::StepClock clock = [&now] { return now += 1s; };
    auto waited = control_runtime::block_on_current_thread<JsonValue>([&] { return wait_first_page(app, clock); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(to_string(waited.error()), "ovapp open timed out waiting for its first page");
}

// ---- opening an app that does not run ---------------------------------------------------

namespace sr = shell::runtime;

// The preparation's ports: the home app "app.home" runs; each test sets what
// it exercises.
struct PreparationPorts : sr::testing::OpeningPorts {
    std::optional<ovapp::RegistryRecord> cached;
    bool needs = false;
    bool update_provider = false;
    std::optional<Offer> check;  // none: never answers
    sr::OpenResult switched;

    bool has_provider() override { return cached.has_value(); }
    std::optional<ovapp::RegistryRecord> read_record(std::string_view) override { return cached; }
    bool needs_install(std::string_view) override { return needs; }
    asio::awaitable<std::expected<bool, ovapp::OvAppError>> ensure_installed(std::string, bool) override {
        co_return !needs;
    }
    bool has_update_provider() override { return update_provider; }
    asio::awaitable<Offer> first_install_update_check(std::string, bool) override {
        if (!check) {
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
        }
        co_return *check;
    }
    asio::awaitable<sr::OpenResult> switch_channel_and_open(std::string, bool) override { co_return switched; }
};

class OvappOpen : public OvappMethods {
protected:
    void SetUp() override {
        OvappMethods::SetUp();
        // The first-install check shortened to 1 s; the registry's to 50 ms.
        ASSERT_TRUE(sr::install_open_preparation_ports(
            sr::testing::as_open_ports(ports_, {std::chrono::milliseconds(50), std::chrono::milliseconds(1000)})));
    }
    void TearDown() override {
        sr::remove_open_preparation_ports();
        OvappMethods::TearDown();
    }

    // An installed bundle of `app_id` that is not running.
    void install_app(std::string_view app_id) {
        const auto fingermark = ovapp::derive_fingermark(app_id, false);
        const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / fingermark;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ovapp.json") << ovapp::test::shop_manifest(app_id);
        ovapp::OvAppRecord record;
        record.ovappid = std::string(app_id);
        record.fingermark = fingermark;
        record.install_path = dir;
        ASSERT_TRUE(ovapp::write_installed_record(record));
    }

    std::shared_ptr<PreparationPorts> ports_ = std::make_shared<PreparationPorts>();
};

// A cached registry record of "app.x" with `status`, fetched at `at`.
ovapp::RegistryRecord listing(std::string status, std::int64_t at) {
    ovapp::RegistryRecord record;
    record.appid = "app.x";
    record.status = std::move(status);
    record.fetched_at = at;
    return record;
}

TEST_F(OvappOpen, APreparationThatRefusesAnswersItsDisplayText) {
    ASSERT_TRUE(open_app("app.home"));
    const auto now = ports_->unix_now_seconds();
    struct Case {
        std::string_view what;
        std::function<void(PreparationPorts&)> set;
        std::string answer;
    };
    const Case cases[] = {
        {"maintain", [&](PreparationPorts& p) { p.cached = listing("maintain", now); },
         "error: 3000: ovapp app.x is maintain and cannot be opened"},
        {"suspended", [&](PreparationPorts& p) { p.cached = listing("Suspended", now); },
         "error: 3000: ovapp app.x is suspended and cannot be opened"},
        {"no package", [](PreparationPorts& p) {
             p.needs = true;
             p.update_provider = true;
             p.check = PreparationPorts::Offer{std::nullopt};
         },
         "error: Runtime error: ovapp 'app.x' package not found (release)"},
        {"check never answers", [](PreparationPorts& p) {
             p.needs = true;
             p.update_provider = true;
         },
         "error: Runtime error: first install update check for app.x timed out after 1s"},
        {"no update provider", [](PreparationPorts& p) { p.needs = true; },
         "error: Unsupported operation: ovapp 'app.x' is not installed; remote install unavailable"},
        {"pre-empted switch", [](PreparationPorts& p) {
             p.switched = std::unexpected(
                 ovapp::OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
         },
         "error: Resource exhausted: channel switch keeps being pre-empted by other switches"},
    };
    for (const auto& c : cases) {
        *ports_ = PreparationPorts{};
        c.set(*ports_);
        EXPECT_EQ(call("ovapp.open", params(R"({"appid": "app.x"})")), c.answer) << c.what;
        EXPECT_FALSE(ovapp::lookup_ovapp("app.x")) << c.what << ": a refused open opens nothing";
    }
}

TEST_F(OvappOpen, AnInstalledAppOpensWithItsFirstPageIsListedCurrentAndCloses) {
    ASSERT_TRUE(open_app("app.home"));
    install_app("app.fixture");
    auto pages = report_ready_pages("app.fixture");
    const auto opened = Json::parse(call("ovapp.open", params(R"({"appid": "app.fixture", "path": "pages/home"})")));
    pages.request_stop();
    pages.join();
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    EXPECT_EQ(keys_of(opened), (std::vector<std::string>{"appid", "path", "page", "surface"})) << opened.dump();
    EXPECT_EQ(opened["appid"], "app.fixture");
    EXPECT_EQ(opened["path"], "pages/home");
    EXPECT_EQ(opened["page"]["appid"], "app.fixture");
    EXPECT_EQ(opened["page"]["ready"], true);

    auto listed = Json::parse(call("ovapp.list", std::nullopt));
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(listed[0]["appid"], "app.fixture");
    EXPECT_EQ(listed[0]["current"], true);
    EXPECT_EQ(listed[1]["appid"], "app.home");
    EXPECT_EQ(listed[1]["current"], false);

    EXPECT_EQ(call("ovapp.close", params(R"({"appid": "app.fixture"})")),
              R"({"ok":true,"action":"close","appid":"app.fixture"})");
    listed = Json::parse(call("ovapp.list", std::nullopt));
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["appid"], "app.home");
}

// ---- restarting ---------------------------------------------------------------------------

class OvappRestart : public OvappMethods {
protected:
    // An app with logic, opened on "pages/home".
    std::shared_ptr<ovapp::OvApp> open_logic_app(std::string_view app_id) {
        const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(app_id, false);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ovapp.json") << ovapp::test::shop_manifest(app_id, R"(, "logic": true)");
        std::ofstream(dir / "logic.js") << "App({})";
        auto app = ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        if (!app) return nullptr;
        auto opened = ovapp::open_ovapp_session(app, ovapp::startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << (opened ? "" : ovapp::to_string(opened.error()));
        // Answer the first page's service as a worker would, then wait for the page.
        const auto patience = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        for (;;) {
            app_events();
            for (auto& create : page_service_requests_) (void)create.reply.send(ovapp::appservice::CreatePageReply());
            page_service_requests_.clear();
            if (auto page = ovapp::current_page_instance(*app); page && *page) break;
            if (std::chrono::steady_clock::now() > patience) {
                ADD_FAILURE() << "the first page did not come";
                return nullptr;
            }
            std::this_thread::sleep_for(5ms);
        }
        return app;
    }

    static RestartSeams seams() {
        return {[](std::string_view) { return std::expected<void, DevResyncError>(); }, cr::system_step_clock()};
    }

    std::expected<JsonValue, cr::MethodError> restart(std::string appid, std::uint64_t timeout_ms) {
        return control_runtime::block_on_current_thread<JsonValue>(
            [&] { return restart_ovapp_pages(appid, cr::duration_from_millis(timeout_ms), seams()); });
    }
};

TEST_F(OvappRestart, RefusalsComeBeforeAnyWork) {
    auto app = open_logic_app("app.r");
    ASSERT_TRUE(app);
    auto page = ovapp::current_page_instance(*app);
    ASSERT_TRUE(page && *page);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock((*page)->state_mutex);
        generation = (*page)->state.document_generation;
    }
    // A refusal that is not open is answered not_open; the others request_failed.
    EXPECT_EQ(restart("app.none", 1000).error(),
              (cr::MethodError{cr::MethodError::Kind::NotOpen, "(not_open): ovapp is not open: app.none"}));
    EXPECT_EQ(to_string(restart(" ", 1000).error()), "appid is required");
    EXPECT_EQ(to_string(restart("app.r", std::numeric_limits<std::uint64_t>::max()).error()), "restart timeout is too large");
    auto failing = seams();
    failing.sync_bundle = [](std::string_view id) {
        return std::expected<void, DevResyncError>(std::unexpected(
            DevResyncError{DevResyncError::Kind::NoHomeBundle, "dev server has no bundle manifest for " + std::string(id)}));
    };
    auto synced = control_runtime::block_on_current_thread<JsonValue>(
        [&] { return restart_ovapp_pages("CURRENT", cr::duration_from_millis(1000), failing); });
    EXPECT_EQ(to_string(synced.error()), "dev server has no bundle manifest for app.r");
    // The open's own messages may still be on their way, so the page itself
    // tells whether a refused restart did any work.
    auto after = ovapp::current_page_instance(*app);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(*after, *page) << "no page service was rebuilt";
    std::lock_guard lock((*page)->state_mutex);
    EXPECT_EQ((*page)->state.document_generation, generation) << "no page service was restarted";
}

TEST_F(OvappRestart, AWorkerThatNeverReportsEndsAtTheDeadlineFixedBeforeTheRestart) {
    auto app = open_logic_app("app.silent");
    ASSERT_TRUE(app);
    const auto started = std::chrono::steady_clock::now();
    auto restarted = restart("app.silent", 300);
    ASSERT_FALSE(restarted);
    EXPECT_EQ(to_string(restarted.error()), "timed out after 300ms waiting for ovapp app.silent to reload");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    app_events();
    EXPECT_FALSE(page_service_requests_.empty()) << "the page service was asked for again";
}

TEST_F(OvappRestart, TheHomeAppUnderDevelopmentIsOpenedAfterTheRebuildWhenItWasNotOpen) {
    const auto home = std::optional<std::string>(configured_home_app_id());
    ASSERT_FALSE(home->empty());
    // Without a development source the home app that is not open is refused.
    EXPECT_EQ(to_string(restart(*home, 1000).error()), "ovapp is not active: " + *home);

    const auto source = dir_.path() / "dev-home";
    std::filesystem::create_directories(source);
    std::ofstream(source / "ovapp.json") << ovapp::test::shop_manifest(*home);
    ovapp::set_app_source_override_value(*home, ovapp::AppSourceOverride::dev_path(source));
    int synced = 0;
    RestartSeams counting{[&](std::string_view) {
                              ++synced;
                              return std::expected<void, DevResyncError>();
                          },
                          cr::system_step_clock()};
    // Nothing ever reports ready: the open's own deadline text.
    auto waited = control_runtime::block_on_current_thread<JsonValue>(
        [&] { return restart_ovapp_pages(*home, cr::duration_from_millis(200), counting); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(to_string(waited.error()), "timed out after 200ms waiting for ovapp " + *home + " to open");
    EXPECT_EQ(synced, 2) << "synced before the look-up and again before the open";
    ASSERT_TRUE(ovapp::lookup_ovapp(*home)) << "the home app was opened";

    // Closed again, then opened by a restart whose page reports ready.
    ASSERT_TRUE(ovapp::close_ovapp(*home));
    auto pages = report_ready_pages(*home);
    auto opened = control_runtime::block_on_current_thread<JsonValue>(
        [&] { return restart_ovapp_pages(*home, cr::duration_from_millis(60000), counting); });
    pages.request_stop();
    pages.join();
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->get()["appid"], *home);
    EXPECT_EQ(opened->get()["path"], "pages/home");
    EXPECT_EQ(opened->get()["ready"], true);
}

// A development host with one simulated device; records every apply.
class FakeDeviceHost : public ovapp::DeviceHost {
public:
    ovapp::DeviceState device{"pad", "Pad", "desktop", 1024, 768, true, ovapp::DeviceAppearance::Dark};
    std::expected<ovapp::DeviceState, ovapp::DeviceError> current_device() override { return device; }
    std::expected<std::vector<ovapp::DeviceState>, ovapp::DeviceError> device_presets() override {
        return std::vector<ovapp::DeviceState>{device};
    }
    std::expected<ovapp::DeviceState, ovapp::DeviceError> apply_device(std::optional<std::string> id,
                                                                std::optional<bool> landscape,
                                                                std::optional<ovapp::DeviceAppearance> appearance) override {
        std::lock_guard lock(mutex);
        applied.push_back(ovapp::DeviceChangeRequest{std::move(id), landscape, appearance});
        return device;
    }
    std::vector<ovapp::DeviceChangeRequest> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(applied, {});
    }
    std::mutex mutex;
    std::vector<ovapp::DeviceChangeRequest> applied;
};

TEST_F(OvappRestart, AGoodRestartAnswersTheReloadedPageOnceItIsReadyAgain) {
    auto devices = std::make_shared<FakeDeviceHost>();
    ovapp::install_device_host(devices);
    struct Restore {
        ~Restore() { ovapp::install_device_host(nullptr); }
    } restore;
    auto app = open_logic_app("app.good");
    ASSERT_TRUE(app);
    auto page = ovapp::current_page_instance(*app);
    ASSERT_TRUE(page && *page);
    std::uint64_t before = 0;
    {
        std::lock_guard lock((*page)->state_mutex);
        (*page)->state.ready_delivered = true;  // ready from before: not enough
        before = (*page)->state.document_generation;
    }
    // The worker: answers the new page service, then the page reports onReady,
    // as each new document does, until the restart answers: the restart's own
    // steps after the service's answer may clear the mark again.
    std::jthread worker([this, target = *page, before](std::stop_token stop) {
        bool answered = false;
        while (!stop.stop_requested()) {
            while (auto next = receiver_.try_receive()) {
                if (auto* create = std::get_if<ovapp::appservice::CreatePage>(&next->body)) {
                    (void)create->reply.send(ovapp::appservice::CreatePageReply());
                    answered = true;
                }
            }
            if (answered) {
                std::lock_guard lock(target->state_mutex);
                if (target->state.document_generation != before) target->state.ready_delivered = true;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    auto restarted = restart("app.good", 60000);
    worker.request_stop();
    worker.join();
    ASSERT_TRUE(restarted) << to_string(restarted.error());
    EXPECT_EQ(restarted->get()["path"], "pages/home");
    EXPECT_EQ(restarted->get()["ready"], true);
    // The page stays (its web view too) with a new document.
    EXPECT_EQ(restarted->get()["instance_id"], (*page)->instance_id);
    {
        std::lock_guard lock((*page)->state_mutex);
        EXPECT_NE((*page)->state.document_generation, before);
    }
    // The device in force before the restart is applied again, as it was.
    const auto applied = devices->taken();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].id, "pad");
    EXPECT_EQ(applied[0].landscape, true);
    EXPECT_EQ(applied[0].appearance, ovapp::DeviceAppearance::Dark);
}

}  // namespace
}  // namespace orvane::host::control_ovapps
