/*
 * Checks the string rules behind chrome addresses: which URLs are internal pages, how entry and
 * surface keys give up their prefixes, how page paths are normalised and what a browser tab is
 * called.
 */
#include <orvane/ovapp/core/manifest_loading.h>
#include <orvane/windows/chrome/keys.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::windows::chrome {
namespace {

using Opt = std::optional<std::string>;

TEST(ChromeKeys, InternalPages) {
    // Scheme and page ignore case and outer blanks, and the page name ends at the first slash,
    // question mark or hash. Only known names count, so "settings2" gives nothing.
    const std::pair<std::string, Opt> cases[] = {
        {"  ORVANE://Settings  ", "settings"}, {"orvane://settings2", std::nullopt},
        {"orvane:///settings", std::nullopt},  {"orvane://downloads?id=3", "downloads"},
        {"orvane://history/x?y#z", "history"}, {"orvane://bookmarks#top", "bookmarks"},
        {"orvane://", std::nullopt},           {"https://settings", std::nullopt},
    };
    for (const auto& [url, page] : cases) EXPECT_EQ(internal_page_of_url(url), page) << url;
}

TEST(ChromeKeys, EntryAndSurfaceKeys) {
    EXPECT_EQ(strip_ovapp_key_prefix("pin:ovapp:x"), "x");
    // One prefix is removed, not two, so the inner "ovapp:" survives.
    EXPECT_EQ(strip_ovapp_key_prefix("pin:ovapp:ovapp:x"), "ovapp:x");
    EXPECT_EQ(strip_ovapp_key_prefix("ovapp: app.a "), "app.a");
    EXPECT_EQ(strip_ovapp_key_prefix("ovapp:   "), std::nullopt);
    EXPECT_EQ(strip_ovapp_key_prefix("surface:x"), std::nullopt);
    EXPECT_EQ(surface_key_id("surface:  main "), "main");
    EXPECT_EQ(surface_key_id("surface: "), std::nullopt);
    EXPECT_EQ(surface_key_id_or_key("tab:7"), "tab:7");
    // Without the prefix the key comes back untouched, blanks included.
    EXPECT_EQ(surface_key_id_or_key(" tab:7 "), " tab:7 ");
    EXPECT_EQ(surface_key_id_or_key("surface:a"), "a");
}

TEST(ChromeKeys, PagePaths) {
    // At most one leading slash and one extension go, in lower case only: "a.ts.js" keeps ".ts".
    const std::pair<std::string, std::string> cases[] = {
        {"/pages/home/index.tsx", "pages/home/index"}, {"index.tsx", "index"}, {"index.TSX", "index.TSX"},
        {"//a.js", "/a"}, {"a.html", "a"}, {"a.ts.js", "a.ts"}, {"p.jsx", "p"}, {"", ""},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_page_path(path), normal) << path;
}

TEST(ChromeKeys, TabTitlesInEnglishAndChinese) {
    ovapp::set_display_language("en-US");
    EXPECT_EQ(browser_tab_title("  News  ", "https://x.test"), "News");
    // A blank title falls back to host and port, without the user name and password.
    EXPECT_EQ(browser_tab_title("", " https://user:pw@host.test:8080/a?b "), "host.test:8080");
    EXPECT_EQ(browser_tab_title("   ", "about:blank"), "New Tab");
    EXPECT_EQ(browser_tab_title("", "file:///C:/x.html"), "New Tab");
    EXPECT_EQ(browser_tab_title("", std::nullopt), "New Tab");
    ovapp::set_display_language("zh-CN");
    EXPECT_EQ(browser_tab_title("", "about:blank"), "新建标签页");
    EXPECT_EQ(browser_tab_title("", "https://a.test/"), "a.test");
    // The language is process-wide, so it is put back for later tests.
    ovapp::set_display_language("en-US");
}

}  // namespace
}  // namespace orvane::windows::chrome
