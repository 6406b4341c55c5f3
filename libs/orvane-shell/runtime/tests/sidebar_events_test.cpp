/*
 * Sends named chrome events as the home app and follows each to the menu it opens or the typed
 * event it produces. A picker stands in for the native popup: it keeps the rows it was given and
 * lets a test choose one, which calls the installed handler with the choice. The handlers here
 * just record what they receive, so no command is carried out. Presenter and handlers are
 * installed through free functions and have to be removed again after each test.
 */
#include "orvane/shell/runtime/sidebar_menus.h"

#include <gtest/gtest.h>

#include "menu_picker.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using sjson = nlohmann::ordered_json;

constexpr std::string_view kSidebarOwner = "app.home";

class SidebarEvents : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto home = running(std::string(kSidebarOwner));
        // This flag and the home control app id set below both mark app.home as the home app,
        // whose menu is shorter than that of app.mail.
        home.is_configured_home = true;
        services->apps.emplace(kSidebarOwner, home);
        auto mail = running("app.mail");
        mail.display_name = "Mail";
        services->apps.emplace("app.mail", mail);
        windows::chrome::set_home_control_app_id(std::string(kSidebarOwner));
        // A menu needs a source window to open from; the test that resets this handle gets a
        // warning and no menu.
        services->main_window = windows::WindowHandle{42};
        picker = std::make_shared<MenuPicker>();
        install_popup_menu_presenter(picker);
        // The handler captures the fixture, so it must be uninstalled before the fixture is
        // destroyed.
        install_ovapp_menu_handler(std::make_shared<const OvappMenuHandler>([this](OvappMenuChoice c) {
            choices.push_back(std::move(c));
        }));
        install_aside_panel_handler(std::make_shared<const AsidePanelHandler>([this](AsidePanelEvent e) {
            aside_events.push_back(std::move(e));
        }));
    }
    void TearDown() override {
        install_popup_menu_presenter(nullptr);
        install_ovapp_menu_handler(nullptr);
        // SetUp does not install this one. The overflow test does, with a handler that refers to a
        // local of that test, so it is cleared here.
        install_aside_overflow_handler(nullptr);
        install_aside_panel_handler(nullptr);
        RuntimeTest::TearDown();
    }
    // Every event is sent as the home app, which is why "app.home" comes first in the recorded
    // menu choices.
    void dispatch(std::string_view name, sjson payload) {
        dispatch_chrome_event(kSidebarOwner, event(std::string(name), std::move(payload)));
    }

    std::shared_ptr<MenuPicker> picker;
    std::vector<OvappMenuChoice> choices;
    std::vector<AsidePanelEvent> aside_events;
};

TEST(OvappMenuLabel, NameVersionAndDraftChannel) {
    // The version is set off by a middle dot and left out when absent or empty. The channel shows
    // for "draft" but not for "release", and an empty name falls back to the app id.
    EXPECT_EQ(ovapp_menu_label("app.mail", "Mail", "1.2.0", "draft"), "Mail · 1.2.0 [DRAFT]");
    EXPECT_EQ(ovapp_menu_label("app.mail", "Mail", std::nullopt, "draft"), "Mail [DRAFT]");
    EXPECT_EQ(ovapp_menu_label("app.mail", "", "", "release"), "app.mail");
    EXPECT_EQ(ovapp_menu_entry_id(7, 0), "more:7:0");
}

// The sidebar's mini-app menu from its chrome event to the handler.
TEST_F(SidebarEvents, OvappMenuWalkedToItsHandler) {
    services->infos["app.mail"] = {"mail", "1.2.0", "draft"};
    // The empty label in the middle is no row of its own but still takes a position, so Archive is
    // entry 2 and its id is "more:3:2", not "more:3:1".
    services->menu_entries["app.mail"] = {3, {"Compose", "", "Archive"}};
    dispatch("sidebar.auxiliary.context-menu", {{"tab_id", "ovapp:app.mail"}, {"screen_x", 1}, {"screen_y", 2}});
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(picker->lines(),
              (std::vector<std::string>{"Mail · 1.2.0 [DRAFT]|off|-|44", "---", "Pin to Sidebar|on|-|44", "---",
                                        "Restart|on|-|44", "Clear cache|on|-|44", "---",
                                        "Open in Side Panel|on|-|44", "---", "Uninstall|on|-|44", "---",
                                        "Compose|on|-|44", "---", "Archive|on|-|44"}));
    ASSERT_TRUE(picker->pick("Uninstall"));
    ASSERT_TRUE(picker->pick("Archive"));
    picker->pick_index(0);  // the title is not a command
    // A built-in command arrives as an enum value, an entry of the app's own as its id string;
    // both carry the source app and the target app.
    EXPECT_EQ(choices, (std::vector<OvappMenuChoice>{{"app.home", "app.mail", OvappMenuCommand::Uninstall},
                                                     {"app.home", "app.mail", std::string("more:3:2")}}));
}

TEST_F(SidebarEvents, HomeAppMenuOffersNoPinSidePanelOrUninstall) {
    // A pinned tab's id has "pin:" in front and leads to the same app menu. The payload has no
    // screen position, and the menu opens all the same.
    dispatch("sidebar.auxiliary.context-menu", {{"tab_id", "pin:ovapp:app.home"}});
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(picker->lines(), (std::vector<std::string>{"app.home name|off|-|44", "---", "Restart|on|-|44",
                                                         "Clear cache|on|-|44"}));
    EXPECT_FALSE(picker->pick("Uninstall"));
}

TEST_F(SidebarEvents, OvappMenuWithoutAWindowWarns) {
    // With the main window gone and no pages made automatically, no window is found for the menu.
    services->main_window.reset();
    services->auto_pages = false;
    dispatch("sidebar.auxiliary.context-menu", {{"tab_id", "ovapp:app.mail"}});
    EXPECT_EQ(picker->count(), 0u);
    const auto lines = log_lines();
    // Searches for the warning instead of comparing the whole log, so other lines do not matter.
    EXPECT_NE(std::ranges::find(lines, "WARN no source window for ovapp context menu app.mail"), lines.end());
}

TEST_F(SidebarEvents, AsideTabMenuOfABrowserTabWalkedToItsHandler) {
    std::vector<AsideTabChoice> got;
    install_aside_tab_menu_handler(
        std::make_shared<const AsideTabMenuHandler>([&](AsideTabChoice c) { got.push_back(std::move(c)); }));
    BrowserTabChromeEntry tab;
    tab.tab_id = "t1";
    tab.url = "https://a.example/";
    // The menu gets from surface to tab in two steps: "browser-aside-1" maps to "t1", and "t1" is
    // the id of this entry, whose URL supplies the title row.
    services->tabs = {tab};
    services->surface_tabs["browser-aside-1"] = "t1";
    services->standalone = {"t1"};
    const sjson at = {{"panel_id", "ov.aside-panel"}, {"surface_id", "browser-aside-1"}, {"screen_x", 1}, {"screen_y", 1}};
    dispatch("aside-panel.tab.menu", at);
    ASSERT_EQ(picker->count(), 1u);
    // No title: the URL stands as the title row.
    EXPECT_EQ(picker->lines(),
              (std::vector<std::string>{"https://a.example/|off|-|44", "---", "Open in Main Area|on|-|44", "---",
                                        "Pin to Sidebar|on|-|8", "Copy Link|on|-|11", "---", "Close|on|-|22"}));
    ASSERT_TRUE(picker->pick("Close"));
    // The choice names the panel and the surface from the event; the tab id "t1" does not appear
    // in it.
    EXPECT_EQ(got, (std::vector<AsideTabChoice>{{"ov.aside-panel", "browser-aside-1", AsideTabCommand::Close}}));
    // The handler refers to the local vector, and TearDown does not clear this handler, so it has
    // to go before the test returns.
    install_aside_tab_menu_handler(nullptr);

    // Another panel shows nothing.
    sjson other = at;
    other["panel_id"] = "panel.files";
    dispatch("aside-panel.tab.menu", other);
    // The count is still 1 from the first menu, so the second event opened none.
    EXPECT_EQ(picker->count(), 1u);
}

TEST_F(SidebarEvents, AsideTabMenuOfAnUndeclaredSurfaceNamesTheAppOfThatId) {
    // No browser tab is set for this surface, so its id is taken as an app id and the title is
    // that app's display name. Pin to Sidebar and Copy Link are not offered here.
    dispatch("aside-panel.tab.menu", {{"panel_id", "ov.aside-panel"}, {"surface_id", "app.mail"}});
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(picker->lines(), (std::vector<std::string>{"Mail|off|-|44", "---", "Open in Main Area|on|-|44", "---",
                                                         "Close|on|-|22"}));
}

TEST_F(SidebarEvents, AsideEventsCarryTheirKindAndFields) {
    // The expected event lists kind, panel id, index and surface id. The index stays 0 unless the
    // payload has one, as tabbar.click does with 2, and the surface id is empty for events that
    // concern the whole panel.
    const std::vector<std::tuple<std::string, sjson, AsidePanelEvent>> cases = {
        {"aside-panel.tab.click", {{"panel_id", "p"}, {"surface_id", "s1"}}, {0, "p", 0, "s1"}},
        {"aside-panel.tab.close", {{"panel_id", "p"}, {"surface_id", "s1"}}, {1, "p", 0, "s1"}},
        {"aside-panel.collapse", {{"panel_id", "p"}}, {2, "p", 0, std::nullopt}},
        {"aside-panel.maximize", {{"panel_id", "p"}}, {3, "p", 0, std::nullopt}},
        {"aside-panel.restore", {{"panel_id", "p"}}, {4, "p", 0, std::nullopt}},
        {"aside-panel.nav.home", {{"panel_id", "p"}}, {5, "p", 0, std::nullopt}},
        {"aside-panel.nav.refresh", {{"panel_id", "p"}}, {6, "p", 0, std::nullopt}},
        {"aside-panel.tabbar.click", {{"panel_id", "p"}, {"index", 2}}, {7, "p", 2, std::nullopt}},
        {"aside-panel.nav.back", {{"panel_id", "p"}}, {8, "p", 0, std::nullopt}},
        {"aside-panel.nav.forward", {{"panel_id", "p"}}, {9, "p", 0, std::nullopt}},
        {"aside-panel.nav.reload", {{"panel_id", "p"}}, {10, "p", 0, std::nullopt}},
    };
    for (const auto& [name, payload, expected] : cases) {
        // Emptied for each case, so the comparison also catches an event that is sent twice.
        aside_events.clear();
        dispatch(name, payload);
        EXPECT_EQ(aside_events, std::vector<AsidePanelEvent>{expected}) << name;
    }
    aside_events.clear();
    dispatch("aside-panel.tab.click", {{"panel_id", "p"}});  // no surface id: nothing sent
    EXPECT_TRUE(aside_events.empty());
}

TEST_F(SidebarEvents, OverflowListNeedsMatchingListsAndHandsThePosition) {
    std::vector<AsideOverflowChoice> got;
    install_aside_overflow_handler(
        std::make_shared<const AsideOverflowHandler>([&](AsideOverflowChoice c) { got.push_back(std::move(c)); }));
    // Three ids against two titles cannot be paired up, so no menu opens.
    dispatch("aside-panel.tab.overflow", {{"panel_id", "p"}, {"surface_ids", {"a", "b", "c"}}, {"titles", {"A", "B"}}});
    EXPECT_EQ(picker->count(), 0u);
    dispatch("aside-panel.tab.overflow", {{"panel_id", "p"}, {"surface_ids", {"a", "b"}}, {"titles", {"A", "B"}}});
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(picker->lines(), (std::vector<std::string>{"A|on|-|44", "B|on|-|44"}));
    ASSERT_TRUE(picker->pick("B"));
    // The choice returns the full id list with the position picked: "B" is position 1, which
    // stands for surface "b".
    EXPECT_EQ(got, (std::vector<AsideOverflowChoice>{{"p", {"a", "b"}, 1}}));
}

TEST_F(SidebarEvents, NativePanelMaximizeTogglesTheHomeNativeLayer) {
    services->home_native_panels = {"panel.files"};
    // This panel is not among the home app's native panels, so it adds nothing to the expected
    // calls.
    dispatch("native-panel.maximize", {{"panel_id", "panel.other"}});
    dispatch("native-panel.maximize", {{"panel_id", "panel.files"}});
    // The toggle goes by this set. The test adds the layer itself, so the next event finds it
    // maximized and asks for false.
    services->maximized_layers.insert("app.home native");
    dispatch("native-panel.maximize", {{"panel_id", "panel.files"}});
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"maximize app.home native true", "maximize app.home native false"}));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
