/*
 * Tests the toggle that pins or unpins a web page, and the lookup of bookmarks by key. Whether a
 * toggle pins or unpins depends on the page's bookmark being among the held pins, so a test sets
 * up bookmarks and pins before it toggles. Pinning bookmarks the page first, then pins the id it
 * got back, then caches the favicon. The tests compare the ordered calls that services recorded,
 * and a web page's toggle ends with a relayout even when pinning failed.
 */
#include "orvane/shell/runtime/pins.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class Pins : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
        services->pages["app.home|pages/index"] = PageView{"app.home:pages/index#p1#1"};
        tab.tab_id = "tab-1";
        tab.page_path = "/tabs/tab-1";
        tab.title = "Example";
        tab.url = "https://example.com/page";
        // These are the favicon's bytes: their count is the 3 at the end of the cache_favicon
        // line. With a null pointer neither that line nor bookmarks_changed follows.
        tab.tab_handle = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    }
    BrowserTabChromeEntry tab;
};

TEST_F(Pins, UnpinSendsTheOneDesignedCommandAndKeepsTheBookmark) {
    services->bookmarks = {{"b7", "https://example.com/page", "Example", std::nullopt, 0}};
    // Both halves are needed to unpin: the page's address leads to bookmark b7, and b7 is among
    // the pins. The other pin has to be left alone.
    set_pins_copy({ShellPinTarget::ovapp("app.x"), ShellPinTarget::bookmark("b7")});
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(), (std::vector<std::string>{R"(bookmarks {"op":"setPinned","id":"b7","pinned":false})",
                                                          "relayout app.home"}));
}

TEST_F(Pins, PinBookmarksThePageThenPinsItAndCachesItsFavicon) {
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"bookmark_page https://example.com/page Example", "set_pinned b-new true",
                                        "cache_favicon https://example.com/page 3", "bookmarks_changed",
                                        "relayout app.home"}));
}

TEST_F(Pins, ABookmarkThatIsNotPinnedIsPinnedNotUnpinned) {
    // The bookmark exists but no pin refers to it, so the page is bookmarked again and pinned
    // under the id that call returns, b-new and not b7. The empty title shows as "-".
    services->bookmarks = {{"b7", "https://example.com/page", "Example", std::nullopt, 0}};
    tab.title = "";
    tab.tab_handle = nullptr;
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(), (std::vector<std::string>{"bookmark_page https://example.com/page -",
                                                          "set_pinned b-new true", "relayout app.home"}));
}

TEST_F(Pins, PinningWhenEightPinsAreHeldShowsTheSidebarPinsNotice) {
    std::vector<ShellPinTarget> eight;
    // The loop fills the sidebar exactly to its limit, with app.0 to app.7. The bookmark is made
    // before the pin is refused, so it is in the trace all the same.
    for (int i = 0; i < 8; ++i) eight.push_back(ShellPinTarget::ovapp("app." + std::to_string(i)));
    init_shell_state(eight);
    services->pin_result = std::unexpected(ShellError::failed("shell Pin limit reached (8)"));
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(), (std::vector<std::string>{
                                    "bookmark_page https://example.com/page Example", "set_pinned b-new true",
                                    "notice 7 Sidebar Pins | The sidebar is full. Unpin an item before adding another.",
                                    "relayout app.home"}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN [BrowserBookmarks] pin failed: shell Pin limit reached (8)"});
}

TEST_F(Pins, AFailureBelowTheLimitShowsNoNotice) {
    // One pin is held, so the failure has nothing to do with a full sidebar. As the bookmark gives
    // no id, set_pinned is not reached.
    init_shell_state({ShellPinTarget::ovapp("app.1")});
    services->bookmark_result = std::unexpected(ShellError::failed("save https://u:p@example.com failed"));
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"bookmark_page https://example.com/page Example", "relayout app.home"}));
    // The user and password part of an address is masked before the message is logged: "u:p@"
    // becomes "***@".
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{
                  "WARN [BrowserBookmarks] bookmark before Pin failed: save https://***@example.com failed"});
}

TEST_F(Pins, WithoutThePlatformTheFullCheckStillRuns) {
    std::vector<ShellPinTarget> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(ShellPinTarget::bookmark("b" + std::to_string(i)));
    init_shell_state(eight);
    // No bookmark or pin call can be made now, so the notice rests on the eight held pins alone
    // and not on an error from the platform.
    services->platform = false;
    toggle_page_pin("app.home", tab);
    EXPECT_EQ(services->take(), (std::vector<std::string>{
                                    "notice 7 Sidebar Pins | The sidebar is full. Unpin an item before adding another.",
                                    "relayout app.home"}));
}

TEST_F(Pins, OnlyWebPagesArePinned) {
    for (const char* url : {"orvane://settings", "file:///tmp/a.html", "about:blank", "HTTPS://x.y", ""}) {
        tab.url = std::string(url);
        toggle_page_pin("app.home", tab);
        EXPECT_TRUE(services->take().empty()) << url;
    }
    tab.url.reset();
    toggle_page_pin("app.home", tab);
    EXPECT_TRUE(services->take().empty());
}

TEST_F(Pins, BookmarkKeysResolveToLiveBookmarks) {
    services->bookmarks = {{"b1", "https://a.b/", "A", std::nullopt, 0}};
    EXPECT_EQ(find_bookmark_by_key("bookmark:b1")->url, "https://a.b/");
    EXPECT_EQ(find_bookmark_by_key("bookmark:gone"), std::nullopt);
    // A key needs the "bookmark:" prefix and an id after it. The prefix alone finds nothing, and
    // neither does the bare "b1", although a bookmark with that id exists.
    EXPECT_EQ(find_bookmark_by_key("bookmark:"), std::nullopt);
    EXPECT_EQ(find_bookmark_by_key("b1"), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
