// A page whose web view was discarded while it was hidden gets a new web view
// on return, and its new document is given again, through the page bridge on a
// real script worker, the state its logic set before the discard.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_chromium_fixture.h"
#include "bridge_test_app.h"
#include "navigation_test_support.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "ostrel/testing/source_dir.h"

using namespace orvane::ovapp;

namespace {

constexpr std::string_view kDiscardLogic = R"(
__registerApp({}, '[]');
__registerPage('pages/home', {
  data: { n: 1 },
  bump() {
    this.setData({ n: this.data.n + 1 });
    return this.flush().then(() => 'flushed');
  },
});
__registerPage('pages/detail', { data: {} });
)";

// The browser is stopped once for the binary (page_navigation_chromium_test.cpp).
class PageDiscardStateChromium : public orvane::ovapp::test::BridgeChromiumFixture {};

TEST_F(PageDiscardStateChromium, TheRecreatedPageReceivesTheStateItsLogicSet) {
    using orvane::ovapp::test::eventually;
    constexpr std::string_view app_id = "app.discard.state";
    const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
    orvane::ovapp::test::write_bridge_test_app(bundle, app_id, kDiscardLogic, ostrel::testing::source_dir());
    std::ofstream(bundle / "pages" / "detail.html", std::ios::binary)
        << "<!doctype html><html><body data-page=\"detail\"></body></html>";
    app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, workers_, *manager_);
    ASSERT_TRUE(app_);
    auto opened = open_ovapp_session(app_, startup_options_from_path("pages/home"));
    ASSERT_TRUE(opened) << to_string(opened.error());
    auto home = current_page_instance(*app_).value();

    // The first document gets the state, then the logic changes it.
    ASSERT_TRUE(eventually([&] { return evaluate(*home, "bridge.state.rev") == "1"; }))
        << evaluate(*home, "bridge.heard.join()");
    evaluate(*home, "bridge.request('bump').then((r) => { window.bumped = r; }), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*home, "window.bumped || ''") == R"("flushed")"; }));
    ASSERT_EQ(evaluate(*home, "bridge.state.data"), R"({"n":2})");

    ASSERT_EQ(orvane::ovapp::test::text_of(
                  orvane::ovapp::test::call_page_route(app_, "navigation", "navigateTo", R"({"page": "detail"})")),
              "null");
    const auto first_view = orvane::webview::find_webview(home->webtag);
    ASSERT_TRUE(first_view);
    discard_page_webview(*home);
    ASSERT_TRUE(eventually([&] { return !orvane::webview::find_webview(home->webtag); }));

    ASSERT_EQ(orvane::ovapp::test::text_of(orvane::ovapp::test::call_page_route(app_, "navigation", "navigateBack", "{}")),
              "null");
    const auto second_view = orvane::webview::find_webview(home->webtag);
    ASSERT_TRUE(second_view);
    EXPECT_NE(second_view, first_view);
    // A fresh document (nothing heard before its own hello) receives the snapshot of the data set before the discard.
    EXPECT_TRUE(eventually([&] { return evaluate(*home, "bridge.state.data") == R"({"n":2})"; }))
        << evaluate(*home, "bridge.heard.join()") << " " << evaluate(*home, "bridge.state");
    // The host's ready and the logic's snapshot may cross; both follow the hello's answer.
    EXPECT_EQ(evaluate(*home, "bridge.heard[0]"), R"("helloAck")");
    EXPECT_EQ(evaluate(*home, "bridge.heard.slice(1, 3).sort().join()"), R"("ready,state.snapshot")");
    EXPECT_EQ(evaluate(*home, "bridge.heard.filter((k) => k === 'state.snapshot').length"), "1");
    EXPECT_EQ(evaluate(*home, "window.bumped || ''"), R"("")");
}

}  // namespace
