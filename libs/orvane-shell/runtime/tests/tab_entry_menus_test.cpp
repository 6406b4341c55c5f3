/*
 * Walks the context menu of a pinned bookmark from the chrome event, through a recording popup
 * presenter, to the commands that a chosen line sends. A test opens the menu, picks a line by its
 * title and compares the calls recorded by the fake services.
 */
#include "orvane/shell/runtime/tab_entry_menus.h"

#include <gtest/gtest.h>

#include "menu_picker.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/testing/test_browser.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

constexpr std::string_view kOwner = "app.home";

class PinnedBookmarkMenu : public RuntimeTest {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    void SetUp() override {
        RuntimeTest::SetUp();
        // kOwner is both the running app and the home control app, and the chrome events are
        // dispatched in its name.
        services->apps.emplace(kOwner, running(std::string(kOwner)));
        windows::chrome::set_home_control_app_id(std::string(kOwner));
        services->main_window = windows::WindowHandle{42};
        services->bookmarks = {{"b1", "https://a.example/", "A", std::nullopt, 0}};
        picker = std::make_shared<MenuPicker>();
        install_popup_menu_presenter(picker);
        // A failed assertion in SetUp makes the test framework skip the test body, so no test runs
        // without the authority.
        ASSERT_TRUE(browser::install_browser_native_control_authority(
            std::make_shared<const browser::NativeBrowserControlAuthority>(
                browser::NativeBrowserControlAuthority{platform})));
    }
    void TearDown() override {
        // The presenter is installed through a free function and would outlast the fixture without
        // this reset.
        install_popup_menu_presenter(nullptr);
        RuntimeTest::TearDown();
    }
    // Returns the calls made by opening alone. The menu's own lines end up in the picker, so a
    // plain open gives an empty list.
    std::vector<std::string> open_menu(std::string key) {
        dispatch_chrome_event(kOwner, event("sidebar.auxiliary.context-menu",
                                            {{"tab_id", std::move(key)}, {"screen_x", 5}, {"screen_y", 6}}));
        return services->take();
    }

    std::shared_ptr<MenuPicker> picker;
    std::shared_ptr<const ovapp::PlatformHandle> platform = std::make_shared<const ovapp::PlatformHandle>();
};

// From the sidebar's right-click on a bookmark Pin to the bookmarks command.
TEST_F(PinnedBookmarkMenu, UnpinWalkedFromTheChromeEventToTheBookmarksCommand) {
    EXPECT_TRUE(open_menu("bookmark:b1").empty());
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(picker->lines(), (std::vector<std::string>{"Unpin|on|-|44", "Manage Bookmarks…|on|-|44"}));
    EXPECT_EQ(picker->last().screen_x, 5);
    ASSERT_TRUE(picker->pick("Unpin"));
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{R"(bookmarks {"op":"setPinned","id":"b1","pinned":false})"}));

    // Without bookmark commands the second entry names the pinned sites.
    services->bookmarks_on = false;
    (void)open_menu("bookmark:b1");
    EXPECT_EQ(picker->lines(), (std::vector<std::string>{"Unpin|on|-|44", "Manage Pinned Sites…|on|-|44"}));
}

TEST_F(PinnedBookmarkMenu, ManageOpensTheBookmarksPageOnlyForARunningOwner) {
    (void)open_menu("bookmark:b1");
    ASSERT_TRUE(picker->pick("Manage Bookmarks…"));
    // The page opens as a tab for the owner, and that new tab is then restored and made active.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab_for_owner orvane://bookmarks app.home/1 -> tab-1",
                                                          "restore_tab tab-1", "set_active tab-1"}));

    // The choices go straight to the handler after the owner is gone, as when the app stops while
    // its menu is open. Neither index may send a command.
    services->apps.erase(std::string(kOwner));
    on_pinned_bookmark_menu_choice({"b1", std::string(kOwner)}, 1);
    on_pinned_bookmark_menu_choice({"b1", std::string(kOwner)}, 2);
    EXPECT_TRUE(services->take().empty());
}

TEST_F(PinnedBookmarkMenu, VanishedBookmarkShowsNoMenu) {
    EXPECT_TRUE(open_menu("bookmark:gone").empty());
    // The missing bookmark is noticed before the presenter is asked, so not even an empty menu
    // appears.
    EXPECT_EQ(picker->count(), 0u);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
