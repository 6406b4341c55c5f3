// The pages of an app session as the session's main goes from page to page:
// the page it shows is the app window's group main, drawn there, while every
// page's own window stays hidden, so one window shows the app (and is what the
// first frame reveals); a page left before its web view came never shows.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include "ostrel/testing/eventually.h"
#include "host/host_window.h"
#include "orvane/windows/contract_registries.h"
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
                   r.message() == "host window kept hidden for " + webtag;
        })) << webtag;
        return window;
    }

    log::testing::LogCapture logs;
};

// The app window opens without its page and draws it once the layout that
// follows the show has placed it: until then its place is the whole client,
// over the chrome, and a first frame would show it there.
TEST_F(SessionPageWindows, TheAppWindowDrawsItsPageOnlyOnceTheOpeningLayoutPlacedIt) {
    struct Seen {
        std::atomic<bool> shown{false}, page_at_show{false};
    };
    auto seen = std::make_shared<Seen>();
    add_host_window_listener([weak = std::weak_ptr(seen)](WindowHandle window) {
        // On the window's thread, before any of its messages but creation.
        auto before = std::make_shared<ws::WindowProc>();
        auto replaced = ws::set_window_proc(
            to_hwnd(window), [weak, before](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
                if (msg == ws::WM_SHOWWINDOW && w)
                    if (const auto s = weak.lock()) {
                        s->page_at_show = s->page_at_show || ws::content_layer(h, kWebViewLayer).has_value();
                        s->shown = true;
                    }
                return ws::call_window_proc(*before, h, msg, w, l);
            });
        if (replaced) *before = std::move(*replaced);
    });
    const std::string index = "app.open:pages/index#i1#1";
    show_session_page_window(index);
    const auto app_window = open_page(index);
    ASSERT_NE(app_window, WindowHandle::Null);
    ASSERT_EQ(main_window_handle(), app_window);
    ASSERT_TRUE(seen->shown);
    EXPECT_FALSE(seen->page_at_show) << "the page was drawn before the opening layout";
    EXPECT_TRUE(ws::content_layer(to_hwnd(app_window), kWebViewLayer)) << "the page is not drawn after it";
}

TEST_F(SessionPageWindows, ThePageTheSessionShowsIsTheAppWindowsMainAndNoOtherWindowShows) {
    const std::string index = "app.nav:pages/index#i1#1", detail = "app.nav:pages/detail#d1#1";
    const std::string late = "app.nav:pages/late#l1#1", other_session = "app.nav:pages/index#o1#2";
    show_session_page_window(index);
    const auto app_window = open_page(index);
    ASSERT_NE(app_window, WindowHandle::Null);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return visible(app_window); }));
    ASSERT_EQ(main_window_handle(), app_window);
    const auto beside = open_page(other_session);
    ASSERT_NE(beside, WindowHandle::Null);
    EXPECT_FALSE(visible(beside)) << "a web view's own window is shown only by a presentation";

    // Going to a page: the app window shows it; the page's own window stays down.
    show_session_page_window(detail);
    const auto detail_window = open_page(detail);
    ASSERT_NE(detail_window, WindowHandle::Null);
    ASSERT_NE(detail_window, app_window);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == detail; }));
    EXPECT_EQ(window_for_key(detail), app_window);
    EXPECT_FALSE(visible(detail_window));
    EXPECT_TRUE(visible(app_window));
    const auto first_frame = make_first_frame_window_host();
    EXPECT_EQ(first_frame->usable_main_window(), to_hwnd(app_window));

    // Back, and to it again: the app window follows, no other window shows.
    show_session_page_window(index);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == index; }));
    show_session_page_window(detail);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == detail; })) << "shown again";
    EXPECT_FALSE(visible(detail_window));

    // Gone to and back from before its web view came: it never shows.
    show_session_page_window(late);
    show_session_page_window(index);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == index; }));
    const auto late_window = open_page(late);
    ASSERT_NE(late_window, WindowHandle::Null);
    EXPECT_FALSE(visible(late_window));
    EXPECT_TRUE(session_page_left(late));
    EXPECT_EQ(window_owner_key(app_window), index);

    EXPECT_TRUE(visible(app_window));
    EXPECT_FALSE(visible(beside));
}

// The app window was made for the first page's web view; when that web view
// goes (its app restarts), the window stays with the page it shows now, and the
// app's next page is shown in it too, not in a new window. A page closed while
// the app window shows it takes its own window, not the app window.
TEST_F(SessionPageWindows, TheAppWindowOutlivesTheWebViewItWasMadeFor) {
    const std::string first = "app.first:pages/index#f1#1", second = "app.second:pages/index#s1#2";
    const std::string restarted = "app.first:pages/index#f2#3";
    show_session_page_window(first);
    const auto app_window = open_page(first);
    ASSERT_NE(app_window, WindowHandle::Null);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return visible(app_window); }));
    ASSERT_EQ(main_window_handle(), app_window);
    show_session_page_window(second);
    ASSERT_NE(open_page(second), WindowHandle::Null);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == second; }));

    const auto first_view = webview::find_webview(first);
    ASSERT_TRUE(first_view);
    ASSERT_EQ(window_for_key(first), app_window);
    webview::destroy_webview(first, first_view);
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] { return !ws::is_window(to_hwnd(app_window)) || window_for_key(first) != app_window; }));
    EXPECT_TRUE(ws::is_window(to_hwnd(app_window))) << "the app window went with the first page";
    EXPECT_TRUE(visible(app_window));
    EXPECT_EQ(main_window_handle(), app_window);
    EXPECT_EQ(window_owner_key(app_window), second);
    EXPECT_EQ(window_for_key(second), app_window);
    EXPECT_NE(window_for_key(first), app_window);

    show_session_page_window(restarted);
    const auto own = open_page(restarted);
    ASSERT_NE(own, WindowHandle::Null);
    EXPECT_NE(own, app_window);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return window_owner_key(app_window) == restarted; }));
    EXPECT_EQ(main_window_handle(), app_window);
    EXPECT_FALSE(visible(own));

    // Closed while the app window shows it: its own window goes, the app window stays.
    // The owner key is set before the layout moves the web view in: wait for both.
    const auto shown = webview::find_webview(restarted);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return shown->parent() && shown->parent()->get() == app_window; }));
    webview::destroy_webview(restarted, shown);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !ws::is_window(to_hwnd(own)); })) << "its own window stayed";
    EXPECT_TRUE(ws::is_window(to_hwnd(app_window)));
    EXPECT_TRUE(visible(app_window));
    EXPECT_EQ(main_window_handle(), app_window);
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
