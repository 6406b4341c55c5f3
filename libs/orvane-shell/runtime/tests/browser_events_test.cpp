/*
 * Sends browser chrome events as the home app and compares the service calls, log lines and menu
 * choices that result. The fixture replaces the popup presenter with a MenuPicker and installs a
 * handler that stores choices, so a page menu can be followed from its event to the chosen
 * command. Tests set up tabs, bookmarks and the presented tab themselves, because the same event
 * can give different results depending on what is shown. A table at the end checks which page URLs
 * may be copied, without the fixture.
 */
#include "orvane/shell/runtime/browser_events.h"

#include <gtest/gtest.h>

#include "menu_picker.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using bjson = nlohmann::ordered_json;

constexpr std::string_view kBrowserOwner = "app.home";

class BrowserEvents : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace(kBrowserOwner, running(std::string(kBrowserOwner)));
        services->apps.emplace("app.other", running("app.other"));
        windows::chrome::set_home_control_app_id(std::string(kBrowserOwner));
        services->main_window = windows::WindowHandle{42};
        picker = std::make_shared<MenuPicker>();
        install_popup_menu_presenter(picker);
        // The handler captures this and appends to choices, so it has to be removed before the
        // fixture is destroyed; TearDown does so ahead of the base teardown.
        install_page_menu_handler(std::make_shared<const PageMenuHandler>([this](PageMenuChoice c) {
            choices.push_back(std::move(c));
        }));
    }
    void TearDown() override {
        install_popup_menu_presenter(nullptr);
        install_page_menu_handler(nullptr);
        RuntimeTest::TearDown();
    }

    // Adds the tab without selecting or presenting it, so a test that depends on the shown tab
    // must set that too. The page path is built from the id, which the webtag lookup below relies
    // on.
    BrowserTabChromeEntry add_tab(std::string id, std::optional<std::string> url, bool compact = false) {
        BrowserTabChromeEntry tab;
        tab.tab_id = std::move(id);
        tab.page_path = "/tabs/" + tab.tab_id;
        tab.url = std::move(url);
        tab.compact_group = compact;
        services->tabs.push_back(tab);
        return tab;
    }

    // Returns the calls of this one event, since take() empties the record. The timer is not
    // advanced here, so the lists end at set_active and hold nothing of the later presentation.
    std::vector<std::string> dispatch(std::string_view name, bjson payload = nullptr) {
        dispatch_chrome_event(kBrowserOwner, event(std::string(name), std::move(payload)));
        return services->take();
    }

    std::shared_ptr<MenuPicker> picker;
    std::vector<PageMenuChoice> choices;
};

TEST_F(BrowserEvents, TabClickKeysResolveInOrder) {
    add_tab("tab-1", "https://a.example/");
    add_tab("tab-2", "https://b.example/", true);
    services->bookmarks = {{"b1", "https://c.example/", "C", std::nullopt, 0}};

    // A bookmark key opens its page; a vanished bookmark's key is taken as a tab id (no such tab: nothing shown).
    (void)dispatch("browser.tab.click", {{"tab_id", "bookmark:b1"}});
    EXPECT_EQ(services->scripts.size(), 0u);
    // An app key activates the app by its placement.
    EXPECT_EQ(dispatch("browser.tab.click", {{"tab_id", "pin:ovapp:app.other"}}).front(), "focus_main app.other");
    // A tab id selects the tab.
    EXPECT_EQ(dispatch("browser.tab.click", {{"tab_id", "tab-1"}}),
              (std::vector<std::string>{"restore_tab tab-1", "set_active tab-1"}));
}

TEST_F(BrowserEvents, CompactClicksNeedAPresentedTabOfTheSameGroup) {
    add_tab("tab-1", "https://a.example/");
    add_tab("tab-2", "https://b.example/", true);
    add_tab("tab-3", "https://c.example/", true);
    // One payload is sent three times and only the presented tab changes. The click is ignored
    // while nothing or tab-1 is presented, and works from tab-2, which shares the compact group
    // with tab-3.
    const bjson click = {{"tab_id", "tab-3"}, {"compact_group", true}};
    EXPECT_TRUE(dispatch("browser.tab.click", click).empty());  // nothing presented
    set_presented_browser_tab("tab-1");
    EXPECT_TRUE(dispatch("browser.tab.click", click).empty());  // other group
    set_presented_browser_tab("tab-2");
    EXPECT_EQ(dispatch("browser.tab.click", click), (std::vector<std::string>{"restore_tab tab-3", "set_active tab-3"}));
}

TEST_F(BrowserEvents, BrowserOnlyAppEntryShowsTheStartupThenPresentedThenCurrentTab) {
    add_tab("tab-1", "https://a.example/");
    add_tab("tab-2", "https://b.example/");
    services->current_tab = "tab-2";
    const bjson click = {{"tab_id", "ovapp:app.orvane.browser"}};
    set_browser_only_mode(true);
    // Neither a startup tab nor a presented tab is set yet, so the choice falls to the current
    // tab. Comparing the first call is enough, as it names the tab that was picked.
    EXPECT_EQ(dispatch("browser.tab.click", click).front(), "restore_tab tab-2");
    // No tab has this id, so the startup choice is passed over, and the presented tab-1 then wins
    // over the current tab-2.
    set_startup_browser_tab_id("tab-gone");
    set_presented_browser_tab("tab-1");
    EXPECT_EQ(dispatch("browser.tab.click", click).front(), "restore_tab tab-1");
    set_browser_only_mode(false);
    // Outside browser-only mode the key is an ordinary app entry.
    EXPECT_EQ(dispatch("browser.tab.click", click).front(), "open_pinned app.orvane.browser");
}

TEST_F(BrowserEvents, TabCloseOfABookmarkKeyDoesNothing) {
    add_tab("tab-1", "https://a.example/");
    services->bookmarks = {{"b1", "https://c.example/", "C", std::nullopt, 0}};
    // The prefix marks the key as a stored page rather than an open tab, so the unrelated tab-1
    // has to survive.
    EXPECT_TRUE(dispatch("browser.tab.close", {{"tab_id", "bookmark:b1"}}).empty());
    EXPECT_EQ(services->tabs.size(), 1u);
}

TEST_F(BrowserEvents, NewTabIsNotOpenedFromTheCompactGroup) {
    add_tab("tab-2", "https://b.example/", true);
    // A presented compact tab stops browser.new-tab before an attempt, while main-workspace.add
    // goes ahead. No native authority is installed here, so an attempt shows up as a warning, and
    // the log tells not tried from tried and failed.
    set_presented_browser_tab("tab-2");
    (void)dispatch("browser.new-tab");
    EXPECT_TRUE(log_lines().empty());  // not even tried
    (void)dispatch("main-workspace.add");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"WARN failed to open a new browser tab for app.home: native "
                                                     "browser runtime authority is not initialized"}));
}

TEST_F(BrowserEvents, BookmarkToggleOnlyForWebPages) {
    // The file page is open and presented, so its scheme is what makes the toggle do nothing.
    add_tab("tab-1", "file:///etc/hosts");
    set_presented_browser_tab("tab-1");
    EXPECT_TRUE(dispatch("browser.bookmark.toggle").empty());
}

TEST_F(BrowserEvents, PanelNavigationFindsTheTabByItsWebtag) {
    add_tab("tab-1", "https://a.example/");
    // The tag is built from the same page path that add_tab stored, so it leads back to tab-1.
    const auto tag = windows::format_webtag("app.orvane.browser", "/tabs/tab-1", 0);
    EXPECT_EQ(dispatch("browser-panel.nav.reload", {{"webtag_key", tag}}),
              (std::vector<std::string>{"tab_reload tab-1"}));
    (void)log_lines();
    // The whole tag has to match: one extra character gives a warning and no navigation.
    EXPECT_TRUE(dispatch("browser-panel.nav.back", {{"webtag_key", tag + "x"}}).empty());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"WARN browser aside webtag has no tab: " + tag + "x"}));
}

// The page menu from its chrome event to the handler: entries, order,
// enabled states and icons, and the chosen command with the tab.
TEST_F(BrowserEvents, PageMenuWalkedToItsHandler) {
    add_tab("tab-1", "https://a.example/page");
    // This is the address of the presented page, which is why the first menu entry offers to
    // remove the bookmark instead of adding one.
    services->bookmarked = {"https://a.example/page"};
    set_presented_browser_tab("tab-1");
    (void)dispatch("browser.page-menu", {{"screen_x", 5}, {"screen_y", 6}});
    ASSERT_EQ(picker->count(), 1u);
    EXPECT_EQ(std::optional(picker->last().window), shell_host_window(kBrowserOwner));
    EXPECT_EQ(picker->last().screen_x, 5);
    EXPECT_EQ(picker->lines(),
              (std::vector<std::string>{"Remove Bookmark|on|-|6", "Pin to Sidebar|on|-|8", "Copy Link|on|-|11",
                                        "Open in System Browser|on|-|12", "---", "Manage Bookmarks…|on|-|7",
                                        "History|on|-|16", "Downloads|on|-|44", "Settings|on|-|3", "---",
                                        "Clear Data for This Site…|on|-|17"}));
    ASSERT_TRUE(picker->pick("Copy Link"));
    ASSERT_EQ(choices.size(), 1u);
    // The choice carries the owner, tab, host and full URL, so the handler knows which page the
    // menu was opened for.
    EXPECT_EQ(choices[0], (PageMenuChoice{2, "app.home", "tab-1", "a.example", "https://a.example/page"}));
    // Separators and disabled entries are never chosen.
    picker->pick_index(4);
    // Indexes start at zero and count separators too, so index 4 is the first separator, after the
    // four entries from Remove Bookmark to Open in System Browser.
    EXPECT_EQ(choices.size(), 1u);
}

TEST_F(BrowserEvents, PageMenuOfABlankPageDisablesTheWebEntriesAndHidesBookmarksWhenOff) {
    add_tab("tab-1", "about:blank");
    set_presented_browser_tab("tab-1");
    // Turning bookmarks off removes both bookmark entries from the list, whereas a blank page
    // leaves the web entries in place but disabled.
    services->bookmarks_on = false;
    (void)dispatch("browser.page-menu", {{"screen_x", 0}, {"screen_y", 0}});
    EXPECT_EQ(picker->lines(),
              (std::vector<std::string>{"Pin to Sidebar|off|-|8", "Copy Link|off|-|11",
                                        "Open in System Browser|off|-|12", "---", "History|on|-|16",
                                        "Downloads|on|-|44", "Settings|on|-|3", "---",
                                        "Clear Data for This Site…|off|-|17"}));
    // The result of the pick alone does not decide this check; what must not happen is a choice
    // reaching the handler.
    EXPECT_FALSE(picker->pick("Copy Link") && !choices.empty());
    EXPECT_TRUE(choices.empty());
}

TEST(PageUrlCopyable, Cases) {
    // The inputs keep their spaces and capitals, so trimming and case folding are left to
    // page_url_copyable. The orvane scheme is split: a bare scheme and newtab are refused, while a
    // named page such as settings is allowed.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},        {"  ", false},
        {"https://a.example", true},  {" JavaScript:alert(1)", false},
        {"data:text/plain,x", false}, {"blob:https://a/1", false},
        {"ov:x", false},              {"ABOUT:BLANK", false},
        {"orvane://newtab/", false},  {"orvane:", false},
        {"orvane://settings", true},  {"file:///tmp/x", true},
    };
    for (const auto& [url, copyable] : cases) EXPECT_EQ(page_url_copyable(url), copyable) << url.value_or("-");
}

}  // namespace
}  // namespace orvane::shell::runtime::test
