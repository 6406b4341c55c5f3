// The presenter on a real X server (our own Xvfb): windows appear at their
// size and are redrawn on change, an XTest click reaches the window procedure
// as button messages, and a click over a web view is a trusted click in the page.
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/compositing_manager.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/x11/presenter.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "ostrel/testing/eventually.h"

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

Handler fill_and_log(std::shared_ptr<std::atomic<std::uint32_t>> colour);

class PresenterTest : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // Real time here: the display's events arrive when they do.
        set_clock(nullptr);
        if (xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({xvfb()->display(), true, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        client = std::make_unique<XClient>(xvfb()->display());
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }

    // Pumps this thread's queue until `done` holds.
    static bool pump_for(const std::function<bool()>& done) { return pump_until(done, ostrel::testing::kWaitLimit); }

    static bool logged(const std::string& entry) {
        std::lock_guard lock(log_mutex());
        return std::find(log().begin(), log().end(), entry) != log().end();
    }

    // A shown window of one colour that notes each size it is given, "size WxH".
    Hwnd sizes_noted_window(Rect r, std::uint32_t rgb) {
        const auto colour = std::make_shared<std::atomic<std::uint32_t>>(rgb);
        Handler paint = fill_and_log(colour);
        const Hwnd w = make_window(r, WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                   [paint](Hwnd h, std::uint32_t msg, WParam wp, LParam l) -> std::optional<LResult> {
                                       if (msg == WM_SIZE)
                                           note("size " + std::to_string(lparam_x(l)) + "x" + std::to_string(lparam_y(l)));
                                       return paint(h, msg, wp, l);
                                   });
        pump_pending();
        presenter->flush();
        return w;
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

// A window that sizes itself from its bottom-right corner, the way frameless
// windows with their own resize borders do.
Handler corner_drag(std::shared_ptr<std::atomic<std::uint32_t>> colour) {
    struct Drag {
        Point cursor;
        Rect rect;
        bool on = false;
    };
    auto drag = std::make_shared<Drag>();
    Handler paint = fill_and_log(colour);
    return [drag, paint](Hwnd h, std::uint32_t msg, WParam w, LParam l) -> std::optional<LResult> {
        switch (msg) {
        case WM_NCHITTEST: {
            const Rect r = window_rect(h);
            return lparam_x(l) >= r.right - 8 && lparam_y(l) >= r.bottom - 8 ? HTBOTTOMRIGHT : HTCLIENT;
        }
        case WM_NCLBUTTONDOWN:
            *drag = {{lparam_x(l), lparam_y(l)}, window_rect(h), true};
            set_capture(h);
            return 0;
        case WM_MOUSEMOVE: {
            if (!drag->on) return 0;
            const Point at = client_to_screen(h, {lparam_x(l), lparam_y(l)});
            (void)set_window_pos(h, HWND_TOP, 0, 0, drag->rect.width() + at.x - drag->cursor.x,
                                 drag->rect.height() + at.y - drag->cursor.y, SWP_NOMOVE | SWP_NOZORDER);
            return 0;
        }
        case WM_LBUTTONUP:
            drag->on = false;
            release_capture();
            WinsysTest::note("dropped");
            return 0;
        default: return paint(h, msg, w, l);
        }
    };
}

TEST_F(PresenterTest, AnEdgeDragEndsAtThePointerNotAtAnEarlierSize) {
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0x336699);
    const Hwnd w = make_window(Rect::from_xywh(20, 20, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, corner_drag(colour));
    pump_pending();
    presenter->flush();
    const auto xw = presenter->x_window(w);
    ASSERT_NE(xw, 0u);
    take_log();
    // Each step resizes the X window while the notifications of the last ones
    // are still on their way back.
    client->press(20 + 297, 20 + 197);
    for (int step = 1; step <= 30; ++step) {
        client->move(20 + 297 + step * 10, 20 + 197 + step * 6);
        pump_pending();
    }
    client->release();
    ASSERT_TRUE(pump_for([] { return logged("dropped"); }));
    presenter->flush();
    pump_pending();
    presenter->flush();
    EXPECT_EQ(window_rect(w), Rect::from_xywh(20, 20, 600, 380));
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(20, 20, 600, 380));
}

// Resident memory of this process in bytes.
std::uint64_t resident_bytes() {
    std::uint64_t size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

TEST_F(PresenterTest, AnotherClientsResizeIsHeldToTheScreen) {
    const Hwnd w = sizes_noted_window(Rect::from_xywh(0, 0, 300, 200), 0x446688);
    const auto xw = presenter->x_window(w);
    ASSERT_NE(xw, 0u);
    const std::uint64_t before = resident_bytes();
    client->resize(xw, 32000, 32000);
    ASSERT_TRUE(pump_for([] { return logged("size 1280x800"); }));
    presenter->flush();
    pump_pending();
    presenter->flush();
    EXPECT_EQ(window_rect(w), Rect::from_xywh(0, 0, 1280, 800));
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(0, 0, 1280, 800)) << "the X window is put back";
    EXPECT_EQ(client->pixel(xw, 1279, 799), 0x446688u);
    EXPECT_LT(resident_bytes(), before + (100u << 20));
}

// The desktop's resize reaches the window's thread as a task; a pass of the
// presenter before that thread runs it (the window redrawn meanwhile) must
// leave the desktop's size alone, not send the window's old one back over it.
TEST_F(PresenterTest, ADesktopResizeStaysWhileTheWindowsThreadHasNotTakenItYet) {
    const Hwnd w = sizes_noted_window(Rect::from_xywh(10, 10, 300, 200), 0x557799);
    const auto xw = presenter->x_window(w);
    ASSERT_NE(xw, 0u);
    take_log();
    client->resize(xw, 420, 260);
    // This thread does not pump: the task the resize became waits in its queue.
    ASSERT_TRUE(ostrel::testing::eventually([this] {
        presenter->flush();
        Message m;
        return peek_message(m, Hwnd::Null, WM_APP_WINDOW_TASK, WM_APP_WINDOW_TASK, PM_NOREMOVE);
    }));
    EXPECT_EQ(window_rect(w).width(), 300);
    ASSERT_TRUE(set_window_text(w, "redrawn"));
    presenter->flush();
    presenter->flush();
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(10, 10, 420, 260)) << "the old size was sent back";
    ASSERT_TRUE(pump_for([] { return logged("size 420x260"); }));
    presenter->flush();
    pump_pending();
    presenter->flush();
    EXPECT_EQ(window_rect(w), Rect::from_xywh(10, 10, 420, 260));
    EXPECT_EQ(client->geometry(xw), Rect::from_xywh(10, 10, 420, 260));
}

// A reparenting window manager moves its frame in a drag and tells the window
// only where the drag ends: the window follows the frame's every move. Back on
// the root, a move by another client is followed too, and the old frame's not.
TEST_F(PresenterTest, TheWindowFollowsEveryMoveOfAWindowManagersFrameAndOfAnotherClient) {
    const Hwnd w = sizes_noted_window(Rect::from_xywh(100, 100, 300, 200), 0x4080C0);
    const auto xw = presenter->x_window(w);
    ASSERT_NE(xw, 0u);
    xcb_connection_t* wm = xcb_connect(xvfb()->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(wm), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
    const auto sync = [wm] { std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr)); };
    const auto move = [&](xcb_window_t id, std::uint32_t x, std::uint32_t y) {
        const std::uint32_t at[] = {x, y};
        xcb_configure_window(wm, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        sync();
    };
    const auto at = [w](std::int32_t x, std::int32_t y) {
        return pump_for([w, x, y] { return window_rect(w) == Rect::from_xywh(x, y, 300, 200); });
    };
    // A frame with a border of 10 and a title of 20 around the window.
    const xcb_window_t frame = xcb_generate_id(wm);
    xcb_create_window(wm, XCB_COPY_FROM_PARENT, frame, root, 90, 80, 320, 230, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(wm, frame);
    xcb_reparent_window(wm, xw, frame, 10, 20);
    sync();
    presenter->flush();
    for (const auto& [x, y] : {std::pair{200, 150}, {240, 170}, {40, 30}}) {
        move(frame, std::uint32_t(x), std::uint32_t(y));
        EXPECT_TRUE(at(x + 10, y + 20)) << "after the frame's move to " << x << "," << y << ": " << window_rect(w).left
                                        << "," << window_rect(w).top;
    }
    xcb_reparent_window(wm, xw, root, 500, 400);
    sync();
    presenter->flush();
    move(xw, 520, 410);
    EXPECT_TRUE(at(520, 410)) << "another client's move: " << window_rect(w).left << "," << window_rect(w).top;
    move(frame, 300, 300);
    presenter->flush();
    pump_pending();
    EXPECT_EQ(window_rect(w), Rect::from_xywh(520, 410, 300, 200)) << "followed a frame it is no longer in";
    xcb_disconnect(wm);
}

TEST_F(PresenterTest, RoundCornersAndRegionsShowTheDesktopBeneathAndDarkModeAsksForADarkFrame) {
    // The "desktop": a square window of ours beneath.
    auto below = std::make_shared<std::atomic<std::uint32_t>>(0x20A040);
    make_window(Rect::from_xywh(300, 300, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(below));
    auto above = std::make_shared<std::atomic<std::uint32_t>>(0xC03060);
    const Hwnd w = make_window(Rect::from_xywh(350, 350, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(above));
    ASSERT_TRUE(set_window_frame_attributes(w, {.corners = CornerPreference::Round}));
    pump_pending();
    presenter->flush();
    const std::uint32_t root = client->root();
    // 8 pixels at 96 DPI: the corner pixel and its neighbours on the diagonal are the desktop's.
    for (const auto& [x, y] : {std::pair{350, 350}, {351, 351}, {549, 350}, {350, 449}, {549, 449}, {548, 448}})
        EXPECT_EQ(client->pixel(root, x, y), 0x20A040u) << x << "," << y;
    for (const auto& [x, y] : {std::pair{354, 354}, {358, 350}, {350, 358}, {450, 400}, {545, 445}})
        EXPECT_EQ(client->pixel(root, x, y), 0xC03060u) << x << "," << y;
    EXPECT_EQ(client->property_text(presenter->x_window(w), "_GTK_THEME_VARIANT"), "");

    // A region leaves out the right half; square corners again.
    ASSERT_TRUE(set_window_region(w, Region{{0, 0, 100, 100}}));
    ASSERT_TRUE(set_window_frame_attributes(w, {.corners = CornerPreference::None, .dark = true}));
    presenter->flush();
    EXPECT_EQ(client->pixel(root, 350, 350), 0xC03060u);
    EXPECT_EQ(client->pixel(root, 449, 400), 0xC03060u);
    EXPECT_EQ(client->pixel(root, 450, 400), 0x20A040u);
    EXPECT_EQ(client->property_text(presenter->x_window(w), "_GTK_THEME_VARIANT"), "dark");

    ASSERT_TRUE(set_window_region(w, std::nullopt));
    ASSERT_TRUE(set_window_frame_attributes(w, {.dark = false}));
    presenter->flush();
    EXPECT_EQ(client->pixel(root, 500, 400), 0xC03060u);
    EXPECT_EQ(client->property_text(presenter->x_window(w), "_GTK_THEME_VARIANT"), "");
}

TEST_F(PresenterTest, AnOwnedPopupIsAWindowOfItsOwnReachingPastItsOwnerAndGoesWhenItHides) {
    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(owner_colour));
    auto popup_colour = std::make_shared<std::atomic<std::uint32_t>>(0xE0C020);
    const Hwnd popup = make_window(Rect::from_xywh(350, 150, 150, 80), WS_POPUP | WS_VISIBLE, w, WS_EX_NOACTIVATE,
                                   fill_and_log(popup_colour));
    pump_pending();
    presenter->flush();
    const auto xw = presenter->x_window(w), xp = presenter->x_window(popup);
    ASSERT_NE(xp, 0u);
    ASSERT_NE(xp, xw);
    EXPECT_EQ(client->geometry(xp), Rect::from_xywh(350, 150, 150, 80));
    const std::uint32_t root = client->root();
    EXPECT_EQ(client->pixel(root, 470, 190), 0xE0C020u) << "whole past the owner's edge";
    EXPECT_EQ(client->pixel(root, 360, 160), 0xE0C020u) << "above its owner";

    take_log();
    client->click(470, 190);
    ASSERT_TRUE(pump_for([] { return logged("lup 120,40"); }));

    show_window(w, SW_HIDE);
    presenter->flush();
    EXPECT_FALSE(client->viewable(xp)) << "hidden with its owner";
    show_window(w, SW_SHOWNOACTIVATE);
    presenter->flush();
    EXPECT_TRUE(client->viewable(xp));
    // Where it was, the server shows its owner again at once (a page's menu
    // that closes), from what it kept of it, not from a frame we send later.
    const auto frames = presenter->frames_presented();
    ASSERT_TRUE(destroy_window(popup));
    presenter->flush();
    EXPECT_EQ(presenter->x_window(popup), 0u);
    EXPECT_EQ(client->pixel(root, 360, 160), 0x3050A0u) << "its owner, where it was";
    EXPECT_EQ(presenter->frames_presented(), frames) << "no frame was sent for it";
}

// A page's popup that closed leaves the screen from the thread that saw it
// close, while the popup window's own thread has not run: no later pass maps
// it again, and its destroy takes it down as usual.
TEST_F(PresenterTest, AnOwnedWindowHiddenAtOnceLeavesTheScreenBeforeItsThreadRuns) {
    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(owner_colour));
    auto popup_colour = std::make_shared<std::atomic<std::uint32_t>>(0xE0C020);
    const Hwnd popup = make_window(Rect::from_xywh(150, 150, 100, 60), WS_POPUP | WS_VISIBLE, w, WS_EX_NOACTIVATE,
                                   fill_and_log(popup_colour));
    pump_pending();
    presenter->flush();
    const auto xw = presenter->x_window(w), xp = presenter->x_window(popup);
    ASSERT_NE(xp, 0u);
    const std::uint32_t root = client->root();
    ASSERT_EQ(client->pixel(root, 160, 160), 0xE0C020u);

    bool hid_owner = true, hid_popup = false;
    std::thread([&] {
        hid_owner = x11::hide_presented_window_now(w);
        hid_popup = x11::hide_presented_window_now(popup);
    }).join();
    EXPECT_FALSE(hid_owner) << "a window of its own is the desktop's to hide";
    EXPECT_TRUE(hid_popup);
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !client->viewable(xp); }));
    EXPECT_TRUE(client->viewable(xw));
    EXPECT_EQ(client->pixel(root, 160, 160), 0x3050A0u) << "its owner, where it was";

    // A change that reaches the presenter before the destroy does not bring it back.
    popup_colour->store(0x20C0E0);
    ASSERT_TRUE(set_window_pos(popup, Hwnd::Null, 160, 150, 100, 60, SWP_NOZORDER | SWP_NOACTIVATE));
    invalidate_rect(popup, std::nullopt, false);
    pump_pending();
    presenter->flush();
    EXPECT_FALSE(client->viewable(xp));
    EXPECT_EQ(client->pixel(root, 170, 160), 0x3050A0u);

    ASSERT_TRUE(destroy_window(popup));
    presenter->flush();
    EXPECT_EQ(presenter->x_window(popup), 0u);
    EXPECT_FALSE(x11::hide_presented_window_now(popup));
}

// A window of its own that is later given an owner (a web view's own window
// made a float) stops being the desktop's to place and list, and becomes its
// own again when the owner is taken away.
TEST_F(PresenterTest, AWindowGivenAnOwnerLaterIsNoLongerAWindowOfItsOwnOnTheDesktop) {
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    const Hwnd later = make_window(Rect::from_xywh(150, 150, 100, 60), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                   fill_and_log(colour));
    pump_pending();
    presenter->flush();
    const auto xw = presenter->x_window(w), xl = presenter->x_window(later);
    ASSERT_NE(xl, 0u);
    EXPECT_FALSE(client->override_redirect(xl));
    EXPECT_EQ(client->transient_for(xl), 0u);

    ASSERT_TRUE(set_owner(later, w).has_value());
    (void)set_window_pos(later, HWND_TOP, 160, 160, 100, 60, SWP_NOACTIVATE);
    presenter->flush();
    EXPECT_TRUE(client->override_redirect(xl));
    EXPECT_EQ(client->transient_for(xl), xw);
    EXPECT_TRUE(client->viewable(xl)) << "mapped again once it took the change";

    ASSERT_TRUE(set_owner(later, Hwnd::Null).has_value());
    (void)set_window_pos(later, HWND_TOP, 170, 170, 100, 60, SWP_NOACTIVATE);
    presenter->flush();
    EXPECT_FALSE(client->override_redirect(xl));
    EXPECT_EQ(client->transient_for(xl), 0u);
    EXPECT_TRUE(client->viewable(xl));
}

TEST_F(PresenterTest, ASeeThroughPopupOverItsOwnerShowsTheBlendOfTheOwnersFrameWithoutACompositingManager) {
    ASSERT_FALSE(client->selection_owned("_NET_WM_CM_S0"));
    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(owner_colour));
    // A red bar at half alpha, half over its owner and half past its edge.
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, w, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image bar = Image::blank(100, 20);
    for (auto& p : bar.pixels) p = 0xFFFF0000u;
    ASSERT_TRUE(update_layered_window(popup, bar, Point{350, 150}));
    ASSERT_TRUE(set_layered_alpha(popup, 128));
    pump_pending();
    presenter->flush();
    auto owners_frame = compose_window(w);
    ASSERT_TRUE(owners_frame.has_value());
    const std::uint32_t blend = owners_frame->at(360 - 100, 160 - 100) & 0xFFFFFF;
    EXPECT_NE(blend, 0x3050A0u);
    EXPECT_NE(blend, 0xFF0000u);
    const std::uint32_t root = client->root();
    EXPECT_EQ(client->pixel(root, 360, 160), blend) << "over its owner: the owner's frame with the popup in it";
    EXPECT_EQ(client->pixel(root, 430, 160), 0x800000u) << "past its owner's edge: its own pixels";

    // Hidden while its owner changes, then shown again at the same place:
    // it blends over the owner as it is now, not as it was.
    ASSERT_TRUE(show_window(popup, SW_HIDE));
    owner_colour->store(0x20C040);
    invalidate_rect(w, std::nullopt, false);
    // Where it lay, the owner is drawn again once the server has told of the uncovered part.
    ASSERT_TRUE(pump_for([&] {
        presenter->flush();
        return client->pixel(root, 360, 160) == 0x20C040u;
    })) << std::hex << client->pixel(root, 360, 160);
    (void)show_window(popup, SW_SHOWNOACTIVATE);
    pump_pending();
    owners_frame = compose_window(w);
    ASSERT_TRUE(owners_frame.has_value());
    const std::uint32_t again = owners_frame->at(360 - 100, 160 - 100) & 0xFFFFFF;
    EXPECT_NE(again, blend);
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return client->pixel(root, 360, 160) == again;
    })) << std::hex << client->pixel(root, 360, 160) << " " << again;

    // It goes: the owner is drawn again where it was.
    ASSERT_TRUE(destroy_window(popup));
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return client->pixel(root, 360, 160) == 0x20C040u;
    })) << std::hex << client->pixel(root, 360, 160);
}

// A frame round its owner, as a control session draws one, and a small
// popup over its edge: each blends where it or its owner was drawn anew, and
// once drawn, neither is drawn again while nothing changes.
TEST_F(PresenterTest, SeeThroughPopupsBlendAgainWhereTheirOwnerChangesBeneathThemAndRestOtherwise) {
    ASSERT_FALSE(client->selection_owned("_NET_WM_CM_S0"));
    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Rect o = Rect::from_xywh(100, 100, 300, 200);
    const Hwnd w = make_window(o, WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(owner_colour));
    const Hwnd ring = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, w, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image edge = Image::blank(o.width(), o.height());
    for (std::int32_t y = 0; y < edge.height; ++y)
        for (std::int32_t x = 0; x < edge.width; ++x)
            if (x < 3 || y < 3 || x >= edge.width - 3 || y >= edge.height - 3)
                edge.pixels[std::size_t(y) * std::size_t(edge.width) + std::size_t(x)] = 0xFFFF0000u;
    ASSERT_TRUE(update_layered_window(ring, edge, Point{o.left, o.top}));
    ASSERT_TRUE(set_layered_alpha(ring, 128));
    // Opaque but for its see-through left column, which lies over the ring's left edge.
    const Hwnd tip = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, w, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image label = Image::blank(40, 20);
    for (std::int32_t y = 0; y < label.height; ++y)
        for (std::int32_t x = 0; x < label.width; ++x)
            label.pixels[std::size_t(y) * std::size_t(label.width) + std::size_t(x)] = x < 4 ? 0x80008000u : 0xFF00FF00u;
    ASSERT_TRUE(update_layered_window(tip, label, Point{o.left, o.top + 150}));
    pump_pending();
    presenter->flush();
    const std::uint32_t root = client->root();
    const auto screenshot_at = [&](std::int32_t x, std::int32_t y) {
        auto frame = compose_window(w);
        return frame ? frame->at(x - o.left, y - o.top) & 0xFFFFFF : 0u;
    };
    const auto shows_blend = [&] {
        for (const auto& [x, y] : {std::pair{101, 120}, {250, 101}, {398, 250}, {101, 260}, {103, 260}})
            if (client->pixel(root, x, y) != screenshot_at(x, y)) return false;
        return client->pixel(root, 250, 200) == (owner_colour->load() & 0xFFFFFF);
    };
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return shows_blend();
    })) << std::hex << client->pixel(root, 101, 120) << " " << screenshot_at(101, 120);
    const std::uint32_t first_blend = client->pixel(root, 101, 120);
    EXPECT_NE(first_blend, 0x3050A0u);
    EXPECT_NE(first_blend, 0x800000u);

    // Once the server's exposures are drawn, nothing more is drawn while nothing changes.
    std::uint64_t settled = 0;
    ASSERT_TRUE(pump_for([&] {
        const auto before = presenter->frames_presented();
        presenter->flush();
        presenter->flush();
        settled = presenter->frames_presented();
        return settled == before;
    }));
    for (int i = 0; i < 5; ++i) presenter->flush();
    EXPECT_EQ(presenter->frames_presented(), settled) << "the overlapping popups were drawn again";

    // The owner drawn anew beneath them: both blend over its new pixels.
    owner_colour->store(0x20C040);
    invalidate_rect(w, std::nullopt, false);
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return shows_blend();
    })) << std::hex << client->pixel(root, 101, 120) << " " << screenshot_at(101, 120);
    EXPECT_NE(client->pixel(root, 101, 120), first_blend);

    // The ring's own alpha changes: its edge blends anew, the small popup over it too once drawn again.
    // The edge is read before the change: the presenter may show the new alpha before this thread reads it.
    const std::uint32_t before_pulse = client->pixel(root, 250, 101);
    ASSERT_TRUE(set_layered_alpha(ring, 200));
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return client->pixel(root, 250, 101) != before_pulse && client->pixel(root, 250, 101) == screenshot_at(250, 101);
    })) << std::hex << client->pixel(root, 250, 101) << " " << screenshot_at(250, 101);
}

// What a first-frame cover needs: once the display is flushed, a popup just
// laid over its owner is on the screen, not only composed.
TEST_F(PresenterTest, AFlushOfTheDisplayReturnsOnceAPopupJustLaidOverItsOwnerIsOnTheScreen) {
    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(owner_colour));
    pump_pending();
    presenter->flush();
    const std::uint32_t root = client->root();
    ASSERT_EQ(client->pixel(root, 200, 180), 0x3050A0u);

    const Hwnd cover = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, w, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image picture = Image::blank(200, 120);
    for (auto& p : picture.pixels) p = 0xFF20C040u;
    ASSERT_TRUE(update_layered_window(cover, picture, Point{150, 150}));
    pump_pending();
    ASSERT_TRUE(flush_display(ostrel::testing::kWaitLimit));
    EXPECT_EQ(client->pixel(root, 200, 180), 0x20C040u) << std::hex << client->pixel(root, 200, 180);

    presenter.reset();
    const auto without = flush_display(std::chrono::milliseconds(1));
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error(), Error::DisplayUnavailable);
}

// What a desktop panel does: publishes the work area on the root window (none: the whole screen).
void publish_work_area(const std::string& display, std::optional<Rect> work) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WORKAREA"), nullptr);
    if (atom && work) {
        const std::uint32_t v[] = {std::uint32_t(work->left), std::uint32_t(work->top), std::uint32_t(work->width()),
                                   std::uint32_t(work->height())};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 32, 4, v);
    } else if (atom) {
        xcb_delete_property(c, root, atom->atom);
    }
    std::free(atom);
    // A round trip before going: requests still unread when the connection
    // closes may be dropped by the server.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST_F(PresenterTest, AnOwnedPopupIsCutByTheWorkAreaNotByItsOwner) {
    const Rect screen = client->geometry(client->root());
    ASSERT_GT(screen.height(), 400);
    const std::int32_t panel_top = screen.bottom - 100;
    publish_work_area(xvfb()->display(), Rect{0, 0, screen.right, panel_top});
    ASSERT_TRUE(pump_for([&] { return !monitors().empty() && monitors().front().work.bottom == panel_top; }));

    auto owner_colour = std::make_shared<std::atomic<std::uint32_t>>(0x3050A0);
    const Hwnd w = make_window(Rect::from_xywh(100, panel_top - 200, 300, 150), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                               fill_and_log(owner_colour));
    auto popup_colour = std::make_shared<std::atomic<std::uint32_t>>(0xE0C020);
    make_window(Rect::from_xywh(350, panel_top - 100, 150, 150), WS_POPUP | WS_VISIBLE, w, WS_EX_NOACTIVATE,
                fill_and_log(popup_colour));
    pump_pending();
    presenter->flush();
    const std::uint32_t root = client->root();
    EXPECT_EQ(client->pixel(root, 470, panel_top - 20), 0xE0C020u) << "past its owner's edge, inside the work area";
    EXPECT_NE(client->pixel(root, 470, panel_top + 20), 0xE0C020u) << "over the panel";

    // The panel goes: the popup shows whole.
    publish_work_area(xvfb()->display(), std::nullopt);
    ASSERT_TRUE(pump_for([&] { return !monitors().empty() && monitors().front().work.bottom == screen.bottom; }));
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return client->pixel(root, 470, panel_top + 20) == 0xE0C020u;
    }));
}

TEST_F(PresenterTest, ALayeredWindowShowsOnlyItsPixelsThatAreNotFullyTransparent) {
    auto below = std::make_shared<std::atomic<std::uint32_t>>(0x208080);
    make_window(Rect::from_xywh(600, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(below));
    const Hwnd ghost = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image image = Image::blank(100, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) image.pixels[std::size_t(y) * 100 + std::size_t(x)] = 0xFFFF0000u;
    ASSERT_TRUE(update_layered_window(ghost, image, Point{650, 150}));
    pump_pending();
    presenter->flush();
    const std::uint32_t root = client->root();
    EXPECT_EQ(client->pixel(root, 660, 160), 0xFF0000u);
    EXPECT_EQ(client->pixel(root, 710, 160), 0x208080u) << "the transparent half shows what lies beneath";
}

// Also before the content has a frame of the page: the click waits for the
// screenshot it asks for (the browser drops input a page gets before its first
// paint) and then reaches the page, once.
TEST_F(PresenterTest, AClickOverAWebViewIsATrustedClickInThePage) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto view = open_page("app:x11#1", R"html(<!doctype html><body style="margin:0;background:#fff">
<script>window.__clicks = []; addEventListener('click', e => __clicks.push({t: e.isTrusted, x: e.clientX, y: e.clientY}));</script>
</body>)html");
    ASSERT_TRUE(view) << "the page did not open";
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0xDDDDDD);
    const Hwnd w = make_window(Rect::from_xywh(40, 40, 480, 320), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "with a frame of the page" : "before the page's first frame");
        ASSERT_TRUE(wait_for_script(view, "(window.__clicks = []).length", 0));
        auto content = std::make_shared<WebViewContent>(view->address(), w);
        if (framed) {
            ASSERT_TRUE(content->refresh());
        }
        ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 60, kViewWidth, kViewHeight), {}, true, content}));
        pump_pending();
        presenter->flush();
        take_log();

        client->click(40 + 100 + 50, 40 + 60 + 30);
        // Move, press and release all go to the page; none reaches the window procedure.
        ASSERT_TRUE(pump_for([&] { return content->pointer_events_delivered() >= 3; }));
        EXPECT_TRUE(wait_for_script(view, "JSON.stringify(window.__clicks)", R"([{"t":true,"x":50,"y":30}])"));
        EXPECT_TRUE(take_log().empty());
    }
    orvane::webview::destroy_webview("app:x11#1", view);
}

TEST_F(PresenterTest, AnAnimatedPageReachesTheScreenLiveWhileAHiddenOrCoveredOneTakesNoFrames) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    // The background steps through 60 reds a second, with no input at all.
    const std::string page = R"html(<!doctype html><style>
@keyframes glow { from { background: #000 } to { background: #f00 } }
body { margin: 0; animation: glow 1s steps(60) infinite }</style><body></body>)html";
    auto shown_view = open_page("app:x11#live", page);
    auto hidden_view = open_page("app:x11#hidden", page);
    auto covered_view = open_page("app:x11#covered", page);
    ASSERT_TRUE(shown_view && hidden_view && covered_view) << "the pages did not open";
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0xDDDDDD);
    const Hwnd shown = make_window(Rect::from_xywh(40, 40, 480, 320), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    const Hwnd hidden = make_window(Rect::from_xywh(40, 40, 480, 320), WS_POPUP, Hwnd::Null, 0, fill_and_log(colour));
    auto live = std::make_shared<WebViewContent>(shown_view->address(), shown);
    auto unseen = std::make_shared<WebViewContent>(hidden_view->address(), hidden);
    const Rect at = Rect::from_xywh(100, 60, kViewWidth, kViewHeight);
    ASSERT_TRUE(set_content_layer(shown, 1, ContentLayer{at, {}, true, live}));
    ASSERT_TRUE(set_content_layer(hidden, 1, ContentLayer{at, {}, true, unseen}));
    live->set_live(true);
    unseen->set_live(true);

    // Distinct pictures read back from the X server with no input at all,
    // until 20 have come (their rate is a benchmark's, not this test's). Each
    // read is a round trip to the presenter and the X server, and frames drawn
    // between two reads show as one: on two loaded cores under the thread
    // sanitizer, 20 live frames or more were drawn in 30 s and 9 read back.
    constexpr auto kTwentyFrames = std::chrono::minutes(2);
    std::size_t changes = 0;
    std::uint32_t last = 0;
    const bool lively = pump_until([&] {
        presenter->flush();
        const std::uint32_t now = client->pixel(client->root(), 40 + 100 + 10, 40 + 60 + 10);
        if (now != last) ++changes;
        last = now;
        return changes >= 20;
    }, kTwentyFrames);
    EXPECT_TRUE(lively) << "only " << changes << " distinct frames";
    EXPECT_GE(live->live_frames_drawn(), 20u);
    EXPECT_EQ(unseen->live_frames_drawn(), 0u) << "a window that is not drawn takes no frames";

    // A page shown in the same window but wholly under the live one's opaque
    // frames: the live one goes on, the one beneath takes none.
    auto beneath = std::make_shared<WebViewContent>(covered_view->address(), shown);
    ASSERT_TRUE(set_content_layer(shown, 0, ContentLayer{at, {}, true, beneath}));
    beneath->set_live(true);
    const std::uint64_t before = live->live_frames_drawn();
    changes = 0;
    EXPECT_TRUE(pump_until([&] {
        presenter->flush();
        const std::uint32_t now = client->pixel(client->root(), 40 + 100 + 10, 40 + 60 + 10);
        if (now != last) ++changes;
        last = now;
        return changes >= 20;
    }, kTwentyFrames)) << "only " << changes << " distinct frames over the covered page";
    EXPECT_GE(live->live_frames_drawn(), before + 20);
    EXPECT_EQ(beneath->live_frames_drawn(), 0u) << "a covered page takes no frames";

    live->set_live(false);
    unseen->set_live(false);
    beneath->set_live(false);
    orvane::webview::destroy_webview("app:x11#live", shown_view);
    orvane::webview::destroy_webview("app:x11#hidden", hidden_view);
    orvane::webview::destroy_webview("app:x11#covered", covered_view);
}

TEST_F(PresenterTest, AChangeWhoseLiveFrameTheBrowserDropsReachesTheScreenOnceThePageIsQuiet) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    // Frames close together, as a script's changes make them, and no input.
    auto view = open_page("app:x11#dropped", R"html(<!doctype html><body style="margin:0;background:#000">
<script>let on = false; window.__steps = setInterval(() => {
  document.body.style.background = (on = !on) ? '#204060' : '#402060'; }, 30);</script></body>)html");
    ASSERT_TRUE(view) << "the page did not open";
    auto colour = std::make_shared<std::atomic<std::uint32_t>>(0xDDDDDD);
    const Hwnd w = make_window(Rect::from_xywh(40, 40, 480, 320), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(colour));
    auto content = std::make_shared<WebViewContent>(view->address(), w);
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 60, kViewWidth, kViewHeight), {}, true, content}));
    content->set_live(true);
    ASSERT_TRUE(pump_for([&] {
        presenter->flush();
        return content->live_frames_drawn() >= 3;
    })) << "no live frames";

    // The page's last change comes in no frame of its own: the frames after
    // it carry the picture before.
    content->make_live_frames_stale_for_testing();
    ASSERT_TRUE(wait_for_script(view, "clearInterval(window.__steps), document.body.style.background = '#30c060', true",
                                true));
    const auto shown = [&] { return client->pixel(client->root(), 40 + 100 + 10, 40 + 60 + 10); };
    EXPECT_TRUE(pump_for([&] {
        presenter->flush();
        return shown() == 0x30C060u;
    })) << "the display shows " << std::hex << shown();
    content->set_live(false);
    orvane::webview::destroy_webview("app:x11#dropped", view);
}

// A display of its own with a compositing manager (the Debian package
// xcompmgr) blending see-through windows over what lies beneath.
class CompositedPresenter : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        manager.emplace(server.display());
        client = std::make_unique<XClient>(server.display());
        // The manager is up once it owns the selection.
        const bool up = ostrel::testing::eventually([&] { return client->selection_owned("_NET_WM_CM_S0"); },
                                                    ostrel::testing::kWaitLimit);
        if (!up) GTEST_SKIP() << "xcompmgr is not installed or did not start";
        auto p = x11::Presenter::start({server.display(), false, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
    }
    void TearDown() override {
        presenter.reset();
        manager.reset();
        WinsysTest::TearDown();
    }
    Xvfb server{"640x480x24"};
    std::optional<CompositingManager> manager;
    std::unique_ptr<XClient> client;
    std::unique_ptr<x11::Presenter> presenter;
};

TEST_F(CompositedPresenter, ALayeredWindowAtHalfAlphaBlendsWithWhatLiesBeneath) {
    auto below = std::make_shared<std::atomic<std::uint32_t>>(0x0000FF);
    make_window(Rect::from_xywh(50, 50, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, fill_and_log(below));
    const Hwnd banner = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    Image red = Image::blank(100, 60);
    std::fill(red.pixels.begin(), red.pixels.end(), 0xFFFF0000u);
    ASSERT_TRUE(update_layered_window(banner, red, Point{100, 100}));
    ASSERT_TRUE(set_layered_alpha(banner, 128));
    pump_pending();
    presenter->flush();
    // Half red over blue, as the manager draws the screen.
    const auto blended = [](std::uint32_t p) {
        return std::abs(int(p >> 16 & 0xFF) - 128) <= 8 && (p >> 8 & 0xFF) <= 8 && std::abs(int(p & 0xFF) - 127) <= 8;
    };
    std::uint32_t seen = 0;
    EXPECT_TRUE(ostrel::testing::eventually([&] { return blended(seen = client->pixel(client->root(), 150, 130)); },
                                            ostrel::testing::kWaitLimit))
        << std::hex << seen;
}

// A display of its own, ended under the presenter.
TEST(PresenterLosingItsDisplay, SaysSoOnceAndStopsWaitingForIt) {
    auto server = std::make_unique<Xvfb>();
    if (server->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    auto lost = std::make_shared<std::atomic<int>>(0);
    auto p = x11::Presenter::start({server->display(), false, [lost] { ++*lost; }});
    ASSERT_TRUE(p.has_value());
    auto presenter = std::move(*p);
    presenter->flush();
    EXPECT_EQ(lost->load(), 0);
    server.reset();  // ends the server
    ASSERT_TRUE(pump_until([&] { return lost->load() > 0; }, ostrel::testing::kWaitLimit));
    const auto start = std::chrono::steady_clock::now();
    presenter->flush();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no wait for a display that is gone";
    presenter.reset();
    EXPECT_EQ(lost->load(), 1);
}

TEST(PresenterWithoutDisplay, StartsNothing) {
    const auto lost = [] {};
    EXPECT_EQ(x11::Presenter::start({"127.0.0.1:99999", true, lost}).error(), Error::DisplayUnavailable);
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(x11::display_configured());
    EXPECT_EQ(x11::Presenter::start({"", true, lost}).error(), Error::DisplayUnavailable);
    if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
    // Nobody told of a lost display: refused before any connection.
    EXPECT_EQ(x11::Presenter::start({"127.0.0.1:99999", true, {}}).error(), Error::InvalidArgument);
}

}  // namespace
}  // namespace ostrel::winsys::testing
