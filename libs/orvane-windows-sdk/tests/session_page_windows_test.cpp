// The own windows of an app session's pages as the session's main goes from
// page to page: the page it shows is up (and what the first frame reveals),
// the pages it left are hidden, the app window stays, and a page left before
// its web view came never shows.
#include <string>

#include <gtest/gtest.h>
#include <ostrel/winsys/window_system.h>

#include "ostrel/testing/eventually.h"
#include "host/host_window.h"
#include "host/session_pages.h"
#include "host_webview_fixture.h"
#include "pages/native_components.h"
#include "orvane/log/testing/log_capture.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

class SessionPageWindows : public HostWebViewTest {
protected:
    static bool visible(WindowHandle window) { return ws::is_window_visible(to_hwnd(window)); }

    // The page's web view in its own window, once the window has decided whether to show.
    WindowHandle open_page(const std::string& webtag) {
        const auto view = open(webtag);
        if (!view) return WindowHandle::Null;
        const auto window = view->host_window();
        EXPECT_TRUE(logs.wait_until([&](const log::LogRecord& r) {
            return r.message() == "host window opened for " + webtag ||
                   r.message().starts_with("host window stays hidden for " + webtag + ":");
        })) << webtag;
        return window;
    }

    log::testing::LogCapture logs;
};

TEST_F(SessionPageWindows, OnlyThePageTheSessionShowsKeepsItsOwnWindowUp) {
    const std::string index = "app.nav:pages/index#i1#1", detail = "app.nav:pages/detail#d1#1";
    const std::string late = "app.nav:pages/late#l1#1", other_session = "app.nav:pages/index#o1#2";
    show_session_page_window(index);
    const auto app_window = open_page(index);
    ASSERT_NE(app_window, WindowHandle::Null);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return visible(app_window); }));
    ASSERT_EQ(main_window_handle(), app_window);
    const auto beside = open_page(other_session);
    ASSERT_NE(beside, WindowHandle::Null);

    // Going to a page: its window shows over the app window, which stays.
    show_session_page_window(detail);
    const auto detail_window = open_page(detail);
    ASSERT_NE(detail_window, WindowHandle::Null);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return visible(detail_window); }));
    EXPECT_TRUE(visible(app_window));
    // The first frame's reveal brings the app forward with that page on top.
    const auto first_frame = make_first_frame_window_host();
    EXPECT_EQ(first_frame->usable_main_window(), to_hwnd(detail_window));

    // Back: the left page's window goes down; to it again: up again.
    show_session_page_window(index);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !visible(detail_window); }));
    EXPECT_EQ(first_frame->usable_main_window(), to_hwnd(app_window));
    show_session_page_window(detail);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return visible(detail_window); })) << "shown again";

    // Gone to and back from before its web view came: its window never shows.
    show_session_page_window(late);
    show_session_page_window(index);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !visible(detail_window); }));
    const auto late_window = open_page(late);
    ASSERT_NE(late_window, WindowHandle::Null);
    EXPECT_EQ(logs.count_containing("host window stays hidden for " + late), 1u);
    EXPECT_FALSE(visible(late_window));
    EXPECT_TRUE(session_page_left(late));

    EXPECT_TRUE(visible(app_window));
    EXPECT_TRUE(visible(beside)) << "another session's page is not this session's to hide";
}

TEST(SessionPages, TheSessionOfAPageIsItsAppAndInstanceNumber) {
    const std::string a = "app.pages:pages/a#a1#7", b = "app.pages:pages/b#b1#7", c = "app.pages:pages/c#c1#8";
    note_session_main_page(a);
    note_session_main_page(c);
    note_session_main_page(b);
    EXPECT_TRUE(session_page_left(a));
    EXPECT_FALSE(session_page_left(b));
    EXPECT_FALSE(session_page_left(c)) << "session 8 still shows it";
    EXPECT_EQ(pages_left_behind(b), std::vector<std::string>{a});
    EXPECT_EQ(session_current_page(a), b);
    EXPECT_TRUE(pages_left_behind(a).empty()) << "only the page shown now has pages left behind";
    // Not page webtags: never tracked.
    for (const auto* text : {"app.pages:pages/a#7", "app.pages", "app.pages:pages/a#a1#x"}) {
        note_session_main_page(text);
        EXPECT_FALSE(session_page_left(text)) << text;
    }
    EXPECT_EQ(pages_left_behind(b), std::vector<std::string>{a});
    forget_session_page(a);
    EXPECT_FALSE(session_page_left(a)) << "a page whose window is gone";
    EXPECT_TRUE(pages_left_behind(b).empty());
}

}  // namespace
}  // namespace orvane::windows
