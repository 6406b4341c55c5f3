// The control channel's mini-app page methods and navigation operations over
// running apps whose pages have recording web views (no browser engine).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "control_page_lookups.h"
#include "control_page_methods.h"
#include "orvane/base/thread_role.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"
#include "orvane/host/runner_services_host.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "quiet_page_webviews.h"

namespace orvane::host::control_pages {
namespace {

using namespace std::chrono_literals;
using control::Json;
using control::JsonValue;

// The page method's answer: the value, or the error text prefixed "error: ".
std::string call(std::string_view method, std::optional<Json> params) {
    std::optional<JsonValue> value;
    if (params) value = JsonValue(std::move(*params));
    auto out = ovapp_page_method(method, std::move(value));
    if (!out) return "declined";
    if (!*out) return "error: " + to_string(out->error());
    return out->value().get().dump();
}

Json params(std::string_view text) { return Json::parse(text); }

// ---- reading the parameter records ------------------------------------------------

TEST(PageMethodArguments, EveryRecordFailureNamesTheMethodAndTheReadersMessage) {
    struct Case {
        std::string_view method;
        std::optional<std::string_view> params;  // none: no params at all
        std::string_view error;
    };
    const Case cases[] = {
        // Absent and null params read as an empty object: a required field is missing.
        {"ovapp.page.eval", std::nullopt, "invalid args for ovapp.page.eval: missing field `js`"},
        {"ovapp.page.click", "null", "invalid args for ovapp.page.click: missing field `selector`"},
        // An array is read by position: too short (the first missing required field), too long.
        {"ovapp.page.eval", "[]",
         "invalid args for ovapp.page.eval: invalid length 2, expected struct EvalArgs with 4 elements"},
        {"ovapp.page.info", R"(["a", "p", "x"])",
         "invalid args for ovapp.page.info: invalid length 3, expected fewer elements in array"},
        // Wrong kinds, out-of-range and fractional integers, null for a defaulted field.
        {"ovapp.page.list", R"("x")",
         "invalid args for ovapp.page.list: invalid type: string \"x\", expected struct AppArgs"},
        {"ovapp.page.click", R"({"selector": 5})",
         "invalid args for ovapp.page.click: invalid type: integer `5`, expected a string"},
        {"ovapp.page.wait", R"({"timeout_ms": -1})",
         "invalid args for ovapp.page.wait: invalid value: integer `-1`, expected u64"},
        {"ovapp.page.wait", R"({"timeout_ms": 2.5})",
         "invalid args for ovapp.page.wait: invalid type: floating point `2.5`, expected u64"},
        {"ovapp.page.back", R"({"delta": 4294967296})",
         "invalid args for ovapp.page.back: invalid value: integer `4294967296`, expected u32"},
        {"ovapp.page.query", R"({"selector": "a", "all": null})",
         "invalid args for ovapp.page.query: invalid type: null, expected a boolean"},
        {"ovapp.page.wait", R"({"state": "gone"})",
         "invalid args for ovapp.page.wait: unknown variant `gone`, expected one of `ready`, `attached`, `detached`, "
         "`visible`, `hidden`, `enabled`, `editable`"},
        {"ovapp.page.scroll", R"({"dx": "1"})",
         "invalid args for ovapp.page.scroll: invalid type: string \"1\", expected f64"},
        // Unknown keys are skipped: the record reads, and the lookup answers.
        {"ovapp.page.click", R"({"selector": "#a", "extra": {"x": 1}})", "no current ovapp"},
        {"ovapp.page.scroll", std::nullopt, "no current ovapp"},
        {"ovapp.page.list", R"({"appid": "  "})", "appid is required"},
        // Names are compared exactly.
        {"ovapp.page.Click", std::nullopt, "unknown ovapp page handler: ovapp.page.Click"},
        {"ovapp.page.", std::nullopt, "unknown ovapp page handler: ovapp.page."},
    };
    for (const auto& c : cases) {
        std::optional<Json> value;
        if (c.params) value = params(*c.params);
        EXPECT_EQ(call(c.method, value), "error: " + std::string(c.error)) << c.method << " " << c.params.value_or("-");
    }
}

TEST(PageMethodArguments, NavigationNamesOutsideTheFiveAreRefusedByTheRouter) {
    auto response = control_runtime::control_router(control::ControlRequest{"1", "ovapp.nav.forward", std::nullopt});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, "request_failed");
    EXPECT_EQ(response.error->message, "unknown ovapp nav handler: ovapp.nav.forward");
}

TEST(PageMethodFrame, AMethodEnteredOnARuntimeThreadAnswersAtOnce) {
    std::promise<std::string> answer;
    std::thread worker([&] {
        base::mark_async_runtime_thread();
        answer.set_value(call("ovapp.page.eval", params(R"js({"js": "new Promise(() => {})"})js")));
    });
    worker.join();
    EXPECT_EQ(answer.get_future().get(), "error: control methods cannot block an async runtime thread");
}

// ---- over a running app ---------------------------------------------------------------

class PageMethods : public ovapp::test::RunningAppFixture {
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

    // A running app on its entry page "pages/home"; "detail" is declared, and
    // "home" is a tab-bar page.
    std::shared_ptr<ovapp::OvApp> open_app(std::string_view app_id = "app.pages") {
        const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(app_id, false);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ovapp.json") << ovapp::test::shop_manifest(
            app_id, R"(, "tabBar": {"items": [{"page": "home"}, {"page": "detail"}]})");
        auto app = ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        if (!app) return nullptr;
        auto opened = ovapp::open_ovapp_session(app, ovapp::startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << (opened ? "" : ovapp::to_string(opened.error()));
        app_events();
        // The first page's web view is made off this thread: wait for it, as a
        // client would, before the records are read.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto page = ovapp::current_page_instance(*app);
            if ((page && ovapp::page_webview_handle(**page)) || std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return app;
    }

    static void set_ready(const ovapp::PageInstance& page) {
        auto& mutable_page = const_cast<ovapp::PageInstance&>(page);
        std::lock_guard lock(mutable_page.state_mutex);
        mutable_page.state.ready_delivered = true;
    }

    template <class T>
    static std::expected<T, cr::MethodError> run(std::function<asio::awaitable<std::expected<T, cr::MethodError>>()> step) {
        return control_runtime::block_on_current_thread<T>(std::move(step));
    }
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

const std::vector<std::string> kRecordKeys = {
    "appid",    "declared",     "opened",     "instance_id", "name",        "path",          "query",
    "current",  "in_stack",     "stack_index", "owner",      "presentation", "lifecycle",    "surface_ids",
    "ready",    "webview_attached", "webview_ready", "webview_error", "bridge_ready", "render_state", "input_supported"};

TEST_F(PageMethods, ListGivesOpenedPagesThenUnopenedDeclaredPages) {
    auto app = open_app();
    ASSERT_TRUE(app);
    auto listed = Json::parse(call("ovapp.page.list", params(R"({"appid": " CURRENT "})")));
    EXPECT_EQ(keys_of(listed), (std::vector<std::string>{"appid", "pages_count", "opened_pages_count", "pages"}));
    EXPECT_EQ(listed["appid"], "app.pages");
    EXPECT_EQ(listed["pages_count"], 2);
    EXPECT_EQ(listed["opened_pages_count"], 1);
    ASSERT_EQ(listed["pages"].size(), 2u);
    const auto& home = listed["pages"][0];
    const auto& detail = listed["pages"][1];
    EXPECT_EQ(keys_of(home), kRecordKeys);
    EXPECT_EQ(keys_of(detail), kRecordKeys);
    EXPECT_EQ(home["path"], "pages/home");
    EXPECT_EQ(home["name"], "home");
    EXPECT_EQ(home["opened"], true);
    EXPECT_EQ(home["current"], true);
    EXPECT_EQ(home["stack_index"], 0);
    EXPECT_EQ(home["webview_attached"], true);
    EXPECT_EQ(home["input_supported"], true);
    EXPECT_EQ(detail, Json::parse(R"({"appid": "app.pages", "declared": true, "opened": false, "instance_id": "",
        "name": "detail", "path": "pages/detail", "query": null, "current": false, "in_stack": false,
        "stack_index": null, "owner": null, "presentation": null, "lifecycle": null, "surface_ids": [],
        "ready": false, "webview_attached": false, "webview_ready": false, "webview_error": null,
        "bridge_ready": false, "render_state": "unopened", "input_supported": true})"));
}

TEST_F(PageMethods, CurrentAndInfoResolveTheAppAndThePage) {
    auto app = open_app();
    ASSERT_TRUE(app);
    const auto current = Json::parse(call("ovapp.page.current", std::nullopt));
    EXPECT_EQ(keys_of(current), kRecordKeys);
    EXPECT_EQ(current["path"], "pages/home");
    const auto id = current["instance_id"].get<std::string>();
    // By instance id, by path, by configured name, by array position.
    EXPECT_EQ(Json::parse(call("ovapp.page.info", Json{{"page", id}}))["instance_id"], id);
    EXPECT_EQ(Json::parse(call("ovapp.page.info", params(R"({"page": "pages/home"})")))["instance_id"], id);
    EXPECT_EQ(Json::parse(call("ovapp.page.info", params(R"({"page": " home "})")))["instance_id"], id);
    EXPECT_EQ(Json::parse(call("ovapp.page.info", params(R"(["app.pages"])")))["instance_id"], id);

    EXPECT_EQ(call("ovapp.page.info", params(R"({"page": "detail"})")), "error: page is not active: detail");
    EXPECT_EQ(call("ovapp.page.info", params(R"({"page": "nowhere"})")),
              "error: unknown page name: nowhere (this session knows: home, detail)");
    EXPECT_EQ(call("ovapp.page.info", params(R"({"appid": "app.other"})")), "error: ovapp is not active: app.other");
}

TEST_F(PageMethods, APageTheListingDoesNotHoldIsDescribedFromItself) {
    auto app = open_app();
    ASSERT_TRUE(app);
    // Built but never entered in the page table: no web view, off the stack.
    auto loose = ovapp::create_page_instance(app, "/pages/detail?x=1");
    ASSERT_TRUE(loose);
    auto record = cr::to_json(page_dev_info(*app, *loose, std::nullopt)).get();
    EXPECT_EQ(keys_of(record), kRecordKeys);
    EXPECT_EQ(record["name"], "");  // no name given: empty, not null
    EXPECT_EQ(record["declared"], true);  // a leading "/" and the query part do not count
    EXPECT_EQ(record["query"], Json::object());
    EXPECT_EQ(record["in_stack"], false);
    EXPECT_EQ(record["stack_index"], nullptr);
    EXPECT_EQ(record["lifecycle"], "created");
    EXPECT_EQ(record["owner"], (Json{{"kind", "host"}}));
    EXPECT_EQ(record["presentation"], "window");
    EXPECT_EQ(record["render_state"], "unstarted");
    EXPECT_EQ(cr::to_json(page_dev_info(*app, *loose, "given")).get()["name"], "given");
}

TEST_F(PageMethods, PageWaitRefusalsAndItsOwnTimeOutText) {
    auto app = open_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"selector": "#a", "state": "ready"})")),
              "error: a selector cannot be combined with --state ready");
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"state": "visible"})")), "error: --state visible needs a selector");
    // An empty selector counts as given for the default state, then as absent.
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"selector": ""})")), "error: --state attached needs a selector");
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"timeout_ms": 18446744073709551615})")),
              "error: page wait timeout is too large");
    // A zero time-out still makes one pass.
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"timeout_ms": 0})")),
              "error: timed out after 0ms waiting for page pages/home to become ready");
    // The selector states wait for a web view (none is live here) until the time is out.
    EXPECT_EQ(call("ovapp.page.wait", params(R"({"selector": "p\"q", "timeout_ms": 120})")),
              "error: timed out after 120ms waiting for page pages/home selector \"p\\\"q\" to become attached");

    set_ready(**ovapp::current_page_instance(*app));
    const auto ready = Json::parse(call("ovapp.page.wait", std::nullopt));
    EXPECT_EQ(keys_of(ready), (std::vector<std::string>{"state", "selector", "page"}));
    EXPECT_EQ(ready["state"], "ready");
    EXPECT_EQ(ready["page"]["ready"], true);
}

TEST_F(PageMethods, PageOperationsNeedALiveWebViewAndLimitsNeverWrap) {
    auto app = open_app();
    ASSERT_TRUE(app);
    // The recording view is bound but no browser view is live under its webtag.
    EXPECT_EQ(call("ovapp.page.eval", params(R"({"js": "1", "timeout_ms": 18446744073709551615})")),
              "error: page WebView is not ready");
    // A zero limit still answers what is ready at once.
    EXPECT_EQ(call("ovapp.page.eval", params(R"({"js": "1", "timeout_ms": 0})")), "error: page WebView is not ready");
    EXPECT_EQ(call("ovapp.page.query", params(R"({"selector": "p"})")), "error: page WebView is not ready");
    EXPECT_EQ(call("ovapp.page.click", params(R"({"selector": "p"})")), "error: page WebView is not ready");
    EXPECT_EQ(call("ovapp.page.screenshot", params(R"({"appid": ""})")), "error: appid is required");
    EXPECT_EQ(call("ovapp.page.screenshot", std::nullopt), "error: page WebView is not ready");
    EXPECT_EQ(call("ovapp.page.click", params(R"({"selector": "p", "appid": "app.gone"})")),
              "error: ovapp is not active: app.gone");
}

TEST_F(PageMethods, NavigationRefusals) {
    auto app = open_app();
    ASSERT_TRUE(app);
    // What the host installs goes with it at the end of the test.
    control_runtime::ControlServer control;
    ASSERT_TRUE(install_host_runner_services());
    auto nav = [](std::string_view method, std::string_view text) {
        auto response =
            control_runtime::control_router(control::ControlRequest{"1", std::string(method), JsonValue(params(text))});
        return response.error ? response.error->message : response.result->get().dump();
    };
    EXPECT_EQ(nav("ovapp.nav.to", R"({"page": "  "})"), "page name is required");
    EXPECT_EQ(nav("ovapp.nav.to", R"({"page": "pages/detail"})"),
              "unknown page name: pages/detail (this session knows: home, detail)");
    EXPECT_EQ(nav("ovapp.nav.to", R"({"page": "detail", "query": []})"), "query must be an object");
    EXPECT_EQ(nav("ovapp.nav.redirect", R"({"page": "detail"})"), "redirectTo cannot navigate to a tabBar page");
    // The page host's own refusal, as it displays it.
    EXPECT_EQ(nav("ovapp.nav.to", R"({"page": "home"})"),
              "E_INVALID_ARG: navigateTo target 'pages/home' is already on the page stack; use ov.switchTab or "
              "ov.navigateBack to return to it.");
    EXPECT_EQ(nav("ovapp.nav.to", R"({})"), "invalid args for ovapp.nav.to: missing field `page`");
}

TEST_F(PageMethods, NavigationAnswersOnceTheNewPageIsReadyOrTimesOutAfterFifteenSeconds) {
    auto app = open_app();
    ASSERT_TRUE(app);
    // A clock that leaps 16 s at every read after the first.
    auto start = std::chrono::steady_clock::now();
    int reads = 0;
    control_runtime::StepClock leaping = [&] { return start + (reads++ == 0 ? 0s : 16s); };
    auto timed_out = run<cr::OvAppDevPageInfo>([&] {
        return navigate_ovapp_page(std::nullopt, "detail", JsonValue(params(R"({"b": 2, "a": "x y", "c": null})")),
                                   cr::PageNavKind::To, leaping);
    });
    ASSERT_FALSE(timed_out);
    auto detail = ovapp::current_page_instance(*app);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)->path, "pages/detail");  // the navigation itself stays done
    EXPECT_EQ(to_string(timed_out.error()),
              "timed out after 15000ms waiting for page " + (*detail)->instance_id + " to become ready");
    {
        std::lock_guard lock((*detail)->state_mutex);
        EXPECT_EQ((*detail)->state.query, (nlohmann::json{{"a", "x y"}, {"b", "2"}}));
    }

    // Back to the ready entry page: answered with its record.
    set_ready(*ovapp::find_page_instance_by_path(*app, "pages/home"));
    auto back = Json::parse(call("ovapp.page.back", params(R"({"delta": 5, "page": "ignored"})")));
    EXPECT_EQ(keys_of(back), (std::vector<std::string>{"ok", "action", "page"}));
    EXPECT_EQ(back["action"], "back");
    EXPECT_EQ(back["page"]["path"], "pages/home");
    EXPECT_EQ(back["page"]["name"], "home");
    EXPECT_EQ(back["page"]["current"], true);
}

}  // namespace
}  // namespace orvane::host::control_pages
