// The presenter on a real X server (our own Xvfb): windows appear at their
// size and are redrawn on change, an XTest click reaches the window procedure
// as button messages, and a click over a web view is a trusted click in the page.
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/x11/presenter.h>

#include <cstdlib>

namespace ostrel::winsys::testing {
namespace {

constexpr std::int32_t kViewWidth = 240;
constexpr std::int32_t kViewHeight = 160;

Xvfb* xvfb() {
    static Xvfb* server = new Xvfb();  // ended by the environment below
    return server;
}

class XvfbCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        stop_browser();
        delete xvfb();
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new XvfbCleanup);

class PresenterTest : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // Real time here: the display's events arrive when they do.
        set_clock(nullptr);
        if (xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({xvfb()->display(), true});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        client = std::make_unique<XClient>(xvfb()->display());
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }

    // Pumps this thread's queue until `done` holds.
    static bool pump_for(const std::function<bool()>& done) { return pump_until(done, std::chrono::seconds(30)); }

    static bool logged(const std::string& entry) {
        std::lock_guard lock(log_mutex());
        return std::find(log().begin(), log().end(), entry) != log().end();
    }

    std::unique_ptr<x11::Presenter> presenter;
    std::unique_ptr<XClient> client;
};

Handler fill_and_log(std::shared_ptr<std::atomic<std::uint32_t>> colour) {
    return [colour](Hwnd h, std::uint32_t msg, WParam, LParam l) -> std::optional<LResult> {
        switch (msg) {
        case WM_PAINT: {
            auto p = begin_paint(h);
            p->canvas().clear(Color::rgb(colour->load()));
            return 0;
        }
        case WM_LBUTTONDOWN: WinsysTest::note("ldown " + std::to_string(lparam_x(l)) + "," + std::to_string(lparam_y(l))); return 0;
        case WM_LBUTTONUP: WinsysTest::note("lup " + std::to_string(lparam_x(l)) + "," + std::to_string(lparam_y(l))); return 0;
        default: return std::nullopt;
        }
    };
}

TEST_F(PresenterTest, WindowsAppearAtTheirSizeAndAreRedrawnOnChange) {
    EXPECT_EQ(monitors().front().bounds, (Rect{0, 0, 1280, 800}));
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0x3366CC);
    const Hwnd w = make_window(Rect::from_xywh(50, 60, 320, 240), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    pump_pending();
    presenter->flush();
    const auto xw = presenter->x_window(w);
    ASSERT_NE(xw, 0u);
    EXPECT_TRUE(client->viewable(xw));
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(50, 60, 320, 240));
    EXPECT_EQ(client->pixel(xw, 10, 10), 0x3366CCu);

    colour->store(0xCC3300);
    invalidate_rect(w, std::nullopt, false);
    pump_pending();
    presenter->flush();
    EXPECT_EQ(client->pixel(xw, 10, 10), 0xCC3300u);

    ASSERT_TRUE(move_window(w, 100, 120, 200, 100));
    pump_pending();
    presenter->flush();
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(100, 120, 200, 100));

    show_window(w, SW_HIDE);
    presenter->flush();
    EXPECT_FALSE(client->viewable(xw));
    ASSERT_TRUE(destroy_window(w));
    presenter->flush();
    EXPECT_EQ(presenter->x_window(w), 0u);
}

TEST_F(PresenterTest, AnXTestClickReachesTheWindowProcedureAsButtonMessages) {
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0xEEEEEE);
    make_window(Rect::from_xywh(200, 150, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    pump_pending();
    presenter->flush();
    take_log();
    client->click(260, 190);
    ASSERT_TRUE(pump_for([] { return logged("lup 60,40"); }));
    EXPECT_EQ(take_log(), (std::vector<std::string>{"ldown 60,40", "lup 60,40"}));
}

TEST_F(PresenterTest, ADesktopResizeAndCloseBecomeWindowMessages) {
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0x808080);
    Handler paint = fill_and_log(colour);
    const Hwnd w = make_window(Rect::from_xywh(10, 10, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                               [paint](Hwnd h, std::uint32_t msg, WParam wp, LParam l) -> std::optional<LResult> {
                                   if (msg == WM_SIZE) note("size " + std::to_string(lparam_x(l)) + "x" + std::to_string(lparam_y(l)));
                                   if (msg == WM_CLOSE) note("close");
                                   return paint(h, msg, wp, l);
                               });
    pump_pending();
    presenter->flush();
    take_log();
    client->resize(presenter->x_window(w), 400, 250);
    ASSERT_TRUE(pump_for([] { return logged("size 400x250"); }));
    EXPECT_EQ(window_rect(w), Rect::from_xywh(10, 10, 400, 250));
    client->ask_to_close(presenter->x_window(w));
    ASSERT_TRUE(pump_for([] { return logged("close"); }));
    EXPECT_FALSE(is_window(w));  // the default handling destroyed it
}

TEST_F(PresenterTest, AClickOverAWebViewIsATrustedClickInThePage) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto view = open_page("app:x11#1", R"html(<!doctype html><body style="margin:0;background:#fff">
<script>window.__clicks = []; addEventListener('click', e => __clicks.push({t: e.isTrusted, x: e.clientX, y: e.clientY}));</script>
</body>)html");
    ASSERT_TRUE(view) << "the page did not open";
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0xDDDDDD);
    const Hwnd w = make_window(Rect::from_xywh(40, 40, 480, 320), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    auto content = std::make_shared<WebViewContent>(view->address(), w);
    ASSERT_TRUE(content->refresh());
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 60, kViewWidth, kViewHeight), {}, true, content}));
    pump_pending();
    presenter->flush();
    take_log();

    client->click(40 + 100 + 50, 40 + 60 + 30);
    // Move, press and release all go to the page; none reaches the window procedure.
    ASSERT_TRUE(pump_for([&] { return content->pointer_events_delivered() >= 3; }));
    EXPECT_TRUE(wait_for_script(view, "JSON.stringify(window.__clicks)", R"([{"t":true,"x":50,"y":30}])"));
    EXPECT_TRUE(take_log().empty());
    orvane::webview::destroy_webview("app:x11#1", view);
}

TEST(PresenterWithoutDisplay, StartsNothing) {
    EXPECT_EQ(x11::Presenter::start({"127.0.0.1:99999", true}).error(), Error::DisplayUnavailable);
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(x11::display_configured());
    EXPECT_EQ(x11::Presenter::start().error(), Error::DisplayUnavailable);
    if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace ostrel::winsys::testing
