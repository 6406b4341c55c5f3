/*
 * Checks that ovapp_tab_bar_model turns a running app's manifest into the tab bar the desktop
 * chrome shows, and gives nothing while the app is stopped, has no tab bar or has it hidden.
 */
#include <orvane/ovapp/testing/running_app_fixture.h>
#include <orvane/windows/chrome/support.h>

#include <gtest/gtest.h>

namespace orvane::windows::chrome {
namespace {

class TabBarModelTest : public ovapp::test::RunningAppFixture {};

TEST_F(TabBarModelTest, DesktopItemsAndTheSelectedIndex) {
    EXPECT_EQ(ovapp_tab_bar_model("app.tabs"), std::nullopt);  // not running
    const auto app = start_app("app.tabs");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(ovapp_tab_bar_model("app.tabs"), std::nullopt);  // no tab bar

    ovapp::TabBar bar;
    ovapp::TabBarItem mobile_only;
    mobile_only.page_path = "pages/detail";
    mobile_only.show_on = std::vector{ovapp::TabBarHost::Mobile};
    ovapp::TabBarItem home;
    home.page_path = "pages/home";
    home.display_text = "Home";
    home.badge = "3";
    bar.items = {mobile_only, home};
    // The lock is a temporary that ends with this statement, before the model is read.
    app->lock_manifest()->manifest.tab_bar = bar;

    // No page is current: the initial page is, and it is the second configured item.
    const auto model = ovapp_tab_bar_model("app.tabs");
    ASSERT_TRUE(model);
    // The index counts the configured items, the mobile-only one included, so it is not an index
    // into the one-element items list.
    EXPECT_EQ(model->selected_index, 1);
    ASSERT_EQ(model->items.size(), 1u);
    EXPECT_EQ(model->items[0], (ChromeTabItem{"pages/home", "Home", std::nullopt, "3", false}));

    app->lock_manifest()->manifest.tab_bar->visibility_override = ovapp::TabBarVisibility::Hidden;
    EXPECT_EQ(ovapp_tab_bar_model("app.tabs"), std::nullopt);
}

}  // namespace
}  // namespace orvane::windows::chrome
