#include "orvane/browser/tabs.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/service/favicon.h"
#include "orvane/base/text.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "ostrel/testing/eventually.h"

namespace orvane::browser {
namespace {

class BrowserTabs : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        testing::install_tab_webview_world(platform_);
    }
    void TearDown() override {
        testing::destroy_tab_webviews();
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

TEST_F(BrowserTabs, OpeningStartsTheBuiltInBrowserAppOnceItsSourceIsRegistered) {
    auto refused = open_tab("https://example.com/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "builtin ovapp source not registered: app.orvane.browser not found");
    EXPECT_FALSE(ovapp::lookup_ovapp(kBrowserAppId));

    const auto dir = dir_.path() / "browser-source";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ovapp.json") << ovapp::test::shop_manifest(kBrowserAppId);
    ovapp::set_app_source_override_value(kBrowserAppId, ovapp::AppSourceOverride::dev_path(dir));

    auto opened = open_tab("https://example.com/");
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto running = ovapp::lookup_ovapp(kBrowserAppId);
    ASSERT_TRUE(running);
    auto again = browser_ovapp();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), running.get()) << "a running browser app is taken, not started again";
    const auto tabs = list_browser_tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].session_id, running->session_id());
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
              "Invalid parameter: an existing browser tab cannot change data mode or standalone status");
    options.ephemeral = false;
    options.standalone = true;
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)),
              "Invalid parameter: an existing browser tab cannot change data mode or standalone status");

    options.tab_id = "  ";
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)), "Invalid parameter: tab_id is required");
    options.tab_id = "a b";
    EXPECT_EQ(error_of(open_tab("https://example.com/", options)),
              "Invalid parameter: tab_id must contain only ASCII letters, digits, '-' or '_'");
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
        {"app.owner", 0, "Invalid parameter: owner_appid and owner_session_id are required"},
        {"  ", owner->session_id(), "Invalid parameter: owner_appid and owner_session_id are required"},
        {"app.gone", 4, "owner ovapp not found for browser tab operation: app.gone not found"},
        {" app.owner ", owner->session_id() + 1,
         fmt::format("Invalid parameter: owner session mismatch for app.owner: expected {}, got {}", owner->session_id(),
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
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings"));
    // The page side takes every internal document (a task may call it after the test).
    struct Documents {
        std::mutex mutex;
        std::vector<std::string> urls;
    };
    auto documents = std::make_shared<Documents>();
    ASSERT_TRUE(set_tab_document_loader([documents](const TabDocumentLoad& load) -> std::expected<void, ovapp::OvAppError> {
        std::lock_guard lock(documents->mutex);
        documents->urls.push_back(load.url);
        return {};
    }));

    // The second open comes while the tab's startup loads the first address or after it.
    ASSERT_EQ(open_tab("orvane://Settings/general"), "settings");
    auto routed = open_owned_browser_tab("orvane://settings", "app.owner", owner->session_id());
    ASSERT_TRUE(routed) << routed.error().to_string();
    ASSERT_TRUE(*routed);
    EXPECT_EQ(**routed, "settings");
    EXPECT_EQ(list_browser_tabs().size(), 1u);
    EXPECT_TRUE(ostrel::testing::eventually([] {
        const auto url = tab_current_url("settings");
        return testing::tab_startup_finished("settings") && url && *url == "orvane://settings";
    })) << "the tab shows the last address opened";
    {
        std::lock_guard lock(documents->mutex);
        ASSERT_FALSE(documents->urls.empty());
        EXPECT_EQ(documents->urls.back(), "orvane://settings");
    }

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

TEST_F(BrowserTabs, InternalAddressesAreKeptAsOpenedAndAnUnservedRouteIsRefusedAtOnce) {
    start_browser();
    ASSERT_TRUE(register_internal_browser_route("history", "pages/history"));
    ASSERT_TRUE(set_tab_document_loader([](const TabDocumentLoad&) -> std::expected<void, ovapp::OvAppError> { return {}; }));
    auto unserved = open_tab("orvane://nope");
    ASSERT_FALSE(unserved);
    EXPECT_EQ(unserved.error().to_string(), "browser internal route not registered for url: orvane://nope not found");
    EXPECT_TRUE(list_browser_tabs().empty());

    ASSERT_EQ(open_tab("orvane://history"), "history");
    ASSERT_TRUE(ostrel::testing::eventually([] { return testing::tab_startup_finished("history"); }));
    auto pair = *tab_generation("history");
    // The engine reports the root path it adds; the tab keeps the address that was opened.
    for (const auto& [reported, kept] : std::vector<std::pair<std::string, std::string>>{
             {"orvane://history/", "orvane://history"},
             {"orvane://history/x/", "orvane://history/x/"},
             {"orvane://history/?q=a", "orvane://history/?q=a"},
             {"https://example.com/", "https://example.com/"}}) {
        update_tab_page_info("history", pair, reported, std::nullopt);
        EXPECT_EQ(tab_current_url("history"), kept) << reported;
    }
}

TEST_F(BrowserTabs, InternalNavigationIsRefused) {
    for (const std::string_view url : {"orvane://newtab", " ORVANE://settings", "Orvane:x"}) {
        auto checked = resolve_internal_navigation(url);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error().to_string(), "Unsupported operation: orvane:// navigation requires sealed native browser authority");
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
    // A valid id that names no tab is closed already; an invalid one is refused.
    EXPECT_TRUE(close_tab("tab-unknown", "user"));
    auto invalid = close_tab("tab.x", "user");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "Invalid parameter: tab_id must be a valid runtime browser tab id");
    EXPECT_EQ(next_ref_start("tab-unknown"), 8u);
    ASSERT_TRUE(close_tab(" " + *tab, "user"));
    EXPECT_TRUE(list_browser_tabs().empty());
    EXPECT_FALSE(selected_browser_tab());
    EXPECT_EQ(next_ref_start(*tab), 1u);
    EXPECT_TRUE(select_console_entries(*tab, std::nullopt, {}).empty());
    EXPECT_TRUE(close_tab(*tab, "user"));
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

TEST_F(BrowserTabs, TabsShowingAUrlAreTheStandaloneOrReusableOnesByPageKey) {
    start_browser();
    TabOptions standalone, reusable, callback;
    standalone.standalone = true;
    reusable.reuse_for_open_url = true;
    callback.standalone = true;
    callback.url_callback = true;
    auto plain = open_tab("https://example.com/p", {});
    auto first = open_tab("https://EXAMPLE.com:443/p?q=1#top", reusable);
    auto other = open_tab("https://example.com/other", standalone);
    auto second = open_tab("https://example.com/p", standalone);
    auto hook = open_tab("https://example.com/p", callback);
    ASSERT_TRUE(plain && first && other && second && hook);
    EXPECT_EQ(find_tabs_by_url("https://example.com/p?q=2"), (std::vector<std::string>{*first, *second}))
        << "query, fragment, letter case and the default port do not count; the plain and callback tabs are left out";
    EXPECT_TRUE(find_tabs_by_url("https://example.com:8443/p").empty());
    for (const auto& tab : {*plain, *first, *other, *second, *hook}) ASSERT_TRUE(close_tab(tab, "user"));
}

TEST_F(BrowserTabs, ReopeningTakesTheNewestOrTheNamedEntry) {
    start_browser();
    EXPECT_EQ(error_of(reopen_closed_tab()), "no recently closed tab not found");
    std::vector<std::string> tabs;
    for (const char* url : {"https://example.com/1", "https://example.com/2", "https://example.com/3"}) {
        tabs.push_back(*open_tab(url));
        ASSERT_TRUE(close_tab(tabs.back(), "user"));
    }
    EXPECT_EQ(error_of(reopen_closed_tab("no-such-entry")), "no recently closed tab not found");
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
    EXPECT_EQ(error_of(reopen_closed_tab(oldest)), "no recently closed tab not found") << "taken once";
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
              "owner ovapp not found for browser tab operation: app.owner not found");
    EXPECT_EQ(list_recently_closed_tabs(), (std::vector<ClosedBrowserTab>{remembered[1], remembered[0]}));
}

}  // namespace
}  // namespace orvane::browser

namespace orvane::browser {
namespace {

TEST_F(BrowserTabs, PageReportsApplyOnlyToTheCurrentGenerationAndCallTheHooks) {
    int changes = 0;
    std::vector<std::string> history;
    ASSERT_TRUE(set_tab_change_hook([&] { ++changes; }));
    ASSERT_FALSE(set_tab_change_hook([] {})) << "each slot is filled once";
    ASSERT_TRUE(set_history_hook([&](std::string_view url, std::string_view title) {
        history.push_back(std::string(url) + "|" + std::string(title));
    }));
    start_browser();
    // The web view's first load reports in the background; let it land first.
    const auto started = [](const std::string& id) {
        return ostrel::testing::eventually([&] { return testing::tab_startup_finished(id); }, ostrel::testing::kWaitLimit);
    };
    auto tab = open_tab("https://example.com/", {});
    ASSERT_TRUE(tab);
    ASSERT_TRUE(started(*tab));
    auto pair = *tab_generation(*tab);
    EXPECT_TRUE(tab_generation_matches(" " + *tab, pair.session_id, pair.generation));
    EXPECT_FALSE(tab_generation_matches("tab.x", pair.session_id, pair.generation));
    changes = 0;

    update_tab_page_info(*tab, pair, " https://example.com/a ", "  ");
    EXPECT_EQ(changes, 1) << "a blank title is ignored";
    EXPECT_EQ(tab_info_by_id(*tab)->current_url, "https://example.com/a");
    update_tab_page_info(*tab, pair, std::nullopt, "Title");
    update_tab_page_info(*tab, pair, std::nullopt, " Title ");
    EXPECT_EQ(changes, 2) << "an equal title changes nothing";
    EXPECT_EQ(history, (std::vector<std::string>{"https://example.com/a|Title"}));
    update_tab_page_info(*tab, TabGeneration{pair.session_id, pair.generation + 1}, "https://stale/", "Stale");
    EXPECT_EQ(tab_info_by_id(*tab)->title, "Title");

    // A discarded tab's old web view reports nothing any more.
    auto other = open_tab("https://example.com/other");  // now the selected tab
    ASSERT_TRUE(other);
    ASSERT_TRUE(started(*other));
    EXPECT_EQ(discard_browser_tab(*other).error().to_string(),
              "Unsupported operation: cannot discard the active browser tab");
    ASSERT_TRUE(discard_browser_tab(*tab));
    TabPageEvent title_event;
    title_event.kind = TabPageEvent::Kind::Title;
    title_event.text = "From the old view";
    apply_tab_page_event({*tab, pair}, title_event);
    EXPECT_EQ(tab_info_by_id(*tab)->title, "Title");
    auto revived = reactivate_browser_tab(*tab);
    ASSERT_TRUE(revived);
    ASSERT_TRUE(started(*tab));
    EXPECT_NE(revived->generation, pair.generation);
    EXPECT_FALSE(tab_generation_matches(*tab, pair.session_id, pair.generation));
    pair = *revived;

    // Favicons: new bytes notify, equal bytes do not, nothing clears.
    changes = 0;
    TabPageEvent icon;
    icon.kind = TabPageEvent::Kind::Favicon;
    icon.favicon = std::vector<std::uint8_t>{1, 2, 3};
    apply_tab_page_event({*tab, pair}, icon);
    apply_tab_page_event({*tab, pair}, icon);
    ASSERT_TRUE(tab_shared_handle(*tab));
    EXPECT_EQ(*tab_shared_handle(*tab), (std::vector<std::uint8_t>{1, 2, 3}));
    icon.favicon.reset();
    apply_tab_page_event({*tab, pair}, icon);
    EXPECT_FALSE(tab_shared_handle(*tab));
    // Back/forward flags apply whatever the generation.
    TabPageEvent flags;
    flags.kind = TabPageEvent::Kind::History;
    flags.can_go_back = true;
    apply_tab_page_event({*tab, {0, 0}}, flags);
    EXPECT_TRUE(tab_info_by_id(*tab)->can_go_back);
    EXPECT_EQ(changes, 3);
}

TEST_F(BrowserTabs, ATabShowsItsOriginsCachedIconAndFetchesAMissingOne) {
    start_browser();
    auto tab = open_tab("http://127.0.0.1:9/a", {});
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return testing::tab_startup_finished(*tab); }, ostrel::testing::kWaitLimit));
    const auto pair = *tab_generation(*tab);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1};
    const std::vector<std::uint8_t> ico = {0, 0, 1, 0, 7};
    const auto shows = [&](const std::optional<std::vector<std::uint8_t>>& bytes) {
        return ostrel::testing::eventually([&] {
            const auto handle = tab_shared_handle(*tab);
            return bytes ? handle && *handle == *bytes : !handle;
        });
    };

    // A cached icon of the origin shows at once; nothing is fetched for it.
    std::vector<std::function<void()>> fetches;
    std::mutex fetches_mutex;
    testing::set_tab_favicon_spawn([&](std::function<void()> job) {
        std::lock_guard lock(fetches_mutex);
        fetches.push_back(std::move(job));
    });
    ASSERT_TRUE(service::cache_favicon(platform_->data_dir, "http://127.0.0.1:9/", png));
    update_tab_page_info(*tab, pair, "http://127.0.0.1:9/a", std::nullopt);
    load_tab_favicon(*tab, pair, "http://127.0.0.1:9/a");
    EXPECT_TRUE(shows(png));

    // Another origin without an icon: the old one goes, a fetch starts, and
    // what it cached shows when it ends (the port refuses, the cache has it).
    update_tab_page_info(*tab, pair, "http://127.0.0.1:10/b", std::nullopt);
    load_tab_favicon(*tab, pair, "http://127.0.0.1:10/b");
    EXPECT_TRUE(shows(std::nullopt));
    std::function<void()> fetch;
    {
        std::lock_guard lock(fetches_mutex);
        ASSERT_EQ(fetches.size(), 1u);
        fetch = fetches.front();
    }
    ASSERT_TRUE(service::cache_favicon(platform_->data_dir, "http://127.0.0.1:10/", ico));
    fetch();
    EXPECT_TRUE(shows(ico));

    // An icon that lands after the tab went elsewhere, or for another pair, is not shown.
    update_tab_page_info(*tab, pair, "http://127.0.0.1:9/c", std::nullopt);
    EXPECT_FALSE(show_tab_favicon(*tab, pair, "http://127.0.0.1:10", ico));
    EXPECT_FALSE(show_tab_favicon(*tab, TabGeneration{pair.session_id, pair.generation + 1}, "http://127.0.0.1:9", ico));
    load_tab_favicon(*tab, pair, "http://127.0.0.1:9/c");
    EXPECT_TRUE(shows(png));
    // An address without an origin changes nothing.
    load_tab_favicon(*tab, pair, "orvane://history");
    EXPECT_TRUE(shows(png));
}

TEST_F(BrowserTabs, SelectionKnowsTheCurrentStandaloneTabAndTheMainBrowsersTab) {
    std::vector<std::string> selected;
    ASSERT_TRUE(set_tab_selection_hook([&](std::string_view id) { selected.emplace_back(id); }));
    start_browser();
    TabOptions standalone;
    standalone.standalone = true;
    auto docked = open_tab("https://example.com/1", standalone);
    auto second = open_tab("https://example.com/2");
    auto third = open_tab("https://example.com/3");
    ASSERT_TRUE(docked && second && third);
    EXPECT_EQ(current_tab_summary()->tab_id, *third);

    ASSERT_TRUE(activate_tab(*docked));
    EXPECT_TRUE(selected.empty()) << "a standalone tab is shown without the hook";
    EXPECT_EQ(current_tab_summary()->tab_id, *docked);
    EXPECT_EQ(main_browser_current_tab()->tab_id, *third);
    ASSERT_TRUE(activate_tab("  " + base::ascii_lower(*second) + " "));
    EXPECT_EQ(selected, (std::vector<std::string>{*second}));
    EXPECT_EQ(current_tab_summary()->tab_id, *second);
    EXPECT_EQ(activate_tab("tab.1").error().to_string(), "browser tab not found: tab.1");
    // An id from outside comes back bounded, with its length.
    const auto long_id = activate_tab(std::string(100000, 'x')).error().to_string();
    EXPECT_LT(long_id.size(), 400u);
    EXPECT_TRUE(long_id.ends_with("(100000 bytes)")) << long_id;

    ASSERT_TRUE(close_tab(*second, "user"));
    EXPECT_EQ(main_browser_current_tab()->tab_id, *third) << "the selection moves to the oldest main tab";
    ASSERT_TRUE(close_tab(*third, "user"));
    EXPECT_EQ(current_tab_summary()->tab_id, *docked);
}

}  // namespace
}  // namespace orvane::browser

namespace orvane::browser {
namespace {

TEST_F(BrowserTabs, NewWindowsOfAStandaloneTabBecomeOwnerSurfacesAndOfAReusableTabTheSidePanel) {
    start_browser();
    TabOptions docked;
    docked.standalone = true;
    docked.owner = TabOwner{"app.owner", 4};
    TabOptions orphan;
    orphan.standalone = true;
    TabOptions reusable;
    reusable.reuse_for_open_url = true;
    auto docked_tab = open_tab("https://example.com/d", docked);
    auto orphan_tab = open_tab("https://example.com/o", orphan);
    auto reusable_tab = open_tab("https://example.com/r", reusable);
    ASSERT_TRUE(docked_tab && orphan_tab && reusable_tab);

    std::vector<std::string> surfaces;
    std::vector<std::pair<std::string, OpenUrlTarget>> opened;
    NavigationPolicyContext context;
    context.app_id = "app.orvane.browser";
    context.url_callback = std::make_shared<UrlCallbackRecord>();
    context.session = std::make_shared<NavigationPolicySession>();
    context.env.open_url = [&](std::string_view, std::string_view url, std::uint64_t, OpenUrlTarget target) {
        opened.emplace_back(url, target);
    };
    context.env.open_owner_surface = [&](std::string owner, std::string id, std::string url) {
        surfaces.push_back(fmt::format("{} {} {}", owner, id, url));
    };
    context.env.development_mode = [] { return false; };

    context.tab_id = *docked_tab;
    EXPECT_TRUE(handle_new_window(context, "http://a.example/1"));
    EXPECT_TRUE(handle_new_window(context, "https://a.example/2"));
    context.tab_id = *orphan_tab;
    EXPECT_TRUE(handle_new_window(context, "https://a.example/3"));
    ASSERT_EQ(surfaces.size(), 2u) << "a tab without owner opens nothing";
    // The surface ids count over the whole process.
    const auto first = surfaces[0].substr(surfaces[0].find("surface-aside-newwin-") + 21);
    const auto n = std::stoull(first.substr(0, first.find(' ')));
    EXPECT_EQ(surfaces[0], fmt::format("app.owner surface-aside-newwin-{} https://a.example/1", n));
    EXPECT_EQ(surfaces[1], fmt::format("app.owner surface-aside-newwin-{} https://a.example/2", n + 1));

    context.tab_id = *reusable_tab;
    EXPECT_TRUE(handle_new_window(context, "https://a.example/4"));
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, OpenUrlTarget>>{{"https://a.example/4", OpenUrlTarget::Aside}}));

    // A file page may open a file page; a web page may not. The tab's startup
    // records its first address when it is done, over a report made before.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return testing::tab_startup_finished(*reusable_tab); }));
    update_tab_page_info(*reusable_tab, std::nullopt, "file:///tmp/index.html", std::nullopt);
    EXPECT_TRUE(handle_new_window(context, "file:///tmp/other.html"));
    EXPECT_EQ(opened.back(), (std::pair<std::string, OpenUrlTarget>{"file:///tmp/other.html", OpenUrlTarget::Aside}));
}

}  // namespace
}  // namespace orvane::browser
