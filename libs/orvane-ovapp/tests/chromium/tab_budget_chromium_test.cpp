// The budget of live page web views on a real headless browser: with a budget
// of two, a background app that opens four tab pages keeps the web views of
// the two it used last; the least recently used hidden ones are discarded.
// Going back to a discarded tab makes its web view again, and the new document
// is given the state its logic set before the discard.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "bridge_chromium_fixture.h"
#include "navigation_test_support.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/webview_budget.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "ostrel/testing/source_dir.h"

using namespace orvane::ovapp;

namespace {

constexpr std::string_view kTabLogic = R"(
__registerApp({}, '[]');
for (const path of ['pages/t0', 'pages/t1', 'pages/t2', 'pages/t3']) {
  __registerPage(path, {
    data: { n: 1 },
    bump() {
      this.setData({ n: this.data.n + 1 });
      return this.flush().then(() => 'flushed');
    },
  });
}
)";

// Four tab pages, each speaking the page bridge through the test fixture.
void write_tab_app(const std::filesystem::path& bundle, std::string_view app_id) {
    auto write = [&](const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    std::ifstream fixture(ostrel::testing::source_dir() / "libs/orvane-ovapp/tests/data/page_bridge/page_bridge.js",
                          std::ios::binary);
    std::stringstream script;
    script << fixture.rdbuf();
    write(bundle / "ovapp.json", fmt::format(R"({{"appId": "{}", "appName": "Tabs", "version": "1.0.0",
        "logic": "logic.js",
        "pages": [{{"name": "t0", "path": "pages/t0"}}, {{"name": "t1", "path": "pages/t1"}},
                  {{"name": "t2", "path": "pages/t2"}}, {{"name": "t3", "path": "pages/t3"}}],
        "tabBar": {{"items": [{{"page": "t0", "text": "0"}}, {{"page": "t1", "text": "1"}},
                             {{"page": "t2", "text": "2"}}, {{"page": "t3", "text": "3"}}]}}}})",
                                             app_id));
    write(bundle / "logic.js", kTabLogic);
    write(bundle / "page_bridge.js", script.str());
    for (const auto* name : {"t0", "t1", "t2", "t3"}) {
        write(bundle / "pages" / fmt::format("{}.html", name),
              R"(<!doctype html><html><head><script src="../page_bridge.js"></script></head><body></body></html>)");
    }
}

// The browser is stopped once for the binary (page_navigation_chromium_test.cpp).
class TabBudgetChromium : public orvane::ovapp::test::BridgeChromiumFixture {
protected:
    void TearDown() override {
        set_page_webview_budget_override(std::nullopt);
        BridgeChromiumFixture::TearDown();
    }

    std::shared_ptr<PageInstance> switch_tab(std::string_view page) {
        const auto answer = orvane::ovapp::test::call_page_route(app_, "navigation", "switchTab",
                                                                 fmt::format(R"({{"page": "{}"}})", page));
        EXPECT_EQ(orvane::ovapp::test::text_of(answer), "null") << page;
        auto current = current_page_instance(*app_);
        return current ? *current : nullptr;
    }

    static bool has_view(const PageInstance& page) { return orvane::webview::find_webview(page.webtag) != nullptr; }
};

TEST_F(TabBudgetChromium, TheLeastRecentlyUsedHiddenTabsLoseTheirWebViewsAndComeBackWithTheirState) {
    using orvane::ovapp::test::eventually;
    constexpr std::string_view app_id = "app.tab.budget";
    write_tab_app(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false), app_id);
    app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, workers_, *manager_);
    ASSERT_TRUE(app_);
    ASSERT_TRUE(open_ovapp_session(app_, startup_options_from_path("pages/t0")));
    auto t0 = current_page_instance(*app_).value();
    ASSERT_TRUE(eventually([&] { return evaluate(*t0, "bridge.state.rev") == "1"; }))
        << evaluate(*t0, "bridge.heard.join()");
    evaluate(*t0, "bridge.request('bump').then((r) => { window.bumped = r; }), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*t0, "window.bumped || ''") == R"("flushed")"; }));
    ASSERT_EQ(evaluate(*t0, "bridge.state.data"), R"({"n":2})");
    const auto first_view = orvane::webview::find_webview(t0->webtag);

    // Another app came to the front: this one's pages count from now on.
    set_page_webview_budget_override(2);
    ASSERT_TRUE(dispatch_app_service_event(app_, AppServiceEventKind::Hide,
                                           app_service_event_json(true, AppServiceReason::SwitchAway)));

    auto t1 = switch_tab("t1");
    ASSERT_TRUE(t1);
    ASSERT_TRUE(eventually([&] { return evaluate(*t1, "bridge.state.rev") == "1"; }));
    EXPECT_TRUE(has_view(*t0)) << "two live web views are within the budget";

    auto t2 = switch_tab("t2");
    ASSERT_TRUE(t2);
    ASSERT_TRUE(eventually([&] { return evaluate(*t2, "bridge.state.rev") == "1"; }));
    ASSERT_TRUE(eventually([&] { return !has_view(*t0); })) << "t0 was used least recently";
    EXPECT_TRUE(has_view(*t1));

    auto t3 = switch_tab("t3");
    ASSERT_TRUE(t3);
    ASSERT_TRUE(eventually([&] { return evaluate(*t3, "bridge.state.rev") == "1"; }));
    ASSERT_TRUE(eventually([&] { return !has_view(*t1); }));
    EXPECT_TRUE(has_view(*t2));
    EXPECT_TRUE(has_view(*t3));
    EXPECT_TRUE(find_page_instance(*app_, t0->instance_id)) << "a discarded page keeps its instance";
    EXPECT_EQ(t0->webview_discarded.load(), 1);

    // Back in front, back to t0: a new web view, given the state set before the discard.
    ASSERT_TRUE(dispatch_app_service_event(app_, AppServiceEventKind::Show,
                                           app_service_event_json(true, AppServiceReason::SwitchBack)));
    auto back = switch_tab("t0");
    ASSERT_EQ(back, t0) << "the same page instance";
    ASSERT_TRUE(eventually([&] { return has_view(*t0); }));
    EXPECT_NE(orvane::webview::find_webview(t0->webtag), first_view);
    EXPECT_TRUE(eventually([&] { return evaluate(*t0, "bridge.state.data") == R"({"n":2})"; }))
        << evaluate(*t0, "bridge.heard.join()") << " " << evaluate(*t0, "bridge.state");
    EXPECT_EQ(evaluate(*t0, "window.bumped || ''"), R"("")") << "a fresh document";
    EXPECT_TRUE(has_view(*t2)) << "an app in front discards nothing";
    EXPECT_TRUE(has_view(*t3));
}

}  // namespace
