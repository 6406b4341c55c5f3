// Page chrome pushed into pages, the primary surface record and page targets.
#include <gtest/gtest.h>

#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_state.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::ScriptRecorder;
using orvane::ovapp::test::SessionFixture;

namespace {

// Gives each test an app and a page whose web view only records the scripts run in it. The page is
// built but not pushed on the stack, so stack tests start from an empty one.
class PageChrome : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The plugin maps its page name "home" to the path pages/start. The two differ so that
        // PageTargets can tell a resolved name from one passed through.
        app_ = start_app("app.chrome", R"(, "plugins": {"p1": {"ovPluginId": "p1", "version": "1.0.0",
                                              "main": "index.js", "pages": {"home": "pages/start"}}})");
        ASSERT_TRUE(app_);
        page_ = build_page(app_, "pages/home");
        webview_ = std::make_shared<ScriptRecorder>();
        page_bind_webview(*page_, webview_);
    }

    std::shared_ptr<OvApp> app_;
    std::shared_ptr<PageInstance> page_;
    std::shared_ptr<ScriptRecorder> webview_;
};

// A layout is pushed with the revision it was made for, and one that has fallen behind the app's
// counter is dropped.
TEST_F(PageChrome, OnlyTheCurrentRevisionIsPushed) {
    while (current_page_revision(*app_) < 3) next_page_revision(*app_);
    // Revision 3 is the current one after the loop above, so the script runs. The false flag comes
    // out as "light" in its text.
    ASSERT_TRUE(push_page_chrome_layout(*app_, *page_, 3, false));
    ASSERT_EQ(webview_->scripts().size(), 1u);
    // The script looks the function up first, so a page that has not defined it ignores the push.
    EXPECT_EQ(webview_->scripts()[0],
              "var f = window.__orvaneApplyPageChrome; if (f) f({\"revision\":3,\"topInset\":0.0,\"bottomInset\":0.0,"
              "\"capsuleRect\":null,\"capsuleInlineEndInset\":0.0}, \"light\");");

    // The counter moves on to 4, which makes the next push with 3 stale. It still returns true but
    // runs no script: being outdated is not an error.
    EXPECT_EQ(next_page_revision(*app_), 4u);
    EXPECT_TRUE(push_page_chrome_layout(*app_, *page_, 3, true));
    EXPECT_EQ(webview_->scripts().size(), 1u);

    // The counter stays at its maximum.
    app_->lock_instance_state()->page_revision = std::numeric_limits<std::uint64_t>::max();
    // Staying at the maximum avoids a wrap to 0, after which revision numbers would repeat.
    EXPECT_EQ(next_page_revision(*app_), std::numeric_limits<std::uint64_t>::max());
}

// The inset is found by page path among the opened surfaces, not by surface id. The record holding
// 0 gives 0.0, the one holding 1 gives 28.0, and a page without a surface gets 0.0.
TEST_F(PageChrome, TopInsetFollowsTheSurfacesChromeMode) {
    {
        auto state = app_->lock_instance_state();
        state->opened_surfaces["s1"] = OpenedSurfaceRecord{"pages/home", 0};
        state->opened_surfaces["s2"] = OpenedSurfaceRecord{"pages/detail", 1};
    }
    EXPECT_EQ(top_inset_for_page(*app_, "pages/home"), 0.0);
    EXPECT_EQ(top_inset_for_page(*app_, "pages/detail"), 28.0);
    EXPECT_EQ(top_inset_for_page(*app_, "pages/other"), 0.0);
}

TEST_F(PageChrome, CapsuleRectangles) {
    // Field order is width, height, top, right, bottom, left, which is also the order of the array
    // form below.
    const PageChromeRect expected{88, 32, 8, 8, 40, 64};
    // The object form ignores unknown keys such as "x".
    EXPECT_EQ(parse_page_chrome_rect(R"({"width":88,"height":32,"top":8,"right":8,"bottom":40,"left":64,"x":1})"),
              expected);
    EXPECT_EQ(parse_page_chrome_rect("[88,32,8,8,40,64]"), expected);
    // In turn: an array one element short, an object without "left", a key given twice, and a
    // value that is neither object nor array.
    for (const char* bad : {"[88,32,8,8,40]", R"({"width":88,"height":32,"top":8,"right":8,"bottom":40})",
                            R"({"width":1,"width":1,"height":32,"top":8,"right":8,"bottom":40,"left":64})", "7"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_page_chrome_rect(bad));
    }
    EXPECT_NE(parse_page_chrome_rect("[1]").error().message.find("struct PageChromeRect with 6 elements"), std::string::npos);
}

// The state is kept per surface id, so the second call returns the same object, and its null
// platform does not replace the one already stored.
TEST_F(PageChrome, PrimarySurfaceIsSharedAndFocusesTheApp) {
    auto first = surface_state_for(kPrimarySurfaceId, platform_);
    auto second = surface_state_for(kPrimarySurfaceId, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->platform, platform_);

    register_primary_surface(*app_);
    auto content = surface_content(*first, "app.chrome");
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, SurfaceContent::ovapp("app.chrome"));
    // The graph is read under its mutex, held to the end of the test. surface_content is called
    // before it is taken.
    std::lock_guard lock(first->graph_mutex);
    EXPECT_EQ(surface_title(first->graph, "app.chrome"), std::optional<std::string>("Shop"));
    EXPECT_EQ(first->graph.focused, "app.chrome");
    // The focused app has role 0, and an id the graph does not know gets 3.
    EXPECT_EQ(surface_role_of(first->graph, "app.chrome"), 0);
    EXPECT_EQ(surface_role_of(first->graph, "nobody"), 3);
}

// A link to the app itself resolves like the plain path, with the part after "?" split off as the
// query. A link to another app is refused, and the error carries the whole link.
TEST_F(PageChrome, PageTargets) {
    auto own = parse_ov_page_url(*app_, "ov://ovapp/app.chrome/pages/detail?x=1");
    auto plain = parse_ov_page_url(*app_, "pages/detail?x=1");
    ASSERT_TRUE(own && plain);
    EXPECT_EQ(own->page_path, plain->page_path);
    EXPECT_EQ(own->query, "x=1");
    EXPECT_EQ(parse_ov_page_url(*app_, "ov://ovapp/app.other/pages/detail").error(),
              OvAppError::resource_not_found("ov://ovapp/app.other/pages/detail"));
    // Nothing after the app id: a plain path.
    EXPECT_EQ(parse_ov_page_url(*app_, "ov://ovapp/app.chrome/")->page_path, "ov://ovapp/app.chrome/");

    // A leading slash and a .jsx or .tsx ending are ignored when matching a configured page.
    for (const char* request : {"/pages/home", "pages/home.jsx", "pages/home.tsx"}) {
        EXPECT_EQ(match_configured_page(*app_, request), "pages/home") << request;
    }
    EXPECT_EQ(parse_ov_page_url(*app_, "ov://plugin/p9/home").error(), OvAppError::plugin_not_configured("p9"));
    auto plugin = parse_ov_page_url(*app_, "plugin/p1/home");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(format_route_key(*plugin), "plugin/p1/pages/start");
    // Formatting only trims the slashes around the plugin id and path. It looks nothing up, so
    // "home" stays as it is.
    EXPECT_EQ(format_route_key(Route{"", std::nullopt, "/p1/", "/home/"}), "plugin/p1/home");
}

// Two instances share pages/home, and the one pushed last is found.
TEST_F(PageChrome, PagesAreFoundByPathLatestFirst) {
    auto a = build_page(app_, "pages/home");
    auto b = build_page(app_, "pages/detail");
    auto a2 = build_page(app_, "pages/home");
    for (const auto& p : {a, b, a2}) ASSERT_TRUE(push_page_instance(*app_, p));
    EXPECT_EQ(find_page_instance_by_path(*app_, "pages/home"), a2);

    // Off the stack: the latest activity among live instances.
    auto older = build_page(app_, "pages/more");
    auto newer = build_page(app_, "pages/more");
    {
        // Entered in the page table directly and never pushed, so the lookup cannot find them on
        // the stack.
        auto pages = app_->lock_page_session();
        pages->page_table.emplace(older->instance_id, older);
        pages->page_table.emplace(newer->instance_id, newer);
    }
    // The order of these two calls matters: the page made visible last has the latest activity and
    // wins.
    apply_page_view_state(*older, PageVisibility::Visible);
    apply_page_view_state(*newer, PageVisibility::Visible);
    EXPECT_EQ(find_page_instance_by_path(*app_, "pages/more"), newer);
    // A disposed instance is passed over although it is still in the table, so the older one is
    // found.
    newer->disposed = true;
    EXPECT_EQ(find_page_instance_by_path(*app_, "pages/more"), older);
}

}  // namespace
