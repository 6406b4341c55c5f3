/*
 * Builds sidebar, page bar, browser bar and aside panel records from fake app, tab and page data
 * and compares them with what the chrome should show. The Layout tests change the fake services
 * and then either build a record directly or call sync_shell_layout() and look up the published
 * record by its window tag. AsidePanel adds an app shown beside the home app and checks the panel
 * registries after sync_aside_panel_chrome(). Some results depend on earlier calls, such as the
 * remembered tab order and the warning given once per overflow, so the order of steps within a
 * test matters.
 */
#include "orvane/shell/runtime/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/contract_registries.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

TEST(BlankPages, BlankAndNewTabForms) {
    // Surrounding spaces, letter case, a trailing slash, a query and a fragment do not matter: "
    // ABOUT:BLANK/#top " still counts as blank. The name itself must match in full, so
    // "about:blankx" does not. An orvane: URL that names no page counts as a new tab.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"about:blank", true},
        {" ABOUT:BLANK/#top ", true},
        {"orvane://newtab?x=1", true},
        {"orvane://", true},
        {"orvane:", true},
        {"orvane://newtab/", true},
        {"about:blankx", false},
        {"orvane://settings", false},
        {"https://example.com", false},
        {"", false},
    };
    for (const auto& [url, blank] : cases) EXPECT_EQ(is_blank_or_new_tab_url(url), blank) << url;
}

// Starts with one running app that is configured home, home control app and current main at once,
// so tests add just the apps and tabs they are about.
class Layout : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto home = running("app.home");
        home.is_configured_home = true;
        home.icon_path = "/icons/home.png";
        services->apps.emplace("app.home", home);
        windows::chrome::set_home_control_app_id("app.home");
        services->current_main = "app.home";
        // Pages are looked up by "app|path". The first field of the view is the window tag under
        // which the synced record is published later.
        services->pages["app.home|pages/index"] =
            PageView{"app.home:pages/index#p1#1", "Home", 0x112233, 0x445566, true, true, true, false, true};
    }

    // ASSERT macros cannot be used in a function that returns a value, so a missing record is
    // reported by EXPECT and the test goes on with an empty model.
    SidebarModel sidebar() {
        auto model = build_chrome_entry_record("app.home");
        EXPECT_TRUE(model.has_value());
        return model.value_or(SidebarModel{});
    }

    std::vector<std::string> row_keys(const SidebarModel& m) {
        std::vector<std::string> keys;
        for (const auto& row : m.rows) keys.push_back(row.key);
        return keys;
    }

    // Taking the calls also clears them, so each use sees what happened since the previous one.
    std::vector<std::string> backend_calls() { return windows::testing::fake_backend().take_calls(); }
};

TEST_F(Layout, SidebarWidthIsClampedRoundedAndScaled) {
    // The saved width goes through the active shell runtime, which the test obtains after the
    // shell state has been initialised.
    init_shell_state();
    auto runtime = active_shell_runtime();
    ASSERT_TRUE(runtime);
    // 100 is raised to the lower bound 148, 500 is cut to the upper bound 400, and 250.6 lies
    // between them and is rounded to 251. DPI scaling is applied to the clamped and rounded value.
    for (const auto& [saved, width] :
         std::vector<std::pair<double, std::int32_t>>{{100, 148}, {500, 400}, {250.6, 251}}) {
        ASSERT_TRUE(save_sidebar_chrome(**runtime, SidebarChrome{true, saved}));
        EXPECT_EQ(sidebar().extent, windows::chrome::scale_by_dpi(width)) << saved;
    }
    // The live width of a resize wins; one that is not a number counts as 0.
    services->live_width = 300.4;
    // The last saved width was 250.6, so 300 can come from nowhere but the live width, rounded
    // down from 300.4.
    EXPECT_EQ(sidebar().extent, windows::chrome::scale_by_dpi(300));
    services->live_width = std::nan("");
    // The 0 that stands in for the value then passes through the same clamp, which gives 148 and
    // not an empty sidebar.
    EXPECT_EQ(sidebar().extent, windows::chrome::scale_by_dpi(148));
}

TEST_F(Layout, OverflowSlotCountsOnlyShownItems) {
    TabBarInfo bar;
    for (int i = 0; i < 7; ++i) bar.items.push_back({"pages/p" + std::to_string(i)});
    // Seven items less this hidden one leave six, more than the bar holds, so the overflow slot
    // takes index 4 after the first four tabs.
    bar.items[6].shown_on_desktop = false;
    services->tab_bars["app.home"] = bar;
    EXPECT_EQ(sidebar().tab_more_index, 4);  // six shown
    // With a second item hidden, five remain and all fit. The index -1 then means there is no
    // overflow slot.
    services->tab_bars["app.home"].items[5].shown_on_desktop = false;
    const auto five = sidebar();
    EXPECT_EQ(five.tab_more_index, -1);
    ASSERT_EQ(five.tab_entries.size(), 5u);
    EXPECT_EQ(five.tab_entries.back().index, 4u);
}

TEST_F(Layout, HeaderKeepsSettingsAndOneActionAndWarnsOncePerOverflow) {
    init_shell_state();
    // Kind 0 puts Settings into the header as an action of its own, where it leaves room for one
    // more. Of the three header actions a1 stays, while a2 and a3 are dropped and named by label
    // in the warning.
    set_settings_entry_kind(0);
    set_resolved_sidebar_actions(std::vector<SidebarAction>{
        {"a1", "One", "i1.png", std::nullopt, SidebarPlacement::Header, false},
        {"a2", "Two", "i2.png", std::nullopt, SidebarPlacement::Header, false},
        {"a3", "Three", "i3.png", std::nullopt, SidebarPlacement::Header, false},
        {"f1", "Foot", "f.png", std::string("3"), SidebarPlacement::Footer, false},
    });
    const auto model = sidebar();
    ASSERT_EQ(model.header_actions.size(), 2u);
    EXPECT_EQ(model.header_actions[0].id, "orvane:static-settings");
    EXPECT_EQ(model.header_actions[0].label, "Settings");
    EXPECT_EQ(model.header_actions[0].kind, 0);
    EXPECT_EQ(model.header_actions[1].id, "a1");
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{
                  "WARN header sidebar actions exceed the slots left beside Settings; dropping Two, Three"});
    (void)sidebar();
    // The first lines were taken by the check above, so an empty log shows that the same overflow
    // is not reported again when the record is rebuilt.
    EXPECT_TRUE(log_lines().empty());

    // With kind 3 Settings leaves the header, and all three actions fit without a drop.
    set_settings_entry_kind(3);
    const auto all = sidebar();
    ASSERT_EQ(all.header_actions.size(), 3u);
    EXPECT_EQ(all.header_actions[0].id, "a1");

    // The footer action was in the same list from the start. Its placement keeps it out of the
    // header count, and its value "3" is passed on as text.
    const auto footer = footer_action_entries("app.home");
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_EQ(footer[0].value, "3");
    EXPECT_EQ(footer[0].kind, 3);
}

TEST_F(Layout, TabStripKeepsTheRememberedOrder) {
    services->apps.emplace("app.a", running("app.a"));
    // The home app heads the sidebar itself, so it has no row among the others.
    EXPECT_EQ(row_keys(sidebar()), std::vector<std::string>{"ovapp:app.a"});
    services->apps.emplace("app.b", running("app.b"));
    BrowserTabChromeEntry tab;
    tab.tab_id = "tab-1";
    services->tabs = {tab};
    EXPECT_EQ(row_keys(sidebar()), (std::vector<std::string>{"ovapp:app.a", "ovapp:app.b", "tab-1"}));
    // Building the record while app.a is gone drops it from the remembered order. When it comes
    // back it is treated as new and goes to the end instead of to its old first place.
    services->apps.erase("app.a");
    EXPECT_EQ(row_keys(sidebar()), (std::vector<std::string>{"ovapp:app.b", "tab-1"}));
    services->apps.emplace("app.a", running("app.a"));
    EXPECT_EQ(row_keys(sidebar()), (std::vector<std::string>{"ovapp:app.b", "tab-1", "ovapp:app.a"}));
    // Unlike the rows, the remembered order includes the home app and keeps it at the front.
    EXPECT_EQ(sidebar_order(), (std::vector<std::string>{"ovapp:app.home", "ovapp:app.b", "tab-1", "ovapp:app.a"}));
    EXPECT_EQ(last_tab_strip().front(), (std::pair<std::string, bool>{"ovapp:app.home", false}));
}

// An app opened after Home stays below it whichever group's record comes
// first: the opened app's own record once put it above Home until Home's came.
TEST_F(Layout, AnAppOpenedAfterHomeStaysBelowItWhicheverRecordComesFirst) {
    // The third field names the app that the surface shows. Home is given a surface of its own
    // here, so its key in the order is "surface:home" and not "ovapp:app.home".
    services->surface_entries["app.home"] = {SurfaceEntryInfo{"home", 0, "app.home"}};
    EXPECT_EQ(sidebar().rows_above_group, 0u);
    services->apps.emplace("app.notes", running("app.notes"));
    services->surface_entries["app.home"].push_back(SurfaceEntryInfo{"notes", 0, "app.notes"});
    services->current_main = "app.notes";
    // The app's record is built before Home's in the first round and after it in the last, so the
    // result must not depend on which group is asked first.
    for (const auto subject : {"app.notes", "app.home", "app.notes"}) {
        const auto model = build_chrome_entry_record(subject);
        ASSERT_TRUE(model.has_value()) << subject;
        EXPECT_EQ(model->main_tab_id, std::string("surface:") + (subject == std::string("app.home") ? "home" : "notes"));
        // Home's group has nothing above it, and the notes group has exactly Home's row above it.
        EXPECT_EQ(model->rows_above_group, subject == std::string("app.home") ? 0u : 1u) << subject;
    }
    EXPECT_EQ(sidebar_order(), (std::vector<std::string>{"surface:home", "surface:notes"}));
}

TEST_F(Layout, AppShownInAHomeSurfaceIsListedOnceAsTheSurface) {
    services->apps.emplace("app.mail", running("app.mail"));
    // The app runs and is also named by a surface entry. Without matching the two it would get a
    // second row, "ovapp:app.mail", beside the surface's.
    services->surface_entries["app.home"] = {SurfaceEntryInfo{"mail", 0, "app.mail"}};
    const auto model = sidebar();
    EXPECT_EQ(row_keys(model), std::vector<std::string>{"surface:mail"});
    // The surface entry brings an id but no title, so the row takes the name of the app it shows.
    EXPECT_EQ(model.rows[0].title, "app.mail name");
}

// A browser main is listed once, by its surface's row; a main the app never
// opened as a surface (one the launch declares) is listed by its tab's row.
TEST_F(Layout, ABrowserMainIsListedByItsSurfaceOrElseByItsTab) {
    BrowserTabChromeEntry opened, declared;
    opened.tab_id = "tab-1";
    declared.tab_id = "tab-2";
    services->tabs = {opened, declared};
    // Both tabs are remembered as browser mains, but just "web" has a surface entry. That entry
    // stands for tab-1, while tab-2 has no other row and must keep its own.
    remember_browser_main_tab("web", "tab-1");
    remember_browser_main_tab("launch", "tab-2");
    services->surface_entries["app.home"] = {SurfaceEntryInfo{"web", 2}};
    EXPECT_EQ(row_keys(sidebar()), (std::vector<std::string>{"surface:web", "tab-2"}));
}

TEST_F(Layout, PinsLeadTheRows) {
    services->bookmarks = {{"b1", "https://a.b/", "A", std::nullopt, 0}};
    // The pin for "gone" matches no bookmark and yields no row. The app pin needs no running app:
    // app.p gets its row anyway, with the app id as title.
    set_pins_copy({ShellPinTarget::bookmark("b1"), ShellPinTarget::bookmark("gone"), ShellPinTarget::ovapp("app.p")});
    services->apps.emplace("app.a", running("app.a"));
    const auto model = sidebar();
    EXPECT_EQ(row_keys(model), (std::vector<std::string>{"bookmark:b1", "pin:ovapp:app.p", "ovapp:app.a"}));
    EXPECT_TRUE(model.rows[0].pinned && model.rows[1].pinned && !model.rows[2].pinned);
    EXPECT_EQ(model.rows[1].title, "app.p");
}

TEST_F(Layout, APinnedAppIsSelectedWhileItsPinnedSurfaceIsAVisibleSlot) {
    set_pins_copy({ShellPinTarget::ovapp("app.p")});
    // A visible slot alone selects nothing, because the pin is not yet tied to that surface. The
    // selection follows once pinned_surfaces maps app.p to the same "side-p".
    services->presentations["app.home"].visible_slots = {"side-p"};
    EXPECT_FALSE(sidebar().rows.at(0).selected);
    services->pinned_surfaces["app.p"] = "side-p";
    EXPECT_TRUE(sidebar().rows.at(0).selected);
}

TEST_F(Layout, SyncForAnAppThatDoesNotRunOnlySynchronisesTheAside) {
    // This app was never registered with the services, and the sync must get through without a
    // single backend call.
    sync_shell_layout("app.gone");
    EXPECT_TRUE(backend_calls().empty());
}

TEST_F(Layout, SyncPublishesTheCurrentPageAndRoutesItsEvents) {
    sync_shell_layout("app.home");
    // The record is stored under the tag from the page view, so a change in how tags are built
    // would make this lookup fail.
    const auto record = published_shell_window_record("app.home:pages/index#p1#1");
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->page_bar);
    EXPECT_EQ(record->page_bar->title, "Home");
    EXPECT_EQ(record->page_bar->background, 0x112233u);
    EXPECT_TRUE(record->page_bar->back);
    EXPECT_TRUE(record->page_bar->refresh);
    // No browser tab is presented, so the window gets the page bar. The browser bar takes its
    // place when a tab is presented.
    EXPECT_FALSE(record->browser_bar);
    ASSERT_TRUE(record->chrome);
    EXPECT_EQ(record->chrome->icon, "/icons/home.png");
    EXPECT_TRUE(record->chrome->group_selected);
    // The installed handler routes the window's events to the app.
    const auto handlers = windows::chrome_event_handlers();
    // The handler is keyed by the same window tag as the record, which is how an event finds its
    // way back to the app.
    ASSERT_TRUE(handlers->contains("app.home:pages/index#p1#1"));
}

TEST_F(Layout, PresentedTabOfAnAppWithoutPageUsesItsInitialPage) {
    auto other = running("app.o");
    // Without a current page path the sync cannot take the page from the app's state, which is the
    // case this test is about.
    other.current_page_path.reset();
    services->apps.emplace("app.o", other);
    TabBarInfo bar;
    bar.items = {{"pages/index"}, {"pages/b"}};
    services->tab_bars["app.o"] = bar;
    services->current_main = "app.o";
    BrowserTabChromeEntry tab;
    tab.tab_id = "tab-3";
    tab.page_path = "/tabs/tab-3";
    tab.instance = 2;
    tab.url = "about:blank";
    services->tabs = {tab};
    set_presented_browser_tab("tab-3");
    sync_shell_layout("app.o");
    // The tag joins the browser app's id, the tab's page path and its instance: "/tabs/tab-3" and
    // 2 give "/tabs/tab-3#2".
    const auto record = published_shell_window_record("app.orvane.browser:/tabs/tab-3#2");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->page_bar);
    ASSERT_TRUE(record->browser_bar);
    EXPECT_EQ(record->browser_bar->address, "");
    // The count includes the presented tab itself, so a single open tab gives 1.
    EXPECT_EQ(record->browser_bar->sibling_tabs, 1u);
    ASSERT_TRUE(record->chrome);
    // The app's tab bar has two items, yet none is listed or selected while a browser tab covers
    // its page.
    EXPECT_TRUE(record->chrome->tab_entries.empty());
    EXPECT_EQ(record->chrome->selected_tab_index, -1);
    EXPECT_FALSE(record->chrome->group_selected);  // a browser tab is presented
    EXPECT_EQ(services->take().back(), "close_switcher 7");
}

TEST_F(Layout, BrowserAddressFallsBackToTheTitle) {
    BrowserTabChromeEntry tab;
    tab.tab_id = "tab-1";
    tab.title = "  Docs  ";
    services->tabs = {tab};
    set_presented_browser_tab("tab-1");
    // No URL is set yet, so the title is shown with its outer spaces removed.
    EXPECT_EQ(browser_bar_record()->address, "Docs");
    services->tabs[0].title.reset();
    // With neither a URL nor a title left, the address falls back to a fixed text.
    EXPECT_EQ(browser_bar_record()->address, "New Tab");
    // A URL takes precedence over the title and is trimmed in the same way.
    services->tabs[0].url = "  https://x.y/a  ";
    EXPECT_EQ(browser_bar_record()->address, "https://x.y/a");
    services->tabs[0].url = "https://x.y/a";
    // The web flag follows the scheme: it is set for https and clear for a file URL, though both
    // are shown in the address bar.
    EXPECT_TRUE(browser_bar_record()->web);
    services->tabs[0].url = "file:///x";
    EXPECT_FALSE(browser_bar_record()->web);
}

TEST_F(Layout, BrowserOnlyWindowHeadsWithTheStartupTab) {
    set_browser_only_mode(true);
    BrowserTabChromeEntry start, other;
    start.tab_id = "tab-1";
    start.title = "Start";
    other.tab_id = "tab-2";
    services->tabs = {start, other};
    set_presented_browser_tab("tab-1");
    // Naming a startup tab makes it the head of the window, so it lends its title to the chrome
    // and is left out of the rows below. Just tab-2 remains as a row.
    set_startup_browser_tab_id("tab-1");
    auto record = build_browser_only_window_record("t");
    ASSERT_TRUE(record.chrome);
    EXPECT_EQ(record.chrome->title, "Start");
    EXPECT_EQ(row_keys(*record.chrome), std::vector<std::string>{"tab-2"});
    EXPECT_EQ(record.browser_bar->close_shown, 0);
    // A new runtime state forgets the startup tab and the installed services, so the services are
    // installed again and the tab is presented again. The tabs themselves live in the fake
    // services and survive.
    runtime_state.reset();
    runtime_state.emplace();
    ASSERT_TRUE(install_shell_services(shell_services_of(services)));
    set_presented_browser_tab("tab-1");
    record = build_browser_only_window_record("t");
    // With no startup tab the head has a generic title, and tab-1 becomes an ordinary row like
    // tab-2.
    EXPECT_EQ(record.chrome->title, "New Tab");
    EXPECT_EQ(row_keys(*record.chrome), (std::vector<std::string>{"tab-1", "tab-2"}));
}

// Adds an app shown in the aside next to the home app. Its current page, pages/b, is the second of
// three tab items.
class AsidePanel : public Layout {
protected:
    void SetUp() override {
        Layout::SetUp();
        // The panel registries are reached through free functions and are not part of the runtime
        // state, so whatever an earlier test left there is cleared first.
        windows::remove_panel_tabs(windows::kAsidePanelSurfaceId);
        windows::remove_panel_header(windows::kAsidePanelSurfaceId);
        windows::set_aside_panel_entries({});
        services->apps.emplace("app.side", running("app.side", "pages/b"));
        SurfacePresentation presentation;
        presentation.aside_app_id = "app.side";
        services->presentations["app.home"] = presentation;
        TabBarInfo bar;
        bar.visibility = 1;
        bar.colour_flags = 2;
        // The three items cover three sources of a title: a text of its own, a path without text,
        // and a path that ends in a slash.
        bar.items = {{"pages/a", std::string("A")}, {"pages/b"}, {"pages/c/", std::nullopt}};
        services->tab_bars["app.side"] = bar;
        services->pages["app.side|pages/b"] = PageView{"app.side:pages/b#x#1", "Bee", 1, 2, true, false, true};
        (void)backend_calls();
    }
};

TEST_F(AsidePanel, HeaderAndTabBarFollowTheAsideApp) {
    sync_aside_panel_chrome();
    const auto header = windows::panel_header(windows::kAsidePanelSurfaceId);
    ASSERT_TRUE(header);
    // The header takes its title and both colours from the page view of pages/b. The 1 in the
    // middle is the back button, the only one of the three that is shown.
    EXPECT_EQ(*header, (windows::PanelHeader{"Bee", {0, 1, 0}, 1, 2}));
    const auto tabs = windows::panel_tabs(windows::kAsidePanelSurfaceId);
    ASSERT_TRUE(tabs);
    // Items without text are titled by the last segment of their path. The trailing slash is
    // ignored, so "pages/c/" gives "c".
    EXPECT_EQ(tabs->tabs, (std::vector<windows::PanelTab>{{0, "A"}, {1, "b"}, {2, "c"}}));
    EXPECT_EQ(tabs->values, (std::array<std::int32_t, 5>{0, 0x666666, 1, 0x1677FF, 1}));
    EXPECT_EQ(backend_calls(), std::vector<std::string>{"repaint_surface_header ov.aside-panel"});
    // Nothing changed: no layout, no refresh.
    sync_aside_panel_chrome();
    EXPECT_TRUE(backend_calls().empty());
}

TEST_F(AsidePanel, NoButtonsNoHeaderAndOneItemNoTabBar) {
    // Back was the page's one visible button. Without it the whole header goes, even though the
    // page still has a title.
    services->pages["app.side|pages/b"].back = false;
    // A bar with a single item offers nothing to switch to, so it is not published.
    services->tab_bars["app.side"].items.resize(1);
    sync_aside_panel_chrome();
    EXPECT_FALSE(windows::panel_header(windows::kAsidePanelSurfaceId));
    EXPECT_FALSE(windows::panel_tabs(windows::kAsidePanelSurfaceId));
    // SetUp had already removed both bars, so the registries do not change here and no repaint is
    // requested.
    EXPECT_TRUE(backend_calls().empty());
}

TEST_F(AsidePanel, AWebPageInTheAsideHasNoneOfTheAppsBars) {
    using windows::chrome::kAsideTabActive;
    using windows::chrome::kAsideTabBrowser;
    // The aside app is still app.side; what counts is that the entry marked active is a browser
    // one. Its bars would otherwise sit over a web page they do not belong to.
    windows::set_aside_panel_entries({{"app-side", "Side", 0}, {"page", "example.com", kAsideTabActive | kAsideTabBrowser}});
    sync_aside_panel_chrome();
    EXPECT_FALSE(windows::panel_header(windows::kAsidePanelSurfaceId));
    EXPECT_FALSE(windows::panel_tabs(windows::kAsidePanelSurfaceId));

    // Back on the app's own surface its bars return.
    windows::set_aside_panel_entries({{"app-side", "Side", kAsideTabActive}, {"page", "example.com", kAsideTabBrowser}});
    sync_aside_panel_chrome();
    EXPECT_TRUE(windows::panel_header(windows::kAsidePanelSurfaceId));
    EXPECT_TRUE(windows::panel_tabs(windows::kAsidePanelSurfaceId));
    // The bars stay away also when the app's own entry is no longer in the list at all.
    windows::set_aside_panel_entries({{"page", "example.com", kAsideTabActive | kAsideTabBrowser}});
    sync_aside_panel_chrome();
    EXPECT_FALSE(windows::panel_header(windows::kAsidePanelSurfaceId));
    EXPECT_FALSE(windows::panel_tabs(windows::kAsidePanelSurfaceId));
}

// The window host's answers: the app its home surface declares and the
// titles of that app's pages.
class AsideHostServices : public FakeServices {
public:
    std::optional<std::string> aside;
    std::map<std::string, std::string, std::less<>> titles;  // "app|path"
    std::optional<std::string> home_surface_app() override { return aside; }
    std::string page_title(std::string_view app, std::string_view path) override {
        const auto it = titles.find(fmt::format("{}|{}", app, path));
        return it == titles.end() ? std::string() : it->second;
    }
};

TEST_F(AsidePanel, TheHostNamesTheAsideAppAndTitlesItsTabs) {
    auto host = std::make_shared<AsideHostServices>();
    // The host replaces the fixture's services, so it gets copies of their data. Changes made to
    // the fixture's maps after this point would not reach it.
    host->apps = services->apps;
    host->pages = services->pages;
    host->tab_bars = services->tab_bars;
    host->presentations["app.home"] = SurfacePresentation{};  // names no aside app itself
    // This refers to the vector itself and not to an element, so it stays valid when the insert
    // below moves the items. The insert shifts pages/b from position 1 to 2 and pages/c/ from 2 to
    // 3.
    auto& items = host->tab_bars["app.side"].items;
    // In UTF-8 the byte C3 must be followed by a continuation byte, and 28 is not one.
    items[2].text = std::string("\xC3\x28");  // not UTF-8: titled like an item without text
    items.insert(items.begin() + 1, TabBarItemInfo{"pages/mobile", std::string("Mobile")});
    // The item just inserted is hidden, so position 1 is missing from the tabs while the later
    // items keep their numbers.
    items[1].shown_on_desktop = false;
    host->titles = {{"app.side|pages/b", "Bee page"}, {"app.side|pages/c/", "  "}};
    ASSERT_TRUE(install_shell_services(shell_services_of(host)));

    sync_aside_panel_chrome();
    EXPECT_FALSE(windows::panel_tabs(windows::kAsidePanelSurfaceId)) << "without the host's answer there is no aside";

    host->aside = "app.side";
    sync_aside_panel_chrome();
    const auto tabs = windows::panel_tabs(windows::kAsidePanelSurfaceId);
    ASSERT_TRUE(tabs);
    // Ids stay positions in the full list; a blank page title gives the path's last segment.
    EXPECT_EQ(tabs->tabs, (std::vector<windows::PanelTab>{{0, "A"}, {2, "Bee page"}, {3, "c"}}));
    EXPECT_EQ(tabs->values[4], 2) << "the current page's position";
    EXPECT_TRUE(windows::panel_header(windows::kAsidePanelSurfaceId));

    // Withdrawing the answer must remove what was already published, not merely stop further
    // updates.
    host->aside = std::nullopt;
    sync_aside_panel_chrome();
    EXPECT_FALSE(windows::panel_tabs(windows::kAsidePanelSurfaceId));
    EXPECT_FALSE(windows::panel_header(windows::kAsidePanelSurfaceId));
}

TEST(AsidePanelTitles, EachEntryGetsItsTitleItsPagesTitleOrItsPathsLastSegment) {
    const std::string bad_utf8 = "\xC3\x28";
    // The entries go through the sources in turn. The first has a usable text, the second has a
    // broken one and is titled by its URL, and the third gets no title from either and falls back
    // to "notes". The fourth is hidden and skipped, so index 3 never appears in the result.
    const std::vector<PanelPageEntry> entries = {
        {"pages/home/index", std::nullopt, "Home"},
        {"pages/mail/inbox", "https://app/pages/mail/inbox?x=1", bad_utf8},
        {"pages/notes/", "https://app/untitled", ""},
        {"pages/hidden/list", std::nullopt, "Hidden"},
        {"///", std::nullopt, std::nullopt},
    };
    const auto titler = [](std::string_view url) {
        return url.starts_with("https://app/pages/mail/inbox") ? std::string("Inbox") : std::string();
    };
    const auto shown = [](const PanelPageEntry& e) { return !e.path.starts_with("pages/hidden"); };
    std::vector<PanelTitle> titles;
    // The caller drives the iteration: each search restarts one past the index it was given back,
    // which may be further on than the index asked for when hidden entries were passed over.
    for (auto next = next_panel_title(entries, 0, shown, titler); next;
         next = next_panel_title(entries, next->index + 1, shown, titler))
        titles.push_back(*next);
    const std::vector<PanelTitle> expected = {{0, "Home"}, {1, "Inbox"}, {2, "notes"}, {4, ""}};
    EXPECT_EQ(titles, expected);
    // Starting at the size of the list is allowed and means the end.
    EXPECT_EQ(next_panel_title(entries, 5, shown, titler), std::nullopt);
    // An empty title function is accepted too, and the entry then goes straight to its path,
    // "inbox" instead of "Inbox".
    EXPECT_EQ(next_panel_title(entries, 1, shown, {}), (std::optional<PanelTitle>(PanelTitle{1, "inbox"})))
        << "without a page title the path gives it";
}

}  // namespace
}  // namespace orvane::shell::runtime::test
