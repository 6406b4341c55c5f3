#include "orvane/shell/runtime/aside_panel_menus.h"

#include <gtest/gtest.h>

#include "menu_handler_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class AsidePanelMenus : public MenuHandlerTest {
protected:
    void SetUp() override {
        MenuHandlerTest::SetUp();
        auto mail = running("app.mail");
        mail.placement = 1;
        services->apps.emplace("app.mail", mail);
        // The side panel's browser tab is standalone: only the browser's full list has it.
        services->tabs = {browser_tab("t1", "https://a.example/x \t")};
        services->standalone = {"t1"};
        services->surface_tabs["browser-tab:t1"] = "t1";
        install_aside_panel_handler(std::make_shared<const AsidePanelHandler>(
            [this](AsidePanelEvent e) { aside_events.push_back(std::move(e)); }));
    }
    // Opens the tab's menu from its chrome event and picks the entry by its label.
    std::vector<std::string> choose(std::string_view surface, std::string_view label) {
        return MenuHandlerTest::choose("aside-panel.tab.menu", {{"panel_id", "ov.aside-panel"}, {"surface_id", surface}},
                                       label);
    }
    std::vector<AsidePanelEvent> aside_events;
};

TEST_F(AsidePanelMenus, OpenInMainAreaMovesTheBrowserTabBackAndActivatesIt) {
    services->panel_records = {"browser-tab:t1"};
    const auto calls = choose("browser-tab:t1", "Open in Main Area");
    const std::vector<std::string> head(calls.begin(), calls.begin() + std::min<std::size_t>(calls.size(), 7));
    EXPECT_EQ(head, (std::vector<std::string>{"undock t1", "forget_panel browser-tab:t1", "remove_aside browser-tab:t1",
                                              "session_hook browser-tab:t1 user", "sync_aside_panel",
                                              "restore_tab t1", "set_active t1"}));
    EXPECT_EQ(calls.back(), "relayout app.home");
    EXPECT_TRUE(services->standalone.empty());

    // Without a window record the panel steps are skipped; the tab is still activated.
    services->panel_records.clear();
    services->standalone = {"t1"};
    const auto second = choose("browser-tab:t1", "Open in Main Area");
    EXPECT_FALSE(has_call(second, "remove_aside browser-tab:t1"));
    EXPECT_TRUE(has_call(second, "set_active t1"));
}

TEST_F(AsidePanelMenus, APromotionTheBrowserRefusesLeavesTheTabInTheSidePanel) {
    services->undock_error = ShellError::refused("a URL-callback tab cannot move into the main browser");
    EXPECT_EQ(choose("browser-tab:t1", "Open in Main Area"), std::vector<std::string>{"undock t1"});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN browser aside promotion refused for browser-tab:t1: a "
                                                    "URL-callback tab cannot move into the main browser"});
    EXPECT_TRUE(services->standalone.contains("t1"));
}

TEST_F(AsidePanelMenus, PromotionOnlyForTheAsidePanelAndMiniAppsArePromotedAsAsides) {
    promote_browser_aside("panel.files", "browser-tab:t1");
    EXPECT_TRUE(services->take().empty());
    EXPECT_EQ(choose("app.mail", "Open in Main Area"), std::vector<std::string>{"promote app.mail app.mail"});
}

TEST_F(AsidePanelMenus, CloseSendsATabCloseForABrowserTabAndClosesAMiniAppAside) {
    EXPECT_TRUE(choose("browser-tab:t1", "Close").empty());
    EXPECT_EQ(aside_events, (std::vector<AsidePanelEvent>{{1, "ov.aside-panel", 0, "browser-tab:t1"}}));
    EXPECT_EQ(choose("app.mail", "Close"), std::vector<std::string>{"close_aside app.mail"});
}

TEST_F(AsidePanelMenus, CopyLinkPutsTheTrimmedUrlOnTheClipboardWithOneRetry) {
    EXPECT_EQ(choose("browser-tab:t1", "Copy Link"), std::vector<std::string>{"clipboard_try https://a.example/x"});
    services->clipboard_busy = 1;
    EXPECT_EQ(choose("browser-tab:t1", "Copy Link").size(), 2u);
    services->clipboard_busy = 2;  // held past the retry: left untouched
    EXPECT_EQ(choose("browser-tab:t1", "Copy Link").size(), 2u);
    EXPECT_EQ(services->clipboard, (std::vector<std::string>{"https://a.example/x", "https://a.example/x"}));

    // A tab without a URL: nothing.
    services->tabs[0].url = "";
    on_aside_tab_menu_choice({"ov.aside-panel", "browser-tab:t1", AsideTabCommand::CopyLink});
    EXPECT_TRUE(services->take().empty());
}

TEST_F(AsidePanelMenus, PinToggleFindsTheStandaloneTab) {
    services->tabs[0].url = "https://a.example/x";
    const auto calls = choose("browser-tab:t1", "Pin to Sidebar");
    EXPECT_TRUE(has_call(calls, "bookmark_page https://a.example/x -")) << fmt::format("{}", fmt::join(calls, "; "));
    EXPECT_TRUE(has_call(calls, "set_pinned b-new true"));
}

TEST_F(AsidePanelMenus, AMiniAppEntryRunsAsItsCapsuleAction) {
    services->menu_entries["app.mail"] = {5, {"Compose"}};
    EXPECT_EQ(choose("app.mail", "Compose"), std::vector<std::string>{"capsule app.mail 1 more:5:0"});
    services->declared["panel.files"] = {SurfaceTarget::Kind::Native, "panel.files"};
    on_aside_tab_menu_choice({"ov.aside-panel", "panel.files", std::string("more:5:0")});
    services->apps.erase("app.mail");
    on_aside_tab_menu_choice({"ov.aside-panel", "app.mail", std::string("more:5:0")});
    EXPECT_TRUE(services->take().empty());
}

TEST_F(AsidePanelMenus, OverflowAndTabBarChoicesSendTheirEvents) {
    on_aside_overflow_choice({"ov.aside-panel", {"a", "b"}, 1});
    on_aside_overflow_choice({"ov.aside-panel", {"a", "b"}, 2});
    on_aside_tabbar_menu_choice({"ov.aside-panel", {4, -7}, 1});
    on_aside_tabbar_menu_choice({"ov.aside-panel", {4, -7}, 2});
    EXPECT_EQ(aside_events, (std::vector<AsidePanelEvent>{{0, "ov.aside-panel", 0, "b"},
                                                          {7, "ov.aside-panel", -7, std::nullopt}}));
}

TEST(AsideOrder, RemovingASurfaceMakesTheLastRemainingCurrent) {
    struct Case {
        AsideOrder before;
        AsideOrder after;
    };
    const std::vector<Case> cases = {
        {{{"a", "s", "b", "s"}, "s"}, {{"a", "b"}, "b"}},
        {{{"a", "s", "b"}, "a"}, {{"a", "b"}, "a"}},
        {{{"s"}, "s"}, {{}, std::nullopt}},
        {{{"a"}, std::nullopt}, {{"a"}, std::nullopt}},
    };
    for (auto c : cases) {
        remove_aside_entry(c.before, "s");
        EXPECT_EQ(c.before, c.after);
    }
}

TEST(OpenPanelRegistry, ClosingTheCurrentPanelClearsIt) {
    set_panel_open("panel.a", true);
    set_panel_open("panel.b", true);
    set_current_panel("panel.a");
    set_panel_open("panel.b", false);
    EXPECT_EQ(current_panel(), "panel.a");
    EXPECT_TRUE(is_panel_open("panel.a"));
    EXPECT_FALSE(is_panel_open("panel.b"));
    set_panel_open("panel.a", false);
    EXPECT_EQ(current_panel(), std::nullopt);
    EXPECT_TRUE(open_panel_keys().empty());
}

}  // namespace
}  // namespace orvane::shell::runtime::test
