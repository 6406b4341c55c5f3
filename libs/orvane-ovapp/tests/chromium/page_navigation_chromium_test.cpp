// A mini-app of three pages navigating in a real headless browser with the
// GUI run's page web views: the page stack and the page instances after each
// navigation, going back to the bottom page, a leave guard the page answers,
// and a discarded page web view made again on return.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "orvane/windows/page_webviews.h"
#include "navigation_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;
using orvane::ovapp::test::call_page_route;
using orvane::ovapp::test::eventually;
using orvane::ovapp::test::stack_paths;
using orvane::ovapp::test::text_of;

namespace {

// Pages home, detail and cart; a tab bar over home and cart.
std::string three_pages(std::string_view app_id) {
    return fmt::format(R"({{"appId": "{}", "appName": "Three", "version": "1.0.0", "logic": false,
        "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}},
                  {{"name": "cart", "path": "pages/cart"}}],
        "tabBar": {{"items": [{{"page": "home", "text": "H"}}, {{"page": "cart", "text": "C"}}]}}}})",
                       app_id);
}

// A page that names itself and answers a leave request by recording it.
std::string page_html(std::string_view name) {
    return fmt::format(R"(<!doctype html><html><head><title>{0}</title></head><body data-page="{0}">
<script>window.asked = null; window.__orvaneDispatchLeaveRequest = function (reason) {{ window.asked = reason; }};</script>
</body></html>)",
                       name);
}

// One browser for the whole binary: stopping it between suites races with its restart.
class BrowserEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ostrel::winsys::testing::stop_browser(); }
};
[[maybe_unused]] ::testing::Environment* const kBrowserEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

class PageNavigationChromium : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        if (!ostrel::winsys::testing::browser(400, 300)) GTEST_SKIP() << "Chromium is not installed";
        SessionFixture::SetUp();
        orvane::ovapp::install_page_webview_factory(orvane::windows::page_webview_factory());
    }

    std::shared_ptr<OvApp> open_app(std::string_view app_id) {
        const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        write_file(bundle / "ovapp.json", three_pages(app_id));
        for (const auto* name : {"home", "detail", "cart"})
            write_file(bundle / "pages" / fmt::format("{}.html", name), page_html(name));
        auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        EXPECT_TRUE(app);
        if (!app) return nullptr;
        auto opened = open_ovapp_session(app, startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << to_string(opened.error());
        return app;
    }

    // Calls a route of the page bridge's tables as page `page_id` (none: from logic).
    static std::string call(const std::shared_ptr<OvApp>& app, std::string_view ns, std::string_view method,
                            std::string params, std::optional<std::string> page_id = std::nullopt) {
        return text_of(call_page_route(app, ns, method, std::move(params), std::move(page_id)));
    }

    static std::set<std::string> listed_paths(const OvApp& app) {
        std::set<std::string> out;
        for (const auto& page : app_page_snapshot(app)) out.insert(page->path);
        return out;
    }

    // What the page's web view shows, read in the browser: the page's name.
    static std::string shown_page(const PageInstance& page) {
        auto view = orvane::webview::find_webview(page.webtag);
        if (!view) return "no view";
        auto value = orvane::webview::evaluate_script_blocking(view->address(), "document.body ? document.body.dataset.page : ''");
        return value && value->is_string() ? value->get<std::string>() : "";
    }

    static std::string evaluate(const PageInstance& page, const std::string& script) {
        auto view = orvane::webview::find_webview(page.webtag);
        if (!view) return "no view";
        auto value = orvane::webview::evaluate_script_blocking(view->address(), script);
        return value ? value->dump() : "failed";
    }

    // "kind@path" of the page lifecycle events sent to logic since the last call.
    std::vector<std::string> page_events() {
        std::vector<std::string> out;
        while (auto next = receiver_.try_receive()) {
            if (const auto* event = std::get_if<appservice::PageEvent>(&next->body))
                out.push_back(fmt::format("{}@{}", event->kind, event->page.path));
        }
        return out;
    }
};

// A page that loads scripts from the host's assets and tells which came.
constexpr std::string_view kAssetsProbePage = R"(<!doctype html><html><head><title>probe</title></head>
<body data-page="home"><script>
window.loads = {};
for (const name of ['bridge-runtime.js', 'app.json', 'ui.json', 'app.other/pages/a.js', 'app.scoped/pages/a.js']) {
  const s = document.createElement('script');
  s.src = 'ov://assets/' + name;
  s.onload = () => { window.loads[name] = 'loaded'; };
  s.onerror = () => { window.loads[name] = 'refused'; };
  document.head.appendChild(s);
}
</script></body></html>)";

TEST_F(PageNavigationChromium, APageLoadsOnlyTheSharedRuntimeAndItsOwnAppFromTheHostsAssets) {
    write_file(root() / "assets" / "bridge-runtime.js", "window.runtimeRan = true;");
    write_file(root() / "assets" / "app.json", R"({"host": "configuration"})");
    write_file(root() / "assets" / "ui.json", "{}");
    write_file(root() / "assets" / "app.other" / "pages" / "a.js", "window.otherRan = true;");
    write_file(root() / "assets" / "app.scoped" / "pages" / "a.js", "window.ownRan = true;");
    const std::string app_id = "app.scoped";
    const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
    write_file(bundle / "ovapp.json", three_pages(app_id));
    write_file(bundle / "pages" / "home.html", std::string(kAssetsProbePage));
    for (const auto* name : {"detail", "cart"}) write_file(bundle / "pages" / fmt::format("{}.html", name), page_html(name));
    auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
    ASSERT_TRUE(app);
    ASSERT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
    auto home = current_page_instance(*app);
    ASSERT_TRUE(home && *home);
    // What the page reported so far; empty while it has no view.
    const auto loads = [&] {
        auto outer = nlohmann::json::parse(evaluate(**home, "JSON.stringify(window.loads || {})"), nullptr, false);
        if (!outer.is_string()) return nlohmann::json::object();
        auto inner = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
        return inner.is_object() ? inner : nlohmann::json::object();
    };
    ASSERT_TRUE(eventually([&] { return loads().size() == 5; })) << loads().dump();
    EXPECT_EQ(loads(), nlohmann::json::parse(R"({"bridge-runtime.js": "loaded", "app.json": "refused", "ui.json": "refused",
                  "app.other/pages/a.js": "refused", "app.scoped/pages/a.js": "loaded"})"));
    EXPECT_EQ(evaluate(**home, "[window.runtimeRan === true, window.ownRan === true, window.otherRan === undefined].join()"),
              "\"true,true,true\"");
}

TEST_F(PageNavigationChromium, NavigationsLeaveTheStackAndThePageInstancesAsSpecified) {
    auto app = open_app("app.three");
    ASSERT_TRUE(app);
    ASSERT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
    ASSERT_TRUE(eventually([&] { return shown_page(*current_page_instance(*app).value()) == "home"; }));

    struct Step {
        std::string method;
        std::string params;
        std::vector<std::string> stack;   // bottom first
        std::set<std::string> instances;  // listed: pages left behind stay, parked, for a return
    };
    const std::set<std::string> all = {"pages/home", "pages/detail", "pages/cart"};
    const std::vector<Step> steps = {
        {"navigateTo", R"({"page": "detail"})", {"pages/home", "pages/detail"}, {"pages/home", "pages/detail"}},
        {"navigateTo", R"({"page": "cart"})", {"pages/home", "pages/detail", "pages/cart"}, all},
        {"navigateBack", R"({"delta": 1})", {"pages/home", "pages/detail"}, all},
        {"redirectTo", R"({"page": "detail", "query": {"v": 2}})", {"pages/home", "pages/detail"}, all},
        {"switchTab", R"({"page": "cart"})", {"pages/cart"}, all},
        {"reLaunch", R"({"page": "detail"})", {"pages/detail"}, {"pages/detail"}},
    };
    std::string detail_id;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method + " " + step.params);
        ASSERT_EQ(call(app, "navigation", step.method, step.params), "null");
        EXPECT_EQ(stack_paths(*app), step.stack);
        EXPECT_TRUE(eventually([&] { return listed_paths(*app) == step.instances; }))
            << fmt::format("{}", fmt::join(listed_paths(*app), ","));
        // The answer came once the target's web view was ready: it shows the target page.
        auto top = current_page_instance(*app).value();
        EXPECT_TRUE(eventually([&] { return "pages/" + shown_page(*top) == top->path; })) << shown_page(*top);
        if (step.method == "navigateTo" && top->path == "pages/detail") detail_id = top->instance_id;
        if (step.method == "redirectTo") {
            // A redirect to the current page keeps its instance and takes the new query.
            EXPECT_EQ(top->instance_id, detail_id);
            std::lock_guard lock(top->state_mutex);
            EXPECT_EQ(top->state.query, (nlohmann::json{{"v", "2"}}));
        }
    }
    // The relaunch made a fresh instance of the target.
    EXPECT_NE(current_page_instance(*app).value()->instance_id, detail_id);
    auto tab_bar = current_tab_bar(*app);
    EXPECT_EQ(tab_bar->selected_index, -1);
    EXPECT_FALSE(tab_bar->shown);
}

TEST_F(PageNavigationChromium, TheBottomPageStaysAndAGuardedPageDecides) {
    auto app = open_app("app.guarded");
    ASSERT_TRUE(app);
    ASSERT_EQ(call(app, "navigation", "navigateTo", R"({"page": "detail"})"), "null");
    auto detail = current_page_instance(*app).value();
    // The page guards itself once its script ran.
    ASSERT_TRUE(eventually([&] { return evaluate(*detail, "typeof window.__orvaneDispatchLeaveRequest") == R"("function")"; }));
    ASSERT_EQ(call(app, "navigation", "setLeaveGuard", R"({"enabled": true})", detail->instance_id), "null");

    // The host's back action asks the guarded page and stays.
    ASSERT_TRUE(request_page_leave(app, LeaveTarget::Back));
    EXPECT_TRUE(eventually([&] { return evaluate(*detail, "window.asked") == R"("back")"; }));
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home", "pages/detail"}));
    // The page agrees and leaves with the reason it was given.
    ASSERT_EQ(call(app, "navigation", "leave", R"({"reason": "back"})", detail->instance_id), "null");
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));

    // Going back further never pops the bottom page.
    EXPECT_EQ(call(app, "navigation", "navigateBack", R"({"delta": 5})"), "null");
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
}

TEST_F(PageNavigationChromium, ADiscardedPageWebViewIsMadeAgainOnReturn) {
    auto app = open_app("app.discarded");
    ASSERT_TRUE(app);
    auto home = current_page_instance(*app).value();
    ASSERT_TRUE(eventually([&] { return shown_page(*home) == "home"; }));
    ASSERT_EQ(call(app, "navigation", "navigateTo", R"({"page": "detail", "query": {"id": 7}})"), "null");
    auto first_view = orvane::webview::find_webview(home->webtag);
    ASSERT_TRUE(first_view);

    discard_page_webview(*home);
    EXPECT_TRUE(eventually([&] { return !orvane::webview::find_webview(home->webtag); }));
    (void)page_events();

    ASSERT_EQ(call(app, "navigation", "navigateBack", "{}"), "null");
    auto second_view = orvane::webview::find_webview(home->webtag);
    ASSERT_TRUE(second_view);
    EXPECT_NE(second_view, first_view);
    EXPECT_TRUE(eventually([&] { return shown_page(*home) == "home"; }));
    // The page's lifecycle reaches its logic again once its new document loads.
    std::vector<std::string> events;
    EXPECT_TRUE(eventually([&] {
        for (auto& e : page_events()) events.push_back(std::move(e));
        return std::find(events.begin(), events.end(), "onShow@pages/home") != events.end();
    })) << fmt::format("{}", fmt::join(events, ","));
}

}  // namespace
