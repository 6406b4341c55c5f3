// Input translation: pointer and key input become the design's messages for
// the right window, with capture, leave tracking, double clicks, pass-through
// hit codes, the move/size loop and content layers.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <ostrel/winsys/compositor.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

// Injects pointer and key input in screen coordinates, pumps the message queue and compares the
// lines that the windows' procedures wrote to the fixture's shared log. Reading that log with
// take_log also empties it, so tests pump and discard the creation messages before the input they
// judge. Where a second thread owns a window or plays the user, atomic flags order the steps and
// the thread is joined before the locals it refers to go away. Content layers are checked through
// a source that records its events, and cursors through the current cursor and a change counter.
std::string point_text(LParam l) { return std::to_string(lparam_x(l)) + "," + std::to_string(lparam_y(l)); }

// Logs pointer and key messages as "<name> <message> <details>"; `hit` answers WM_NCHITTEST.
Handler input_logger(std::string name, std::function<std::intptr_t(Point client)> hit = nullptr) {
    // The name and the hit function are captured by value, because the handler outlives this call.
    // A returned value means the message is handled; nullopt leaves it to the default procedure.
    return [name, hit](Hwnd h, std::uint32_t msg, WParam w, LParam l) -> std::optional<LResult> {
        auto n = [&](std::string s) { WinsysTest::note(name + " " + s); };
        switch (msg) {
        case WM_NCHITTEST:
            // WM_NCHITTEST carries screen coordinates. Converting them lets a test describe its
            // regions from the window's own corner: for a window at 300,0 the screen point 495,50
            // is tested as 195,50.
            if (hit) return hit(screen_to_client(h, {lparam_x(l), lparam_y(l)}));
            return std::nullopt;
        case WM_MOUSEMOVE: n("move " + point_text(l)); return 0;
        // The " L" suffix shows that the message itself reports the left button as held.
        case WM_LBUTTONDOWN: n("ldown " + point_text(l) + ((w & MK_LBUTTON) ? " L" : "")); return 0;
        case WM_LBUTTONUP: n("lup " + point_text(l)); return 0;
        case WM_LBUTTONDBLCLK: n("ldbl " + point_text(l)); return 0;
        case WM_RBUTTONUP: n("rup " + point_text(l)); return 0;
        // WM_CONTEXTMENU carries screen coordinates, unlike the button messages, so one right
        // click logs 290,190 for the release and 390,290 here.
        case WM_CONTEXTMENU: n("contextmenu " + point_text(l)); return 0;
        case WM_MOUSEWHEEL: n("wheel " + std::to_string(high_word_signed(w))); return 0;
        case WM_MOUSELEAVE: n("leave"); return 0;
        // For the non-client messages wParam is the hit code, so the number logged tells which
        // part was hit: 2 is HTCAPTION and 11 is HTRIGHT.
        case WM_NCMOUSEMOVE: n("ncmove " + std::to_string(w)); return 0;
        case WM_NCLBUTTONDOWN: n("ncldown " + std::to_string(w)); break;  // default runs the move loop
        case WM_ENTERSIZEMOVE: n("entersizemove"); return 0;
        case WM_EXITSIZEMOVE: n("exitsizemove"); return 0;
        // The low 16 bits of wParam hold the pointer id; the mask drops the flags above them.
        case WM_POINTERDOWN: n("pointerdown " + std::to_string(w & 0xFFFF) + " " + point_text(l)); return 0;
        case WM_POINTERUPDATE: n("pointerupdate " + std::to_string(w & 0xFFFF) + " " + point_text(l)); return 0;
        case WM_POINTERUP: n("pointerup " + std::to_string(w & 0xFFFF) + " " + point_text(l)); return 0;
        // Shift is read while the message is handled, so the suffix checks that the key state
        // keeps step with the queue. The press of Shift itself already counts as shifted.
        case WM_KEYDOWN: n("keydown " + std::to_string(w) + (key_state(VK_SHIFT) < 0 ? " shift" : "")); return 0;
        case WM_KEYUP: n("keyup " + std::to_string(w)); return 0;
        case WM_SYSKEYDOWN: n("syskeydown " + std::to_string(w)); return 0;
        case WM_CHAR: n(std::string("char ") + char(w)); return 0;
        case WM_SYSCHAR: n(std::string("syschar ") + char(w)); return 0;
        default: break;
        }
        return std::nullopt;
    };
}

void pointer(PointerInput::Kind kind, Point p, PointerButton b = PointerButton::None, int wheel = 0) {
    inject_pointer({kind, b, p, wheel});
}
// Nothing is pumped between press and release, so both wait in the queue until the test pumps.
void click(Point p, PointerButton b = PointerButton::Left) {
    pointer(PointerInput::Kind::Down, p, b);
    pointer(PointerInput::Kind::Up, p, b);
}
// Sends one edge of a key. A full stroke takes two calls, and a second press without a release
// between them counts as a repeat.
void key(std::uint32_t vk, bool down) { inject_key({vk, down, 0}); }

using InputTest = WinsysTest;

TEST_F(InputTest, TouchAndPenArePointerMessagesWithTheirOwnStateAndLeaveTheMouseButtonsAlone) {
    make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("top"));
    pump_pending();
    take_log();
    using K = PointerInput::Kind;
    // The members after the wheel are pointer type, id and pressure. The touch and the pen are
    // down at the same time, so their states must be kept apart by id.
    inject_pointer({K::Down, PointerButton::Left, {150, 120}, 0, PointerType::Touch, 7, 1});
    EXPECT_FALSE(key_state(VK_LBUTTON) < 0);
    inject_pointer({K::Move, PointerButton::Left, {160, 125}, 0, PointerType::Touch, 7, 1});
    inject_pointer({K::Down, PointerButton::Left, {200, 150}, 0, PointerType::Pen, 0x8001, 0.25});
    inject_pointer({K::Up, PointerButton::Left, {160, 125}, 0, PointerType::Touch, 7, 0});
    pump_pending();
    // 0x8001 is 32769, so the top bit of a 16-bit id has to survive the trip through wParam.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"top pointerdown 7 150,120", "top pointerupdate 7 160,125",
                                                    "top pointerdown 32769 200,150", "top pointerup 7 160,125"}));
    // A finished touch can still be looked up after its release; only its down flag has changed.
    const auto touch = pointer_info(7);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->type, PointerType::Touch);
    EXPECT_FALSE(touch->down);
    const auto pen = pointer_info(0x8001);
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->type, PointerType::Pen);
    EXPECT_DOUBLE_EQ(pen->pressure, 0.25);
    EXPECT_TRUE(pen->down);
    EXPECT_FALSE(pointer_info(99));
    // Asked again after the pump, since handling the messages must not press the mouse button
    // either, and the pen is still down here.
    EXPECT_FALSE(key_state(VK_LBUTTON) < 0);
}

TEST_F(InputTest, ClicksReachTheDeepestWindowInClientPixels) {
    const Hwnd top = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("top"));
    // A child is placed in its parent's client pixels, so this one covers 150,140 to 250,240 on
    // the screen and a click at 160,150 is its 10,10.
    make_window(Rect::from_xywh(50, 40, 100, 100), WS_CHILD | WS_VISIBLE, top, 0, input_logger("child"));
    // Creating the windows may have activated one. Clearing that first makes the later check prove
    // that the click did it.
    set_active_window(Hwnd::Null);
    pump_pending();
    take_log();
    pointer(PointerInput::Kind::Move, {110, 105});
    click({160, 150});
    // Inside the top window but outside the child, so the top window gets it at 290,190.
    click({390, 290}, PointerButton::Right);
    pointer(PointerInput::Kind::Wheel, {390, 290}, PointerButton::None, -WHEEL_DELTA);
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"top move 10,5", "child ldown 10,10 L", "child lup 10,10",
                                                    "top rup 290,190", "top contextmenu 390,290", "top wheel -120"}));
    EXPECT_EQ(active_window(), top);  // the click activated it
    EXPECT_EQ(cursor_pos(), (Point{390, 290}));
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleAndPressesWithinTheTime) {
    // A registered class needs a procedure that answers every message, so whatever the logger
    // leaves open goes to def_window_proc.
    WindowProc plain = [log = input_logger("plain")](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
        if (auto r = log(h, m, w, l)) return *r;
        return def_window_proc(h, m, w, l);
    };
    ASSERT_TRUE(register_class({"Plain", 0, plain, std::nullopt, CursorId::Arrow}));
    // This window uses the fixture's class, which must accept double clicks for the first case to
    // hold.
    make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("dbl"));
    CreateParams p;
    p.class_name = "Plain";
    p.style = WS_POPUP | WS_VISIBLE;
    // Placed beside the other window, so that the point 210,10 can only hit this one, at its
    // 10,10.
    p.x = 200, p.y = 0, p.width = 100, p.height = 100;
    ASSERT_TRUE(create_window(p));
    pump_pending();
    take_log();

    // The expected lines cover the second click only; the log of the first is thrown away.
    struct Case {
        const char* name;
        Point at;
        std::chrono::milliseconds between;
        std::vector<std::string> second_press;
    };
    // 400 ms and 501 ms lie on either side of the double-click time. The last case stays well
    // within it, so only the class can explain its plain press.
    const Case cases[] = {
        {"within the time", {10, 10}, 400ms, {"dbl ldbl 10,10", "dbl lup 10,10"}},
        {"too late", {10, 10}, 501ms, {"dbl ldown 10,10 L", "dbl lup 10,10"}},
        {"class without double clicks", {210, 10}, 100ms, {"plain ldown 10,10 L", "plain lup 10,10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->advance(10s);  // forget earlier clicks
        click(c.at);
        pump_pending();
        take_log();
        // The tests move the fixture's clock by hand, so the gaps are exact and cost no real time.
        clock->advance(c.between);
        click(c.at);
        pump_pending();
        EXPECT_EQ(take_log(), c.second_press);
    }
    // Two clicks far apart that a busy thread takes in one go stay two clicks.
    clock->advance(10s);
    // The first click is still queued when the clock moves. The two presses stay single only if
    // each keeps the time it was injected, 600 ms apart, rather than the time both are handled.
    click({10, 10});
    clock->advance(600ms);
    click({10, 10});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"dbl ldown 10,10 L", "dbl lup 10,10", "dbl ldown 10,10 L",
                                                    "dbl lup 10,10"}));
}

TEST_F(InputTest, TransparentHitsPassToTheWindowBelowAndCaptureKeepsThePointer) {
    make_window(Rect::from_xywh(0, 0, 200, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("host"));
    // A sheet over the host that lets its lower half through (as over a tab bar).
    const Hwnd sheet = make_window(Rect::from_xywh(0, 0, 200, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_NOACTIVATE,
                                   input_logger("sheet", [](Point c) { return c.y >= 100 ? HTTRANSPARENT : HTCLIENT; }));
    pump_pending();
    take_log();
    // The sheet was created last and lies on top. It keeps the click at y 10 and lets the one at y
    // 150 through to the host.
    click({10, 10});
    click({10, 150});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"sheet ldown 10,10 L", "sheet lup 10,10", "host ldown 10,150 L",
                                                    "host lup 10,150"}));
    set_capture(sheet);
    // The point lies outside both windows, and at a height where the sheet would call itself
    // transparent. Capture overrides both, and the coordinates still count from the sheet's
    // corner.
    pointer(PointerInput::Kind::Move, {500, 150});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"sheet move 500,150"}));
    // The capture has to go before the next part, or the sheet would receive the moves meant for
    // the page and its frame.
    release_capture();

    // A child that lets its right edge through hands it to its parent, not to
    // the window below the parent (a page over its window's resize border).
    const Hwnd frame = make_window(Rect::from_xywh(300, 0, 200, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                   input_logger("frame", [](Point c) { return c.x >= 190 ? HTRIGHT : HTCLIENT; }));
    // The page covers the whole frame. At client x 195 it answers HTTRANSPARENT, the frame is
    // asked next and answers HTRIGHT, and the move arrives as a non-client one with code 11.
    make_window(Rect::from_xywh(0, 0, 200, 200), WS_CHILD | WS_VISIBLE, frame, 0,
                input_logger("page", [](Point c) { return c.x >= 190 ? HTTRANSPARENT : HTCLIENT; }));
    pump_pending();
    take_log();
    pointer(PointerInput::Kind::Move, {350, 50});
    pointer(PointerInput::Kind::Move, {495, 50});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"page move 50,50", "frame ncmove 11"}));
}

// A see-through window of another thread over the host (a popup's or an
// overlay's) hands a click on to the host once, not back and forth.
TEST_F(InputTest, AClickThroughAnotherThreadsSeeThroughWindowReachesTheWindowBelow) {
    make_window(Rect::from_xywh(0, 0, 200, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("host"));
    pump_pending();
    take_log();
    // The main thread may click only once the overlay exists, and the overlay must stay until the
    // click has arrived; these two flags mark the two moments.
    std::atomic<bool> ready{false}, done{false};
    std::thread overlay([&] {
        const Hwnd o = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_NOACTIVATE,
                                   input_logger("overlay", [](Point) { return HTTRANSPARENT; }));
        // From here the thread keeps pumping, so it can answer hit tests for its window while the
        // main thread injects. It then destroys the window on the thread that created it.
        ready = true;
        (void)pump_until([&] { return done.load(); }, ostrel::testing::kWaitLimit);
        (void)destroy_window(o);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    click({20, 30});
    std::vector<std::string> seen;
    (void)pump_until([&] {
        // The two lines may come in different rounds of the pump, and take_log empties the log
        // each time, so they are gathered here.
        for (auto& line : take_log()) seen.push_back(std::move(line));
        return seen.size() >= 2;
    }, ostrel::testing::kWaitLimit);
    done = true;
    // The thread uses both flags by reference and so has to end before they go out of scope.
    overlay.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"host ldown 20,30 L", "host lup 20,30"}));
}

TEST_F(InputTest, LeaveTrackingSendsOneLeave) {
    const Hwnd a = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("a"));
    make_window(Rect::from_xywh(100, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("b"));
    pointer(PointerInput::Kind::Move, {50, 50});
    pump_pending();
    take_log();
    // Asked for while the pointer is inside. The move to 60,50 stays inside and uses nothing up,
    // the move to 150,50 brings the leave ahead of b's first move, and the next move brings none.
    track_mouse_event(a, TME_LEAVE);
    pointer(PointerInput::Kind::Move, {60, 50});
    pointer(PointerInput::Kind::Move, {150, 50});
    pointer(PointerInput::Kind::Move, {160, 50});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"a move 60,50", "a leave", "b move 50,50", "b move 60,50"}));
    // Asking while the pointer is already outside gives the leave at once.
    track_mouse_event(a, TME_LEAVE);
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"a leave"}));
}

TEST_F(InputTest, KeysBecomeKeyAndCharacterMessagesOnTheUsLayout) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    // Keys carry no position, so they need a window with the focus.
    set_focus(w);
    pump_pending();
    take_log();
    key('A', true), key('A', false);
    key(VK_SHIFT, true), key('1', true), key('1', false), key(VK_SHIFT, false);
    key(VK_MENU, true), key('F', true), key('F', false), key(VK_MENU, false);
    pump_pending();
    // Shift turns 1 into an exclamation mark, and Alt turns F into the system variants of the
    // messages. The releases of F and Alt leave no line: the logger has no case for WM_SYSKEYUP,
    // and a plain WM_KEYUP would show up here.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"w keydown 65", "w char a", "w keyup 65", "w keydown 16 shift",
                                        "w keydown 49 shift", "w char !", "w keyup 49", "w keyup 16",
                                        "w syskeydown 18", "w syskeydown 70", "w syschar f"}));
    // A negative state would mean that Shift is still held after its release.
    EXPECT_GE(async_key_state(VK_SHIFT), 0);

    struct Row {
        std::uint32_t vk;
        bool shift, caps;
        char32_t expected;
    };
    // Shift and Caps Lock cancel out for a letter, so Q with both gives a small q. Keys that write
    // no character, such as F1 and the arrows, give 0.
    for (const Row& r : {Row{'Q', false, false, U'q'}, Row{'Q', false, true, U'Q'}, Row{'Q', true, true, U'q'},
                         Row{'0', true, false, U')'}, Row{VK_OEM_2, true, false, U'?'}, Row{VK_OEM_7, false, false, U'\''},
                         Row{VK_RETURN, false, false, U'\r'}, Row{VK_F1, false, false, 0}, Row{VK_LEFT, true, false, 0}}) {
        EXPECT_EQ(us_layout_char(r.vk, r.shift, r.caps), r.expected) << r.vk;
    }
}

TEST_F(InputTest, TheKeyObserverSeesEveryKeyWhicheverThreadsWindowHasTheFocus) {
    // The observer can run on the thread that owns the focused window, so the list is touched only
    // under this lock.
    std::mutex mutex;
    std::vector<std::string> seen;
    set_key_observer([&](const KeyEvent& e) {
        std::lock_guard lock(mutex);
        seen.push_back(std::to_string(e.vk) + (e.down ? " down" : " up") + (e.repeat ? " repeat" : "") +
                       (e.shift ? " shift" : "") + (e.ctrl ? " ctrl" : "") + (e.alt ? " alt" : ""));
    });
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    set_focus(w);
    pump_pending();
    take_log();
    // A is pressed twice before its release, and the second press has to be reported as a repeat.
    key(VK_SHIFT, true), key('A', true), key('A', true), key('A', false), key(VK_SHIFT, false);
    pump_pending();
    {
        std::lock_guard lock(mutex);
        // The modifiers describe the state after the event: the press of Shift lists shift, its
        // release does not.
        EXPECT_EQ(seen, (std::vector<std::string>{"16 down shift", "65 down shift", "65 down repeat shift",
                                                  "65 up shift", "16 up"}));
        // Emptied so that the wait below counts only the four events of the second part.
        seen.clear();
    }
    // A window of another thread (a web view's surface) takes the focus: the
    // observer still hears its keys, on that thread.
    std::atomic<bool> ready{false}, done{false};
    std::thread view([&] {
        const Hwnd v = make_window(Rect::from_xywh(0, 0, 50, 50), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                   input_logger("view"));
        // Focus is set from the thread that owns the window, before ready tells the main thread to
        // send keys.
        set_focus(v);
        ready = true;
        (void)pump_until([&] { return done.load(); }, ostrel::testing::kWaitLimit);
        (void)destroy_window(v);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    key(VK_CONTROL, true), key('C', true), key('C', false), key(VK_CONTROL, false);
    // The observer runs on the other thread, so there is nothing to pump here. The list is polled
    // until it is full or the deadline passes.
    const auto until = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (seen.size() >= 4 || std::chrono::steady_clock::now() > until) break;
        }
        // Sleeping outside the locked block matters: with the mutex held, the observer could not
        // add the events being waited for.
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    view.join();
    // The observer refers to the mutex and the list of this test, so it is taken out before they
    // are destroyed.
    set_key_observer({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"17 down ctrl", "67 down ctrl", "67 up ctrl", "17 up"}));
}

TEST_F(InputTest, APostedKeyDownIsTranslatedUnlessItsInjectorPostsTheCharacterItself) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 100, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    pump_pending();
    take_log();
    // Posted straight to the window rather than injected as a key. The pump still has to make a
    // character of it, a small a because Shift is up.
    ASSERT_TRUE(post_message(w, WM_KEYDOWN, 'A', 0x1E0001));
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w keydown 65", "w char a"}));
    // The mark lies above the low 32 bits, where the ordinary key data sits, so the message reads
    // as a normal key press apart from it. The shift needs a 64-bit LParam.
    const LParam injected = LParam(0x4F56) << 32;
    ASSERT_TRUE(post_message(w, WM_KEYDOWN, 'A', injected | 0x1E0001));
    // A capital A on purpose: translation would give a small a, so the log shows which of the two
    // characters arrived.
    ASSERT_TRUE(post_message(w, WM_CHAR, 'A', 1));
    ASSERT_TRUE(post_message(w, WM_KEYUP, 'A', injected | 0xC01E0001));
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w keydown 65", "w char A", "w keyup 65"})) << "one character";
}

TEST_F(InputTest, CaptionDragRunsTheMoveLoopUntilRelease) {
    const Hwnd w = make_window(Rect::from_xywh(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                               input_logger("w", [](Point c) { return c.y < 30 ? HTCAPTION : HTCLIENT; }));
    std::atomic<bool> in_loop{false};
    // Chain to the logger, flagging entry into the loop for the input thread.
    auto logger = set_window_proc(w, nullptr);
    ASSERT_TRUE(logger);
    (void)set_window_proc(w, [&, logger = *logger](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_ENTERSIZEMOVE) in_loop = true;
        return logger(h, m, wp, lp);
    });
    pump_pending();
    take_log();
    // The move loop runs inside the handling of the press and does not return until the release,
    // so the rest of the drag has to come from another thread.
    std::thread user([&] {
        // This is client 50,10, inside the 30 pixels that the window reports as caption. The moves
        // wait for in_loop so that the running loop receives them.
        pointer(PointerInput::Kind::Down, {150, 110}, PointerButton::Left);
        while (!in_loop) std::this_thread::sleep_for(1ms);
        pointer(PointerInput::Kind::Move, {170, 140});
        pointer(PointerInput::Kind::Move, {200, 160});
        pointer(PointerInput::Kind::Up, {200, 160}, PointerButton::Left);
    });
    ASSERT_TRUE(pump_until([&] {
        // log only reads, so the lines are still there for the full comparison after the loop.
        auto l = WinsysTest::log();
        return std::find(l.begin(), l.end(), "w exitsizemove") != l.end();
    }, ostrel::testing::kWaitLimit));
    user.join();
    // No move or release lines appear between entry and exit, because the loop consumes that input
    // itself.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w ncldown 2", "w entersizemove", "w exitsizemove"}));
    // The pointer went from 150,110 to 200,160, so the window moves by 50,50 from 100,100 and
    // keeps its size.
    EXPECT_EQ(window_rect(w), Rect::from_xywh(150, 150, 300, 200));
    EXPECT_EQ(capture(), Hwnd::Null);
}

// Supplies no picture and keeps a copy of each pointer event in order of arrival. Routing depends
// on the layer's rectangle, so a null frame is enough.
class RecordingContent final : public ContentSource {
public:
    std::shared_ptr<const Image> frame() override { return nullptr; }
    void pointer(const ContentPointerEvent& e) override { events.push_back(e); }
    std::vector<ContentPointerEvent> events;
};

TEST_F(InputTest, PointerOverAContentLayerGoesToItsSource) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    auto content = std::make_shared<RecordingContent>();
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 50, 200, 200), {}, true, content}));
    pump_pending();
    take_log();
    // The layer begins at 100,50 in the window, so this click reaches the source at 50,50 and the
    // window hears nothing of it. The next one lies beside the layer and goes to the window alone.
    click({150, 100});
    click({10, 10});
    pump_pending();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w ldown 10,10 L", "w lup 10,10"}));
    // An assertion, because the lines below index into the list.
    ASSERT_EQ(content->events.size(), 2u);
    EXPECT_EQ(content->events[0].kind, ContentPointerEvent::Kind::Down);
    EXPECT_EQ(content->events[0].x, 50);
    EXPECT_EQ(content->events[0].y, 50);
    EXPECT_EQ(content->events[0].click_count, 1u);
    // A mask of the buttons held after the event: 1 once the left one is down, 0 again on its
    // release.
    EXPECT_EQ(content->events[0].buttons, 1u);
    EXPECT_EQ(content->events[1].kind, ContentPointerEvent::Kind::Up);
    EXPECT_EQ(content->events[1].buttons, 0u);
}

// A release reaches the layer that took its press wherever the pointer is
// then: held by a menu the press opened, or over the window beside the layer.
TEST_F(InputTest, AContentLayerGetsTheReleaseOfItsPressWhereverItComes) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    // The menu covers 320 to 380 across, clear of the layer, which ends at 300.
    const Hwnd menu = make_window(Rect::from_xywh(320, 0, 60, 60), WS_POPUP | WS_VISIBLE, Hwnd::Null,
                                  WS_EX_NOACTIVATE, input_logger("menu"));
    auto content = std::make_shared<RecordingContent>();
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 50, 200, 200), {}, true, content}));
    pump_pending();
    take_log();
    using K = ContentPointerEvent::Kind;
    using B = ContentPointerEvent::Button;
    // The part of an event these checks compare. The defaulted equality is what lets whole lists
    // be compared at once.
    struct Seen {
        K kind;
        B button;
        double x, y;
        std::uint32_t buttons;
        bool operator==(const Seen&) const = default;
    };
    // Hands over the events so far and empties the list, so each part below starts from nothing.
    const auto seen = [&] {
        std::vector<Seen> out;
        for (const auto& e : content->events) out.push_back({e.kind, e.button, e.x, e.y, e.buttons});
        content->events.clear();
        return out;
    };

    // The right press opens a menu that takes the pointer before the release.
    pointer(PointerInput::Kind::Down, {120, 60}, PointerButton::Right);
    pump_pending();
    // The capture comes after the press has been handled, so the press belongs to the layer and
    // only the release meets the menu.
    set_capture(menu);
    pointer(PointerInput::Kind::Up, {330, 10}, PointerButton::Right);
    pump_pending();
    release_capture();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"menu rup 10,10", "menu contextmenu 330,10"}));
    // Both the menu and the layer hear of the release. The layer gets it in its own coordinates,
    // which may lie outside it: 330,10 less 100,50 is 230,-40. The right button counts as 2 in the
    // mask.
    EXPECT_EQ(seen(), (std::vector<Seen>{{K::Down, B::Right, 20, 10, 2}, {K::Up, B::Right, 230, -40, 0}}));

    // A left press dragged off the layer: its release there, and none twice.
    pointer(PointerInput::Kind::Down, {150, 100}, PointerButton::Left);
    pointer(PointerInput::Kind::Up, {10, 10}, PointerButton::Left);
    // A release without a press. The layer's press is already settled, so only the window may see
    // this one.
    pointer(PointerInput::Kind::Up, {20, 20}, PointerButton::Left);
    pump_pending();
    // The window also gets the release at 10,10, although the press before it went to the layer.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w lup 10,10", "w lup 20,20"}));
    EXPECT_EQ(seen(), (std::vector<Seen>{{K::Down, B::Left, 50, 50, 1}, {K::Up, B::Left, -90, -40, 0}}));

    // A release over the layer itself goes there once, as before.
    click({150, 100});
    pump_pending();
    EXPECT_EQ(seen(), (std::vector<Seen>{{K::Down, B::Left, 50, 50, 1}, {K::Up, B::Left, 50, 50, 0}}));
}

TEST_F(InputTest, OverAContentLayerTheCursorIsTheContentsAndBesideItTheWindowsClassCursor) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 50, 200, 200), {}, true,
                                                     std::make_shared<RecordingContent>()}));
    int told = 0;
    set_cursor_listener([&] { ++told; });
    // The cursor is settled as the move is handled, so each move is pumped before the cursor is
    // looked at.
    const auto move = [](Point at) {
        inject_pointer({PointerInput::Kind::Move, PointerButton::None, at});
        pump_pending();
    };
    auto hand = std::make_shared<CursorImage>(CursorImage{2, 2, {1, 0}, {0, 0xFF000000u, 0xFF000000u, 0}});

    // A content cursor that comes while the pointer is beside the layer waits for it.
    move({10, 10});
    set_content_cursor(CursorId::Image, hand);
    EXPECT_EQ(cursor(), CursorId::Arrow);
    move({150, 100});
    EXPECT_EQ(cursor(), CursorId::Image);
    // Compares pointers, so it must be the very image that was set.
    EXPECT_EQ(cursor_image(), hand);
    // A change while the pointer is over the layer shows at once, and is told.
    const int before = told;
    set_content_cursor(CursorId::IBeam);
    EXPECT_EQ(cursor(), CursorId::IBeam);
    // Changing to a stock cursor has to let go of the image as well.
    EXPECT_EQ(cursor_image(), nullptr);
    EXPECT_EQ(told, before + 1);
    set_content_cursor(CursorId::IBeam);
    EXPECT_EQ(told, before + 1) << "the same cursor again is no change";
    // Off the layer, within the same window: the window's class cursor.
    move({20, 20});
    EXPECT_EQ(cursor(), CursorId::Arrow);
    // Without a content cursor, the layer shows the class cursor too.
    set_content_cursor(std::nullopt);
    move({150, 100});
    EXPECT_EQ(cursor(), CursorId::Arrow);
    // The listener counts into a local of this test and is removed before that goes away.
    set_cursor_listener(nullptr);
}

// A page whose window forwards its own input (the window's messages, not the
// layer's events) still shows the page's cursor, and goes on showing it while
// the page holds the pointer; a chrome capture keeps the cursor it set.
TEST_F(InputTest, AWindowInputLayerShowsTheContentCursorAndKeepsItWhileItsWindowHoldsThePointer) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 400, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, input_logger("w"));
    auto content = std::make_shared<RecordingContent>();
    ContentLayer layer{Rect::from_xywh(100, 50, 200, 200), {}, true, content};
    // With this set, the window receives the input over the layer as its own messages and the
    // source gets no events, while the cursor still follows the content.
    layer.window_input = true;
    ASSERT_TRUE(set_content_layer(w, 1, std::move(layer)));
    const auto move = [](Point at) {
        inject_pointer({PointerInput::Kind::Move, PointerButton::None, at});
        pump_pending();
    };
    take_log();
    set_content_cursor(CursorId::Hand);
    move({150, 100});
    EXPECT_EQ(cursor(), CursorId::Hand);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"w move 150,100"}));
    EXPECT_TRUE(content->events.empty()) << "the window forwards the input itself";

    // Taken while the pointer is over the layer, so the content cursor may go on changing during
    // the capture.
    set_capture(w);
    set_content_cursor(CursorId::IBeam);
    EXPECT_EQ(cursor(), CursorId::IBeam) << "a drag in the page follows the page's cursor";
    release_capture();

    move({20, 20});
    EXPECT_EQ(cursor(), CursorId::Arrow);
    (void)set_cursor(CursorId::SizeWE);
    // The same capture as before, but taken with the pointer beside the layer. A new content
    // cursor must then leave the one set by set_cursor alone.
    set_capture(w);
    set_content_cursor(CursorId::Hand);
    EXPECT_EQ(cursor(), CursorId::SizeWE) << "the chrome's cursor stays while it holds the pointer";
    release_capture();
    // The content cursor is set without naming a window, so it is cleared here rather than left to
    // outlast this one.
    set_content_cursor(std::nullopt);
}

// Refuses every drag. The registration test needs only distinct objects to compare, not drops.
class NoDrops final : public DropTarget {
public:
    bool drag_enter(const DragData&, std::uint32_t, Point) override { return false; }
    bool drag_over(std::uint32_t, Point) override { return false; }
    bool drag_leave() override { return false; }
    bool drop(const DragData&, std::uint32_t, Point) override { return false; }
};

TEST_F(InputTest, AWindowHasOneDropTargetUntilItIsRevoked) {
    const Hwnd w = make_window(Rect::from_xywh(0, 0, 100, 100));
    auto target = std::make_shared<NoDrops>();
    // The window is valid here, so the error can only be about the missing target. The next line
    // turns it round, with a usable target and a handle that names no window.
    EXPECT_EQ(register_drag_drop(w, nullptr).error(), Error::InvalidArgument);
    EXPECT_EQ(register_drag_drop(Hwnd(0x7FFFFFF0), target).error(), Error::InvalidWindow);
    ASSERT_TRUE(register_drag_drop(w, target));
    EXPECT_EQ(register_drag_drop(w, std::make_shared<NoDrops>()).error(), Error::InvalidArgument)
        << "a second target is refused";
    // The refused registration must leave the first target in place.
    EXPECT_EQ(drop_target(w), target);
    EXPECT_TRUE(revoke_drag_drop(w));
    // A second revoke finds nothing to remove and says so.
    EXPECT_FALSE(revoke_drag_drop(w));
    EXPECT_EQ(drop_target(w), nullptr);
}

}  // namespace
}  // namespace ostrel::winsys::testing
