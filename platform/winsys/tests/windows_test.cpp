// Window records: creation and destruction order, geometry messages, z-order,
// showing, regions, monitors and DPI, focus and capture.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <ostrel/winsys/compositor.h>

#include <future>
#include <memory>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

// Logs the lifecycle and geometry messages of a window under `name`.
Handler logging(std::string name) {
    // The name is captured by value because the handler outlives this call. Every branch ends in
    // nullopt, so the handler only watches and never answers a message itself.
    return [name](Hwnd, std::uint32_t msg, WParam w, LParam l) -> std::optional<LResult> {
        switch (msg) {
        case WM_CREATE: WinsysTest::note(name + " create"); break;
        case WM_DESTROY: WinsysTest::note(name + " destroy"); break;
        case WM_NCDESTROY: WinsysTest::note(name + " ncdestroy"); break;
        case WM_SHOWWINDOW: WinsysTest::note(name + (w ? " shown" : " hidden")); break;
        case WM_MOVE: WinsysTest::note(name + " move " + std::to_string(lparam_x(l)) + "," + std::to_string(lparam_y(l))); break;
        case WM_SIZE:
            // The first number is the kind of size change from wparam: 0 for an ordinary size, 2
            // for maximised. Width and height are packed into lparam.
            WinsysTest::note(name + " size " + std::to_string(w) + " " + std::to_string(lparam_x(l)) + "x" +
                             std::to_string(lparam_y(l)));
            break;
        case WM_ACTIVATE: WinsysTest::note(name + (w == WA_INACTIVE ? " deactivated" : " activated")); break;
        case WM_SETFOCUS: WinsysTest::note(name + " setfocus"); break;
        case WM_KILLFOCUS: WinsysTest::note(name + " killfocus"); break;
        case WM_CAPTURECHANGED: WinsysTest::note(name + " capturechanged"); break;
        case WM_DPICHANGED: WinsysTest::note(name + " dpi " + std::to_string(low_word(w))); break;
        default: break;
        }
        return std::nullopt;
    };
}

using WindowsTest = WinsysTest;

TEST_F(WindowsTest, DestructionTakesOwnedWindowsAndChildrenWithTheirMessages) {
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP, Hwnd::Null, 0, logging("top"));
    const Hwnd child = make_window(Rect::from_xywh(10, 10, 50, 50), WS_CHILD | WS_VISIBLE, top, 0, logging("child"));
    const Hwnd grandchild = make_window(Rect::from_xywh(1, 1, 5, 5), WS_CHILD, child, 0, logging("grandchild"));
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 20, 20), WS_POPUP, top, 0, logging("popup"));
    // Drops the creation messages, so the log below holds destruction alone.
    take_log();
    ASSERT_TRUE(destroy_window(top));
    // The owned popup goes first and completely. Then "destroy" runs from parent to child and
    // "ncdestroy" from child to parent, so a parent is still there while its children finish.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"popup destroy", "popup ncdestroy", "top destroy", "child destroy",
                                                    "grandchild destroy", "grandchild ncdestroy", "child ncdestroy",
                                                    "top ncdestroy"}));
    for (auto h : {top, child, grandchild, popup}) EXPECT_FALSE(is_window(h));
    EXPECT_EQ(destroy_window(top).error(), Error::InvalidWindow);
}

TEST_F(WindowsTest, CreationRefusedByTheProcedureLeavesNoWindow) {
    CreateParams p;
    p.class_name = "Missing";
    EXPECT_EQ(create_window(p).error(), Error::ClassNotFound);
    // Returning -1 from WM_CREATE is how a window procedure refuses creation.
    ASSERT_TRUE(register_class({"Refusing", 0, [](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
                                    return m == WM_CREATE ? -1 : def_window_proc(h, m, w, l);
                                }, std::nullopt, CursorId::Arrow}));
    p.class_name = "Refusing";
    EXPECT_EQ(create_window(p).error(), Error::CreationRefused);
    // The test makes no other window, so an empty list shows that the half-made one was removed.
    EXPECT_TRUE(top_level_windows().empty());
    // The class itself survives the refused creation, so its name is still taken.
    EXPECT_EQ(register_class({"Refusing", 0, def_window_proc, std::nullopt, CursorId::Arrow}).error(), Error::ClassExists);
}

TEST_F(WindowsTest, PositionChangesReportOnlyWhatChanged) {
    const Hwnd w = make_window(Rect::from_xywh(10, 20, 300, 200), WS_POPUP, Hwnd::Null, 0, logging("w"));
    take_log();
    // With SWP_NOSIZE the two zeros for the size are ignored, and SWP_NOMOVE does the same for the
    // position in the next call.
    ASSERT_TRUE(set_window_pos(w, HWND_TOP, 15, 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(set_window_pos(w, HWND_TOP, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER));
    ASSERT_TRUE(set_window_pos(w, HWND_TOP, 15, 25, 320, 240, SWP_NOZORDER));  // nothing changes
    // Three calls give two lines: the move sends no size message, the resize sends no move, and
    // the call that repeats the current rectangle sends neither.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w move 15,25", "w size 0 320x240"}));
    EXPECT_EQ(window_rect(w), Rect::from_xywh(15, 25, 320, 240));
    EXPECT_EQ(client_rect(w), Rect::from_xywh(0, 0, 320, 240));

    const Hwnd child = make_window(Rect::from_xywh(5, 6, 10, 10), WS_CHILD | WS_VISIBLE, w);
    // A child's position is relative to its parent: 15 + 5 = 20 and 25 + 6 = 31.
    EXPECT_EQ(window_rect(child), Rect::from_xywh(20, 31, 10, 10));
    EXPECT_EQ(client_to_screen(child, {1, 1}), (Point{21, 32}));
    EXPECT_EQ(screen_to_client(child, {21, 32}), (Point{1, 1}));
}

TEST_F(WindowsTest, SizesOverTheSurfaceLimitAreRefusedAndChangeNothing) {
    const Hwnd w = make_window(Rect::from_xywh(10, 20, 300, 200), WS_POPUP, Hwnd::Null, 0, logging("w"));
    take_log();
    // Each call also asks for a move to 0,0. The unchanged rectangle checked below shows that a
    // refused size does not leave the move half done.
    for (const auto& [cx, cy] : {std::pair{32000, 32000}, {kMaxSurfaceExtent + 1, 10}, {10, kMaxSurfaceExtent + 1}})
        EXPECT_EQ(set_window_pos(w, HWND_TOP, 0, 0, cx, cy, SWP_NOZORDER).error(), Error::InvalidArgument) << cx << "x" << cy;
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(window_rect(w), Rect::from_xywh(10, 20, 300, 200));
    // A move keeps the size it has.
    ASSERT_TRUE(set_window_pos(w, HWND_TOP, 0, 0, 32000, 32000, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_EQ(window_rect(w), Rect::from_xywh(0, 0, 300, 200));
    // The limit itself is still allowed; the first refused extent is one more.
    ASSERT_TRUE(set_window_pos(w, HWND_TOP, 0, 0, kMaxSurfaceExtent, 1, SWP_NOZORDER));
    EXPECT_EQ(window_rect(w).width(), kMaxSurfaceExtent);

    ASSERT_TRUE(register_class({"Huge", 0, def_window_proc, std::nullopt, CursorId::Arrow}));
    CreateParams p;
    p.class_name = "Huge";
    p.width = 32000, p.height = 32000;
    EXPECT_EQ(create_window(p).error(), Error::InvalidArgument);
    // Image::blank answers an extent over the limit with an empty image instead of an error.
    EXPECT_TRUE(Image::blank(kMaxSurfaceExtent + 1, 1).empty());
    EXPECT_TRUE(Image::blank(1, 32000).pixels.empty());
}

TEST_F(WindowsTest, ShowingMaximisingAndRestoring) {
    // The work area is 40 shorter than the monitor, so the maximised rectangle shows which of the
    // two was used.
    set_monitors({Monitor{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 96, true, "m"}});
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP, Hwnd::Null, 0, logging("w"));
    take_log();
    // The result tells whether the window was visible before the call, not whether showing it
    // worked.
    EXPECT_FALSE(show_window(w, SW_SHOW));
    EXPECT_TRUE(is_window_visible(w));
    EXPECT_EQ(active_window(), w);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w shown", "w activated", "w setfocus"}));

    show_window(w, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(is_zoomed(w));
    EXPECT_EQ(window_rect(w), (Rect{0, 0, 1000, 760}));  // the work area
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w move 0,0", "w size 2 1000x760"}));
    // Restoring brings back the rectangle from before maximising.
    show_window(w, SW_RESTORE);
    EXPECT_FALSE(is_zoomed(w));
    EXPECT_EQ(window_rect(w), Rect::from_xywh(100, 100, 300, 200));
    take_log();

    const Hwnd child = make_window(Rect::from_xywh(0, 0, 10, 10), WS_CHILD | WS_VISIBLE, w);
    show_window(w, SW_HIDE);
    // The child still has WS_VISIBLE in its style; visibility also depends on its parent.
    EXPECT_FALSE(is_window_visible(child));  // a hidden parent hides its children
    // No other top-level window exists to take over, so hiding the active one leaves none active.
    EXPECT_EQ(active_window(), Hwnd::Null);
}

TEST_F(WindowsTest, MessageOnlyWindowsTakeMessagesButNeverShow) {
    CreateParams p;
    p.class_name = "Test";
    // WS_VISIBLE is asked for on purpose: for a message-only window neither the style nor
    // show_window has an effect on visibility.
    p.style = WS_POPUP | WS_VISIBLE;
    p.parent = HWND_MESSAGE;
    auto w = create_window(p);
    ASSERT_TRUE(w);
    EXPECT_FALSE(is_window_visible(*w));
    show_window(*w, SW_SHOW);
    EXPECT_FALSE(is_window_visible(*w));
    EXPECT_TRUE(top_level_windows().empty());
    EXPECT_TRUE(post_message(*w, WM_USER, 0, 0));
    Message m;
    // The posted message is the first one found, so creating and showing the window left nothing
    // in the queue ahead of it.
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.hwnd, *w);
}

TEST_F(WindowsTest, ZOrderKeepsTopmostWindowsAbove) {
    const Hwnd a = make_window(Rect::from_xywh(0, 0, 10, 10));
    const Hwnd b = make_window(Rect::from_xywh(0, 0, 10, 10));
    const Hwnd t = make_window(Rect::from_xywh(0, 0, 10, 10), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_TOPMOST);
    const Hwnd c = make_window(Rect::from_xywh(0, 0, 10, 10));
    // New windows go on top of their own group. So c, made last, lands above b and a but below the
    // topmost t.
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{t, c, b, a}));
    // HWND_TOP raises a only to the top of the ordinary windows.
    ASSERT_TRUE(set_window_pos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{t, a, c, b}));
    ASSERT_TRUE(set_window_pos(t, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{t, a, c, b}));  // still topmost
    // Leaving the topmost group takes this explicit call. Only then can the next call place t
    // directly below b.
    ASSERT_TRUE(set_window_pos(t, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    ASSERT_TRUE(set_window_pos(t, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{a, c, b, t}));
    // "Next" means the window below and "previous" the one above.
    EXPECT_EQ(get_window(c, GW_HWNDNEXT), b);
    EXPECT_EQ(get_window(c, GW_HWNDPREV), a);
    // The topmost window is on top where the pointer is.
    EXPECT_EQ(window_from_point({5, 5}), a);
}

// The display keeps an owned window above its owner; so must the window
// list, or a press on a popup over a raised owner reaches the owner.
TEST_F(WindowsTest, OwnedWindowsStayAboveTheirOwnerWhateverIsRaised) {
    // The ownership forms a chain: tip belongs to peek and peek to host. The window other is
    // unrelated and starts out covering all three.
    const Hwnd host = make_window(Rect::from_xywh(0, 0, 100, 100));
    const Hwnd peek = make_window(Rect::from_xywh(0, 0, 50, 100), WS_POPUP | WS_VISIBLE, host);
    const Hwnd tip = make_window(Rect::from_xywh(40, 0, 20, 20), WS_POPUP | WS_VISIBLE, peek);
    const Hwnd other = make_window(Rect::from_xywh(0, 0, 100, 100));
    const Hwnd later = make_window(Rect::from_xywh(0, 0, 20, 20));
    ASSERT_TRUE(set_owner(later, host));
    // Giving a window an owner does not move it when it already lies above that owner.
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{later, other, tip, peek, host}));
    ASSERT_TRUE(set_window_pos(host, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    // Raising host past other takes every window it owns along, directly or through peek, and they
    // keep their order among themselves.
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{later, tip, peek, host, other}));
    // This point lies in peek, host and other, but outside tip and later. Only the order of the
    // list makes peek the answer.
    EXPECT_EQ(window_from_point({10, 50}), peek);
    EXPECT_EQ(window_from_point({45, 5}), tip);
    // An owned window sent down goes no lower than just above its owner.
    ASSERT_TRUE(set_window_pos(peek, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(top_level_windows(), (std::vector<Hwnd>{later, tip, peek, host, other}));
    // An unrelated window may still be raised above the whole group.
    ASSERT_TRUE(set_window_pos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(window_from_point({10, 50}), other);
}

TEST_F(WindowsTest, RegionsShapeHitTesting) {
    const Hwnd back = make_window(Rect::from_xywh(0, 0, 100, 100));
    const Hwnd front = make_window(Rect::from_xywh(0, 0, 100, 100));
    const Hwnd child = make_window(Rect::from_xywh(50, 50, 50, 50), WS_CHILD | WS_VISIBLE, front);
    EXPECT_EQ(window_from_point({60, 60}), child);
    // The region cuts off the children too: 60,60 hit the child a moment ago and now falls through
    // to the window behind.
    ASSERT_TRUE(set_window_region(front, Region{{0, 0, 40, 40}}));
    EXPECT_EQ(window_from_point({10, 10}), front);
    EXPECT_EQ(window_from_point({60, 60}), back);  // outside the region: the window below
    // Passing nullopt removes the region, so the whole rectangle takes hits again.
    ASSERT_TRUE(set_window_region(front, std::nullopt));
    enable_window(child, false);
    EXPECT_EQ(window_from_point({60, 60}), front);  // a disabled child takes no input
    EXPECT_EQ(window_from_point({500, 500}), Hwnd::Null);
    // Within one top-level window, whatever lies above it.
    const Hwnd back_child = make_window(Rect::from_xywh(50, 50, 50, 50), WS_CHILD | WS_VISIBLE, back);
    // The front window still covers this point. The search is limited to the given root, so what
    // lies above it does not matter.
    EXPECT_EQ(window_from_point_in(back, {60, 60}), back_child);
    EXPECT_EQ(window_from_point_in(back, {10, 10}), back);
    EXPECT_EQ(window_from_point_in(back, {500, 500}), Hwnd::Null);
    show_window(back, SW_HIDE);
    EXPECT_EQ(window_from_point_in(back, {60, 60}), Hwnd::Null);
}

TEST_F(WindowsTest, FrameAttributesBelongToTopLevelWindows) {
    const Hwnd top = make_window(Rect::from_xywh(10, 20, 300, 200));
    const Hwnd child = make_window(Rect::from_xywh(5, 5, 50, 50), WS_CHILD | WS_VISIBLE, top);
    EXPECT_EQ(window_frame(top), WindowFrame{});
    ASSERT_TRUE(set_window_frame_attributes(top, {.corners = CornerPreference::Round, .border = FrameColor::none()}));
    // Fields left out of a change keep their earlier values, so this call must not reset the
    // corners and border set just before.
    ASSERT_TRUE(set_window_frame_attributes(top, {.caption = FrameColor::of(Color::rgb(0x202020)),
                                                  .caption_text = FrameColor::of(Color::rgb(0xFFFFFF)),
                                                  .dark = true,
                                                  .extended = FrameMargins{0, 0, 0, 1}}));
    WindowFrame want;
    want.corners = CornerPreference::Round;  // kept by the second change
    want.border = FrameColor::none();
    want.caption = FrameColor::of(Color::rgb(0x202020));
    want.caption_text = FrameColor::of(Color::rgb(0xFFFFFF));
    want.dark = true;
    want.extended = {0, 0, 0, 1};
    EXPECT_EQ(window_frame(top), want);
    // The frame attributes add nothing to the bounds, which equal the window rectangle.
    EXPECT_EQ(extended_frame_bounds(top), Rect::from_xywh(10, 20, 300, 200));

    EXPECT_EQ(set_window_frame_attributes(top, {.corners = static_cast<CornerPreference>(4)}).error(),
              Error::InvalidArgument);
    // A child exists but has no frame of its own, so the error is InvalidArgument. A handle with
    // no window behind it gives InvalidWindow instead.
    EXPECT_EQ(set_window_frame_attributes(child, {.dark = true}).error(), Error::InvalidArgument);
    EXPECT_EQ(window_frame(child).error(), Error::InvalidArgument);
    EXPECT_EQ(extended_frame_bounds(child).error(), Error::InvalidArgument);
    const Hwnd gone{12345};
    EXPECT_EQ(set_window_frame_attributes(gone, {.dark = true}).error(), Error::InvalidWindow);
    EXPECT_EQ(window_frame(gone).error(), Error::InvalidWindow);
    EXPECT_EQ(extended_frame_bounds(gone).error(), Error::InvalidWindow);

    // Flushing needs someone composing for a display.
    EXPECT_EQ(flush_composition().error(), Error::DisplayUnavailable);
    // The listener composes each root window that is reported as changed, which gives
    // flush_composition() a composer to work with.
    set_change_listener([](Hwnd root) { (void)compose_window(root); });
    show_window(top, SW_SHOW);
    EXPECT_TRUE(flush_composition());
}

TEST_F(WindowsTest, MonitorsAndDpi) {
    EXPECT_EQ(monitors(), (std::vector<Monitor>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true, "virtual"}}));
    // The window starts to the right of the only monitor. The change below puts a 144 DPI monitor
    // under it: x from 2000 to 2400 lies within 1920 to 3840.
    const Hwnd w = make_window(Rect::from_xywh(2000, 100, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, logging("w"));
    set_monitors({Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "left"},
                  Monitor{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 144, false, "right"}});
    // The new value can be read at once, before any pumping.
    EXPECT_EQ(dpi_for_window(w), 144u);
    pump_pending();
    auto log = take_log();
    // Searched for instead of compared as a whole, so other messages from the change do not matter
    // here.
    EXPECT_NE(std::find(log.begin(), log.end(), "w dpi 144"), log.end());
    EXPECT_EQ(monitor_from_point({-50, 10}, MONITOR_DEFAULTTONULL), std::nullopt);
    EXPECT_EQ(monitor_from_point({-50, 10}, MONITOR_DEFAULTTONEAREST)->name, "left");
    // The point is nearer to the right monitor, as the next check shows, so this result comes from
    // the primary flag alone.
    EXPECT_EQ(monitor_from_point({5000, 10}, MONITOR_DEFAULTTOPRIMARY)->name, "left");
    EXPECT_EQ(monitor_from_point({5000, 10}, MONITOR_DEFAULTTONEAREST)->name, "right");
    // An empty list does not leave the system without monitors: a single one at 96 DPI takes its
    // place.
    set_monitors({});
    EXPECT_EQ(monitors().size(), 1u);
    EXPECT_EQ(dpi_for_window(w), 96u);
}

TEST_F(WindowsTest, FocusActivationAndCaptureTellBothSides) {
    const Hwnd a = make_window(Rect::from_xywh(0, 0, 10, 10), WS_POPUP, Hwnd::Null, 0, logging("a"));
    const Hwnd b = make_window(Rect::from_xywh(0, 0, 10, 10), WS_POPUP, Hwnd::Null, 0, logging("b"));
    const Hwnd bc = make_window(Rect::from_xywh(0, 0, 5, 5), WS_CHILD | WS_VISIBLE, b, 0, logging("bc"));
    set_active_window(a);
    take_log();
    set_focus(bc);
    // Focusing a child activates its top-level window. The old side is told first, focus before
    // activation; on the new side activation comes before focus.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"a killfocus", "a deactivated", "b activated", "bc setfocus"}));
    EXPECT_EQ(focus(), bc);
    EXPECT_EQ(active_window(), b);

    // No line is logged for gaining capture. Window a is told when b takes it over, and b when it
    // is released.
    set_capture(a);
    set_capture(b);
    release_capture();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"a capturechanged", "b capturechanged"}));
    EXPECT_EQ(capture(), Hwnd::Null);

    // The focus is on the child bc, which goes with b, so both focus and activation end up empty.
    ASSERT_TRUE(destroy_window(b));
    EXPECT_EQ(focus(), Hwnd::Null);
    EXPECT_EQ(active_window(), Hwnd::Null);
}

TEST_F(WindowsTest, UserDataTextStyleAndSubclassing) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 10, 10));
    // Returns the previous value, which is 0 for a new window.
    EXPECT_EQ(set_user_data(w, 42), 0u);
    EXPECT_EQ(user_data(w), 42u);
    ASSERT_TRUE(set_window_text(w, "Ostrel"));
    EXPECT_EQ(window_text(w), "Ostrel");
    // WS_VISIBLE is left out here and yet stays set: changing the style does not hide a window.
    ASSERT_TRUE(set_style(w, WS_POPUP | WS_SYSMENU));
    EXPECT_EQ(style(w), WS_POPUP | WS_SYSMENU | WS_VISIBLE);  // visibility is kept
    // A predefined button subclassed the way caption buttons are.
    CreateParams button;
    button.class_name = "BUTTON";
    button.style = WS_CHILD | WS_VISIBLE;
    button.parent = w;
    button.width = button.height = 1;
    auto b = create_window(button);
    ASSERT_TRUE(b);
    EXPECT_EQ(send_message(*b, BM_CLICK, 0, 0), 0);
    // The new procedure answers one message and hands the rest to def_window_proc. The call
    // returns the old procedure, which can still be called directly: it answers 0 where the new
    // one answers 7.
    auto old = set_window_proc(w, [&](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == BM_CLICK) return 7;
        return def_window_proc(h, m, wp, lp);
    });
    ASSERT_TRUE(old);
    EXPECT_EQ(send_message(w, BM_CLICK, 0, 0), 7);
    EXPECT_EQ(call_window_proc(*old, w, BM_CLICK, 0, 0), 0);
    // Replacing the procedure leaves the window's class as it was.
    EXPECT_EQ(class_name(w), "Test");
}

// A thread that never made a queue asks for changes to this thread's window:
// it is told WrongThread at once (it owns no window), and no queue is made.
TEST_F(WindowsTest, AThreadWithoutAQueueIsToldWrongThreadRatherThanWaiting) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 50, 50));
    struct Answers {
        // InvalidArgument serves as the mark for "no error seen". The checks expect WrongThread,
        // so a call that wrongly succeeds fails them.
        Error pos = Error::InvalidArgument, destroy = Error::InvalidArgument, timer = Error::InvalidArgument,
              paint = Error::InvalidArgument;
    };
    // Shared because the detached thread may outlive the test. It also takes the window handle by
    // value, so it refers to no local of the test.
    auto answered = std::make_shared<std::promise<Answers>>();
    auto future = answered->get_future();
    // Detached: were it to hang, the test fails instead of hanging with it.
    std::thread([w, answered] {
        auto error_of = [](const auto& result) { return result ? Error::InvalidArgument : result.error(); };
        Answers a;
        a.pos = error_of(set_window_pos(w, HWND_TOP, 5, 5, 0, 0, SWP_NOSIZE));
        a.destroy = error_of(destroy_window(w));
        a.timer = error_of(set_timer(w, 1, 10));
        a.paint = error_of(begin_paint(w));
        answered->set_value(a);
    }).detach();
    ASSERT_EQ(future.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready) << "the other thread is stuck";
    const auto a = future.get();
    EXPECT_EQ(a.pos, Error::WrongThread);
    EXPECT_EQ(a.destroy, Error::WrongThread);
    EXPECT_EQ(a.timer, Error::WrongThread);
    EXPECT_EQ(a.paint, Error::WrongThread);
    // The refused calls must have had no effect: the window was neither destroyed nor moved to
    // 5,5.
    EXPECT_TRUE(is_window(w));
    EXPECT_EQ(window_rect(w), Rect::from_xywh(0, 0, 50, 50));
}

TEST_F(WindowsTest, OwnersChangeWithoutLoopsAndTakeTheirOwnedWindowsAlong) {
    const Hwnd host = make_window(Rect::from_xywh(0, 0, 200, 100));
    const Hwnd child = make_window(Rect::from_xywh(0, 0, 10, 10), WS_CHILD | WS_VISIBLE, host);
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 20, 20), WS_POPUP, Hwnd::Null, 0, logging("popup"));
    const Hwnd other = make_window(Rect::from_xywh(0, 0, 20, 20));

    // The owner is the given window's top-level window, from any thread.
    auto set = std::async(std::launch::async, [&] { return set_owner(popup, child); });
    ASSERT_EQ(set.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    // The result is the previous owner, and this popup had none.
    EXPECT_EQ(set.get(), Hwnd::Null);
    EXPECT_EQ(owner(popup), host);
    EXPECT_EQ(get_window(popup, GW_OWNER), host);

    // The popup is already owned by host, so the reverse link would close a circle.
    EXPECT_EQ(set_owner(host, popup).error(), Error::InvalidArgument) << "a loop";
    EXPECT_EQ(set_owner(child, other).error(), Error::InvalidArgument) << "a child has a parent, not an owner";
    EXPECT_EQ(set_owner(popup, Hwnd(0x1234)).error(), Error::InvalidWindow);
    // The refused calls left the owner as it was.
    EXPECT_EQ(owner(popup), host);

    ASSERT_EQ(set_owner(popup, other), host);
    // Moved away and back, so the destruction below follows the present owner and not the first
    // one set.
    ASSERT_EQ(set_owner(popup, host), other);
    take_log();
    ASSERT_TRUE(destroy_window(host));
    EXPECT_FALSE(is_window(popup));
    EXPECT_EQ(take_log(), (std::vector<std::string>{"popup destroy", "popup ncdestroy"}));
    // Null is a valid argument and means no owner, so clearing an owner that was never set
    // succeeds.
    ASSERT_EQ(set_owner(other, Hwnd::Null), Hwnd::Null);
}

}  // namespace
}  // namespace ostrel::winsys::testing
