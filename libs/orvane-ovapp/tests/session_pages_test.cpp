// Launching tab pages, and the instance helpers of the shell and script API.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "session_test_support.h"

using namespace orvane::ovapp;

namespace {

// Pages "pages/home", "pages/detail", with a tab bar over detail and home.
constexpr std::string_view kTabs =
    R"(, "logic": true, "tabBar": {"items": [{"page": "detail", "text": "D"}, {"page": "home", "text": "H"}]})";

class SessionPages : public orvane::ovapp::test::SessionFixture {
protected:
    std::size_t page_count(const OvApp& app) { return app.lock_page_session()->page_table.size(); }
};

TEST_F(SessionPages, TheFirstLaunchOfATabPageSelectsItsTab) {
    auto app = start_app("app.tabs", kTabs);
    ASSERT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
    EXPECT_EQ(current_tab_bar(*app)->selected_index, 1);
    EXPECT_TRUE(current_tab_bar(*app)->shown);
    EXPECT_EQ(page_count(*app), 1u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"CreateContext", "onLaunch:", "onShow:open"}));
}

TEST_F(SessionPages, NavigatingInAnOpenSessionPushesThePage) {
    auto app = start_app("app.more", R"(, "logic": true)");
    ASSERT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
    (void)sent();
    // Navigating to another page of the open session pushes it and sends only onShow.
    auto opened = open_page_for_session(app, OpenOrigin{}, PageRequest{0, "detail"}, std::string("id=7"), false,
                                        std::nullopt);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(current_page_path(*app), "pages/detail");
    EXPECT_EQ(sent(), (std::vector<std::string>{"onShow:switch_back"}));
    auto page = current_page_instance(*app);
    EXPECT_EQ((*page)->state.query, (nlohmann::json{{"id", "7"}}));
    // Second on the stack: back, and no home (that is only for a page alone on it).
    EXPECT_TRUE(page_chrome_state(**page).back_button);
    EXPECT_FALSE(page_chrome_state(**page).home_button);
    EXPECT_EQ(app->lock_instance_state()->page_open_requests.count(opened->page_id), 1u);
}

TEST_F(SessionPages, RetargetNeedsAnOpenSessionAndAKnownPageName) {
    auto app = start_app("app.re");
    EXPECT_EQ(retarget_ovapp_session(app, StartupOptions{}).error(),
              OvAppError::runtime("ovapp app.re is not open; open it instead"));
    ASSERT_TRUE(open_ovapp_session(app, StartupOptions{}));
    StartupOptions named;
    named.page_name = "nowhere";
    EXPECT_EQ(retarget_ovapp_session(app, named).error(), OvAppError::resource_not_found("page name: nowhere"));
    named.page_name = "detail";
    named.query = "q=1";
    ASSERT_TRUE(retarget_ovapp_session(app, named));
    EXPECT_EQ(app->lock_instance_state()->options.path, "pages/detail");
    EXPECT_EQ(app->lock_instance_state()->options.query, "q=1");
}

TEST_F(SessionPages, ConcurrentEnsuresMakeOnePageInstance) {
    auto app = start_app("app.race");
    std::vector<std::shared_ptr<PageInstance>> got(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
            threads.emplace_back([&, i] { got[i] = *ensure_page_instance(app, "pages/detail"); });
        }
    }
    for (const auto& page : got) EXPECT_EQ(page, got[0]);
    EXPECT_EQ(page_count(*app), 1u);
}

TEST_F(SessionPages, MoreActionsColoursAndTheCacheRoot) {
    auto app = start_app("app.misc");
    {
        auto state = app->lock_instance_state();
        state->more_actions = {{"share", "Share"}, {"copy", "Copy"}};
        state->more_actions_stamp = 7;
    }
    (void)sent();
    EXPECT_EQ(dispatch_more_action(app, 6, 0), 0u);
    EXPECT_EQ(dispatch_more_action(app, 7, 2), 0u);
    EXPECT_EQ(dispatch_more_action(app, 7, 1), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"bus:ov.moreActions:7:1"});

    app->lock_instance_state()->appearance.dark = true;
    EXPECT_EQ(navigation_bar_colors(*app, "pages/home"), (NavigationBarColors{0x1C1C1EFF, 0xFFFFFFFF, 0x38383AFF}));
    EXPECT_EQ(app_orientation(*app), (std::pair<std::uint16_t, std::uint8_t>{0, 0}));
    EXPECT_FALSE(tab_bar_colors(*app));
    EXPECT_EQ(tab_bar_chrome_flags(*app), 0u);

    // Clearing the cache root removes a link inside it, never its target.
    const auto outside = root() / "outside";
    write_file(outside / "keep", "x");
    write_file(app->user_cache_dir() / "old", "x");
    std::filesystem::create_directory_symlink(outside, app->user_cache_dir() / "link");
    ASSERT_TRUE(clear_app_usercache(*app));
    EXPECT_TRUE(std::filesystem::is_empty(app->user_cache_dir()));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
}

}  // namespace
