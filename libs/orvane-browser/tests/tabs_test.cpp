#include "orvane/browser/tabs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/testing/reset_hooks.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser {
namespace {

class BrowserTabs : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        testing::reset_browser_tabs();
        testing::reset_browser_control_registration();
    }
    void TearDown() override {
        testing::reset_browser_tabs();
        testing::reset_browser_control_registration();
        testing::reset_browser_native_control_authority();
        RunningAppFixture::TearDown();
    }
    std::shared_ptr<ovapp::OvApp> start_browser() { return start_app(kBrowserAppId); }

    static std::string error_of(const std::expected<std::string, BrowserError>& opened) {
        return opened ? "" : opened.error().to_string();
    }
};

TEST_F(BrowserTabs, TabIdsAreCanonicalOrInvalid) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {" Tab-7_x ", "tab-7_x"}, {"", std::nullopt}, {"   ", std::nullopt},
        {"tab 7", std::nullopt},  {"tab/7", std::nullopt}, {"tåb", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_tab_id(text), id) << text;
}

TEST_F(BrowserTabs, OpeningNeedsTheRunningBrowserApp) {
    auto opened = open_tab("https://example.com/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "app.orvane.browser not found");
    EXPECT_EQ(browser_ovapp().error().to_string(), "app.orvane.browser not found");
}

TEST_F(BrowserTabs, OpenedTabsAreListedInOrderWithTheirPageAndBrowserSession) {
    auto browser_app = start_browser();
    auto first = open_tab("https://example.com/a");
    TabOptions standalone;
    standalone.standalone = true;
    auto second = open_tab("https://example.com/b", standalone);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->starts_with("tab-"));

    const auto tabs = list_browser_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].tab_id, *first);
    EXPECT_EQ(tabs[0].path, "/tabs/" + *first);
    EXPECT_EQ(tabs[0].session_id, browser_app->session_id());
    EXPECT_EQ(tabs[1].tab_id, *second);
    EXPECT_FALSE(is_standalone_tab(*first));
    EXPECT_TRUE(is_standalone_tab(" " + *second));
    EXPECT_FALSE(is_standalone_tab("tab-unknown"));
    EXPECT_EQ(selected_browser_tab(), *first) << "a standalone tab is not selected";
}

TEST_F(BrowserTabs, RequestedIdsReopenTheTabButNeverChangeItsKind) {
    start_browser();
    TabOptions options;
    options.tab_id = " Help ";
    ASSERT_EQ(open_tab("https://example.com/help", options), "help");
    ASSERT_EQ(open_tab("https://example.com/help2", options), "help");
    EXPECT_EQ(list_browser_tabs().size(), 1u);

    options.ephemeral = true;
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)),
              "an existing browser tab cannot change data mode or standalone status");
    options.ephemeral = false;
    options.standalone = true;
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)),
              "an existing browser tab cannot change data mode or standalone status");

    options.tab_id = "  ";
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)), "tab_id is required");
    options.tab_id = "a b";
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)),
              "tab_id must contain only ASCII letters, digits, '-' or '_'");
}

TEST_F(BrowserTabs, OwnedTabsNeedTheOwnersRunningSession) {
    start_browser();
    auto owner = start_app("app.owner");
    struct Case {
        std::string app_id;
        std::uint64_t session;
        std::string error;
    };
    const Case cases[] = {
        {"app.owner", 0, "owner_appid and owner_session_id are required"},
        {"  ", owner->session_id(), "owner_appid and owner_session_id are required"},
        {"app.gone", 4, "owner ovapp not found for browser tab operation: app.gone"},
        {" app.owner ", owner->session_id() + 1,
         fmt::format("owner session mismatch for app.owner: expected {}, got {}", owner->session_id(),
                     owner->session_id() + 1)},
    };
    for (const auto& c : cases) {
        auto opened = open_owned_browser_tab("https://example.com/", c.app_id, c.session);
        ASSERT_FALSE(opened) << c.app_id;
        EXPECT_EQ(opened.error().to_string(), c.error);
    }
    auto opened = open_owned_browser_tab("https://example.com/", "app.owner", owner->session_id());
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(list_browser_tabs().size(), 1u);
}

TEST_F(BrowserTabs, InternalRoutesAreOneTabForEverybody) {
    start_browser();
    auto owner = start_app("app.owner");
    auto platform = std::make_shared<const ovapp::PlatformHandle>();
    ASSERT_TRUE(install_browser_native_control_authority(
        std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform})));
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings"));

    ASSERT_EQ(open_tab("orvane://Settings/general"), "settings");
    auto routed = open_owned_browser_tab("orvane://settings", "app.owner", owner->session_id());
    ASSERT_TRUE(routed && *routed);
    EXPECT_EQ(**routed, "settings");
    EXPECT_EQ(list_browser_tabs().size(), 1u);

    // A requested id of an owner is scoped to that owner.
    TabOptions scoped;
    scoped.tab_id = "help";
    scoped.owner = TabOwner{"app.owner", owner->session_id()};
    auto owned = open_tab("https://example.com/", scoped);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(owned->starts_with("help-"));
    EXPECT_EQ(owned->size(), std::string("help-").size() + 8);
    EXPECT_EQ(open_tab("https://example.com/", scoped), *owned);
}

TEST_F(BrowserTabs, InternalNavigationIsRefused) {
    for (const std::string_view url : {"orvane://newtab", " ORVANE://settings", "Orvane:x"}) {
        auto checked = resolve_internal_navigation(url);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error().to_string(), "orvane:// navigation requires sealed native browser authority");
    }
    for (const std::string_view url : {"https://example.com/", "about:blank", "example.com/orvane://x"})
        EXPECT_EQ(resolve_internal_navigation(url), std::string(url));
}

TEST_F(BrowserTabs, ClosingRemovesTheTabAndItsSelection) {
    start_browser();
    auto tab = open_tab("https://example.com/");
    ASSERT_TRUE(tab);
    // Page automation's records of a tab go with the tab, and only then.
    record_page_document(*tab, "g", 4);
    record_page_document("tab-unknown", "g", 7);
    const PageConsoleEntry entry{1, "log", "x", 1};
    append_console_entries(*tab, std::span(&entry, 1), std::nullopt, 0);
    auto missing = close_tab("tab-unknown", "user");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "browser tab not found: tab-unknown");
    EXPECT_EQ(next_ref_start("tab-unknown"), 8u);
    ASSERT_TRUE(close_tab(" " + *tab, "user"));
    EXPECT_TRUE(list_browser_tabs().empty());
    EXPECT_FALSE(selected_browser_tab());
    EXPECT_EQ(next_ref_start(*tab), 1u);
    EXPECT_TRUE(select_console_entries(*tab, std::nullopt, {}).empty());
    EXPECT_FALSE(close_tab(*tab, "user"));
    testing::reset_page_registries();
}

std::vector<std::string> bt_closed_urls() {
    std::vector<std::string> out;
    for (const auto& closed : list_recently_closed_tabs()) out.push_back(closed.url);
    return out;
}

TEST_F(BrowserTabs, OnlyOrdinaryWebTabsAreRememberedWhenClosed) {
    start_browser();
    TabOptions ephemeral, standalone, reusable;
    ephemeral.ephemeral = true;
    standalone.standalone = true;
    reusable.reuse_for_open_url = true;
    const std::pair<std::string_view, TabOptions> opened[] = {
        {"https://example.com/a", {}}, {"about:blank", {}},      {"orvane://newtab", {}},
        {"file:///tmp/x.html", {}},    {"", {}},                 {"HTTP://example.com/b", {}},
        {"https://example.com/e", ephemeral}, {"https://example.com/s", standalone},
        {"https://example.com/r", reusable},
    };
    for (const auto& [url, options] : opened) {
        auto tab = open_tab(url, options);
        ASSERT_TRUE(tab) << url;
        ASSERT_TRUE(close_tab(*tab, "user"));
    }
    EXPECT_EQ(bt_closed_urls(), (std::vector<std::string>{"HTTP://example.com/b", "https://example.com/a"}))
        << "newest first";
    const auto list = list_recently_closed_tabs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id.size(), 36u);
    EXPECT_NE(list[0].id, list[1].id);
    EXPECT_EQ(list[0].title, "");
    EXPECT_FALSE(list[0].owner_appid);

    for (int i = 0; i < 26; ++i) ASSERT_TRUE(close_tab(*open_tab(fmt::format("https://example.com/{}", i)), "user"));
    const auto urls = bt_closed_urls();
    ASSERT_EQ(urls.size(), kMaxRecentlyClosedTabs);
    EXPECT_EQ(urls.front(), "https://example.com/25");
    EXPECT_EQ(urls.back(), "https://example.com/1") << "the oldest ones went";
}

TEST_F(BrowserTabs, ReopeningTakesTheNewestOrTheNamedEntry) {
    start_browser();
    EXPECT_EQ(error_of(reopen_closed_tab()), "no recently closed tab");
    std::vector<std::string> tabs;
    for (const char* url : {"https://example.com/1", "https://example.com/2", "https://example.com/3"}) {
        tabs.push_back(*open_tab(url));
        ASSERT_TRUE(close_tab(tabs.back(), "user"));
    }
    EXPECT_EQ(error_of(reopen_closed_tab("no-such-entry")), "no recently closed tab");
    EXPECT_EQ(bt_closed_urls().size(), 3u);

    const auto newest = reopen_closed_tab();
    ASSERT_TRUE(newest) << error_of(newest);
    EXPECT_FALSE(std::ranges::count(tabs, *newest)) << "a new tab, never the old id";
    EXPECT_EQ(selected_browser_tab(), *newest);
    ASSERT_EQ(list_browser_tabs().size(), 1u);
    EXPECT_EQ(bt_closed_urls(), (std::vector<std::string>{"https://example.com/2", "https://example.com/1"}));

    const auto oldest = list_recently_closed_tabs().back().id;
    ASSERT_TRUE(reopen_closed_tab(oldest));
    EXPECT_EQ(bt_closed_urls(), (std::vector<std::string>{"https://example.com/2"}));
    EXPECT_EQ(error_of(reopen_closed_tab(oldest)), "no recently closed tab") << "taken once";
}

TEST_F(BrowserTabs, AFailedReopenPutsTheEntryBackAsTheNewest) {
    start_browser();
    auto owner = start_app("app.owner");
    const auto owned = open_owned_browser_tab("https://example.com/owned", "app.owner", owner->session_id());
    ASSERT_TRUE(owned && *owned);
    ASSERT_TRUE(close_tab(**owned, "user"));
    ASSERT_TRUE(close_tab(*open_tab("https://example.com/plain"), "user"));
    const auto remembered = list_recently_closed_tabs();
    ASSERT_EQ(remembered.size(), 2u);
    EXPECT_EQ(remembered[1].owner_appid, "app.owner");
    EXPECT_EQ(remembered[1].owner_session_id, owner->session_id());

    // Neither the owner nor the browser runs any more.
    owner.reset();
    ovapp::publish_instance_map(nullptr);
    EXPECT_EQ(error_of(reopen_closed_tab(remembered[1].id)),
              "owner ovapp not found for browser tab operation: app.owner");
    EXPECT_EQ(list_recently_closed_tabs(), (std::vector<ClosedBrowserTab>{remembered[1], remembered[0]}));
}

}  // namespace
}  // namespace orvane::browser
