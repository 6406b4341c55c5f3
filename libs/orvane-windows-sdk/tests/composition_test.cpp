// Composition hosting without an engine: the surface window's input
// forwarding, the clip and corner pieces, visibility and rebuilding.
#include "composition/composition_host.h"
#include "composition/composition_surface.h"

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/log/testing/log_capture.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ostrel/winsys/edit.h>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::testing::WinsysTest;
using namespace std::chrono_literals;

// Stands in for the engine. It writes what the surface forwards as one line of text per call, in
// the order the calls arrive, so a test can compare a whole sequence, including calls that should
// be absent. The methods that return a result report success, so no test here exercises an engine
// error.
class RecordingController final : public SurfaceController {
public:
    webview::UnitResult send_mouse_input(std::uint32_t kind, std::uint32_t keys, std::int32_t data,
                                         ws::Point p) override {
        // The message kind is in hex and the keys in decimal, so a left press at (5, 6) reads
        // "mouse 0x201 keys=1 data=0 at 5,6".
        calls.push_back(fmt::format("mouse {:#x} keys={} data={} at {},{}", kind, keys, data, p.x, p.y));
        return {};
    }
    webview::UnitResult send_pointer_input(const ws::ContentPointerEvent& e) override {
        // Indexed by the event kind's numeric value, so the names must stay in the order of the
        // enumerators.
        const char* kinds[] = {"move", "down", "up", "wheel"};
        // What is not touch is written as "pen", so this text cannot tell a pen from a further
        // pointer type.
        calls.push_back(fmt::format("{} {} id={} at {},{} pressure={} buttons={}",
                                    e.pointer == ws::ContentPointerEvent::Pointer::Touch ? "touch" : "pen",
                                    kinds[int(e.kind)], e.pointer_id, e.x, e.y, e.pressure, e.buttons));
        return {};
    }
    void send_key_input(std::uint32_t message, std::uint32_t code) override {
        calls.push_back(fmt::format("key {:#x} {}", message, code));
    }
    void send_ime_input(std::string_view text, bool committed) override {
        calls.push_back(fmt::format("ime {} '{}'", committed ? "commit" : "compose", text));
    }
    void move_focus() override { calls.push_back("focus"); }
    void set_visible(bool visible) override { calls.push_back(visible ? "visible" : "invisible"); }
    webview::UnitResult drag(DragEventKind kind, ws::Point p, const DragData& data, std::uint32_t keys) override {
        // The kind is written as its number, and the data as its item count; the content of the
        // items is not recorded.
        calls.push_back(fmt::format("drag {} at {},{} items={} keys={}", int(kind), p.x, p.y, data.items.size(), keys));
        return {};
    }
    // Hands over the record and leaves it empty, so each expectation covers just the calls since
    // the previous take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

// A content source with no frame. The tests look at the window, its layer and the forwarded calls,
// so they need no page pixels.
class PlainContent final : public ws::ContentSource {
public:
    std::shared_ptr<const ws::Image> frame() override { return nullptr; }
};

class CompositionTest : public WinsysTest {
protected:
    // The base fixture must be set up before a window is made. The parent's origin (100, 100) is
    // the base of the screen coordinates in the tests below: a surface at (20, 30) in it has its
    // origin at (120, 130).
    void SetUp() override {
        WinsysTest::SetUp();
        parent = make_window(ws::Rect::from_xywh(100, 100, 400, 300));
        controller = std::make_shared<RecordingController>();
        auto made = create_composition_host(parent, controller, [](ws::Hwnd) { return std::make_shared<PlainContent>(); });
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the host
        // without checking it.
        ASSERT_TRUE(made) << to_string(made.error());
        host = std::move(*made);
    }

    // The surface window's content layer as the compositor sees it.
    static std::optional<ws::ContentLayer> layer_of(ws::Hwnd surface);

    // The message is sent rather than posted, so its effects can be read right after the call,
    // without pumping.
    ws::LResult send(std::uint32_t msg, ws::WParam w, ws::LParam l) { return ws::send_message(host->surface, msg, w, l); }

    ws::Hwnd parent = ws::Hwnd::Null;
    std::shared_ptr<RecordingController> controller;
    // Declared after the controller, so it is destroyed before the fixture's own reference to the
    // controller goes.
    std::unique_ptr<CompositionHost> host;
};

// The first press takes focus and capture. Further presses keep them, and the capture is dropped
// when no button is left down.
TEST_F(CompositionTest, MouseButtonsTakeTheCaptureOnceAndReleaseItWithTheLastButton) {
    send(ws::WM_LBUTTONDOWN, ws::MK_LBUTTON, ws::make_lparam(5, 6));
    EXPECT_EQ(ws::capture(), host->surface);
    EXPECT_EQ(ws::focus(), host->surface);
    // The keys word holds the buttons down after the event: 1 for left and 2 for right give 3
    // here, then 2 once the left is up, then 0.
    send(ws::WM_RBUTTONDOWN, ws::MK_LBUTTON | ws::MK_RBUTTON, ws::make_lparam(5, 6));
    send(ws::WM_LBUTTONUP, ws::MK_RBUTTON, ws::make_lparam(5, 6));
    EXPECT_EQ(ws::capture(), host->surface) << "the right button is still down";
    send(ws::WM_RBUTTONUP, 0, ws::make_lparam(7, 8));
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
    // The focus comes before the press that caused it. No 0x2a3 (mouse leave) follows the last
    // release: giving up the capture with no button down is not a lost capture.
    const std::vector<std::string> expected = {"focus",  // the first press focused the surface
                                               "mouse 0x201 keys=1 data=0 at 5,6", "mouse 0x204 keys=3 data=0 at 5,6",
                                               "mouse 0x202 keys=2 data=0 at 5,6", "mouse 0x205 keys=0 data=0 at 7,8"};
    EXPECT_EQ(controller->take(), expected);
}

// The wheel amount and the X button number travel in the high word of WParam and must arrive as
// data, apart from the keys in the low word.
TEST_F(CompositionTest, WheelAndXButtonsCarryTheirData) {
    ASSERT_TRUE(update_composition_bounds(*host, {20, 30, 220, 230}, std::nullopt));
    // The wheel's point is on the screen: parent at (100, 100), surface at (20, 30).
    send(ws::WM_MOUSEWHEEL, ws::WParam(std::uint32_t(-120) << 16), ws::make_lparam(150, 160));
    // The high word 2 names the second X button; the low word is 0, so no keys are reported.
    send(ws::WM_XBUTTONDOWN, ws::WParam(0x20000), ws::make_lparam(1, 2));
    send(ws::WM_XBUTTONUP, ws::WParam(0x20000), ws::make_lparam(1, 2));
    const auto calls = controller->take();
    // Just the first and last calls are compared, since the press may also add a focus call
    // between them.
    ASSERT_GE(calls.size(), 3u);
    // The high word 0xFF88 is read as signed, giving -120. The screen point (150, 160) less the
    // surface's origin (120, 130) gives (30, 30).
    EXPECT_EQ(calls[0], "mouse 0x20a keys=0 data=-120 at 30,30");
    EXPECT_EQ(calls.back(), "mouse 0x20c keys=0 data=2 at 1,2");
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null) << "the second X button came up";
}

// Contacts are injected at screen positions and must come out in the surface's own pixels, with
// pointer type, id and pressure kept.
TEST_F(CompositionTest, TouchAndPenReachThePageWithTheirTypeInSurfacePixels) {
    ASSERT_TRUE(update_composition_bounds(*host, {20, 30, 220, 230}, std::nullopt));
    // The injected contacts are aimed at a place on the screen, so the surface has to be visible
    // to be found there.
    ws::show_window(host->surface, ws::SW_SHOW);
    ASSERT_TRUE(ws::is_window_visible(host->surface));
    const ws::Point origin = ws::client_to_screen(host->surface, {0, 0});
    using K = ws::PointerInput::Kind;
    // One finger with id 7: it lands at x 5, slides to 9 and lifts there, at y 6 throughout.
    for (auto [kind, dx, pressure] : std::vector<std::tuple<K, int, double>>{{K::Down, 5, 0.5}, {K::Move, 9, 0.75}, {K::Up, 9, 0}})
        ws::inject_pointer({kind, ws::PointerButton::None, {origin.x + dx, origin.y + 6}, 0, ws::PointerType::Touch, 7, pressure});
    ws::inject_pointer({K::Down, ws::PointerButton::None, {origin.x + 1, origin.y + 2}, 0, ws::PointerType::Pen, 9, 0.25});
    // Injected input is queued; it reaches the surface when the queue is pumped.
    ws::pump_pending();
    // The injected events name no button, yet buttons is 1 while the contact is down and 0 when it
    // lifts. The pen's press adds no second focus, as the surface already has it.
    const std::vector<std::string> expected = {"focus",  // the first contact focused the surface
                                               "touch down id=7 at 5,6 pressure=0.5 buttons=1",
                                               "touch move id=7 at 9,6 pressure=0.75 buttons=1",
                                               "touch up id=7 at 9,6 pressure=0 buttons=0",
                                               "pen down id=9 at 1,2 pressure=0.25 buttons=1"};
    EXPECT_EQ(controller->take(), expected);
}

// A move marked as synthetic is forwarded like a real one but must not start leave tracking,
// because it does not show that the mouse is over the surface.
TEST_F(CompositionTest, OnlyARealMoveStartsLeaveTracking) {
    send(ws::WM_MOUSEMOVE, ws::WParam(kSyntheticInputMarker) << 16, ws::make_lparam(3, 3));
    // The window's user data holds the pointer to its input state, which lets the test read flags
    // that no call reports.
    auto* state = reinterpret_cast<SurfaceInputState*>(ws::user_data(host->surface));
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->leave_tracking);
    send(ws::WM_MOUSEMOVE, 0, ws::make_lparam(4, 4));
    EXPECT_TRUE(state->leave_tracking);
    // The leave clears the flag, so tracking can be started again by a later real move.
    send(ws::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(state->leave_tracking);
    // Both moves arrive with keys=0: the marker in the high word does not leak into the keys. The
    // leave (0x2a3) carries a zero point.
    EXPECT_EQ(controller->take(), (std::vector<std::string>{"mouse 0x200 keys=0 data=0 at 3,3",
                                                            "mouse 0x200 keys=0 data=0 at 4,4",
                                                            "mouse 0x2a3 keys=0 data=0 at 0,0"}));
}

// When another window takes the capture while a button is down, the release will not come here.
// The engine is sent a leave instead, so it does not go on treating the press as live.
TEST_F(CompositionTest, LosingTheCaptureMidPressSendsALeave) {
    send(ws::WM_LBUTTONDOWN, ws::MK_LBUTTON, ws::make_lparam(5, 6));
    // Discards the focus and the press, leaving just what the loss of the capture causes.
    controller->take();
    const ws::Hwnd other = make_window(ws::Rect::from_xywh(0, 0, 10, 10));
    ws::set_capture(other);
    EXPECT_EQ(controller->take(), std::vector<std::string>{"mouse 0x2a3 keys=0 data=0 at 0,0"});
    // The pressed buttons are forgotten as well; otherwise the left button would count as held and
    // the next press would not be the first.
    EXPECT_EQ(reinterpret_cast<SurfaceInputState*>(ws::user_data(host->surface))->pressed, 0u);
}

// The low word of LParam is the hit-test code. For a code other than the client area, the answer
// must equal the default window procedure's and the engine must not be asked.
TEST_F(CompositionTest, CursorOutsideTheClientAreaIsTheDefaults) {
    EXPECT_EQ(send(ws::WM_SETCURSOR, ws::WParam(host->surface), ws::make_lparam(2 /* caption */, 0)),
              ws::def_window_proc(host->surface, ws::WM_SETCURSOR, ws::WParam(host->surface), ws::make_lparam(2, 0)));
    EXPECT_TRUE(controller->take().empty());
}

// Follows two drags through the surface's drop target, one that leaves and one that drops, then
// checks that the target goes away with the surface.
TEST_F(CompositionTest, DropsReachTheEngineInSurfacePixelsUntilTheSurfaceIsDestroyed) {
    ASSERT_TRUE(update_composition_bounds(*host, {20, 30, 220, 230}, std::nullopt));
    auto target = ws::drop_target(host->surface);
    ASSERT_TRUE(target) << "the surface takes drops";
    DragData data;
    data.items = {{"text/plain", "hello"}};
    // Screen points: parent at (100, 100), surface at (20, 30).
    EXPECT_TRUE(target->drag_enter(data, ws::MK_SHIFT, {130, 140}));
    // Neither the move nor the leave is given the data, yet both are recorded with items=1: the
    // target keeps what drag_enter brought.
    EXPECT_TRUE(target->drag_over(ws::MK_SHIFT, {131, 141}));
    EXPECT_TRUE(target->drag_leave());
    EXPECT_TRUE(target->drag_enter(data, 0, {130, 140}));
    EXPECT_TRUE(target->drop(data, ws::MK_CONTROL, {132, 142}));
    // The numbers after "drag" are enter 0, over 1, leave 2 and drop 3. With the surface's origin
    // at (120, 130), the screen point (131, 141) becomes (11, 11). Shift is 4 and Control is 8 in
    // the keys; a leave has neither point nor keys.
    EXPECT_EQ(controller->take(),
              (std::vector<std::string>{"drag 0 at 10,10 items=1 keys=4", "drag 1 at 11,11 items=1 keys=4",
                                        "drag 2 at 0,0 items=1 keys=0", "drag 0 at 10,10 items=1 keys=0",
                                        "drag 3 at 12,12 items=1 keys=8"}));

    // The test gives up its own reference first, so the weak pointer expires exactly when the last
    // other owner lets the target go.
    std::weak_ptr<ws::DropTarget> watch = target;
    target.reset();
    destroy_composition_host(*host);
    EXPECT_TRUE(watch.expired()) << "the target was revoked with its window";
}

// ---------------------------------------------------------------- corners

TEST_F(CompositionTest, KeyboardFocusFollowsTheShownPage) {
    // A second page in the same parent with its own recorder, so the calls to the two pages stay
    // apart.
    auto second = std::make_shared<RecordingController>();
    auto made = create_composition_host(parent, second, [](ws::Hwnd) { return std::make_shared<PlainContent>(); });
    ASSERT_TRUE(made) << to_string(made.error());
    auto other = std::move(*made);
    ASSERT_TRUE(update_composition_bounds(*other, {0, 0, 300, 200}, std::nullopt));
    // A page takes the keys on showing when its window itself has them, so the parent is given the
    // focus first.
    ws::set_focus(parent);

    // Shown while its window has the keys: the page takes them.
    ASSERT_TRUE(show_composition_surface(*host));
    EXPECT_EQ(ws::focus(), host->surface);
    // A page shown over it ("+", a new tab), then the first one hidden: the keys follow.
    ASSERT_TRUE(show_composition_surface(*other));
    EXPECT_EQ(ws::focus(), host->surface) << "a shown page keeps the keys";
    // Hiding the focused page passes the focus to the other page still shown in the window, not to
    // the window.
    ASSERT_TRUE(set_composition_visible(*host, false));
    EXPECT_EQ(ws::focus(), other->surface);
    // One focus in all: being shown while the first page had the keys told this engine nothing
    // about focus.
    EXPECT_EQ(second->take(), std::vector<std::string>{"focus"});
    // The last page hidden: the window has the keys again, and the next page shown takes them.
    ASSERT_TRUE(set_composition_visible(*other, false));
    // With no shown page left, the focus falls back to the parent, which is the state in which the
    // next show takes it.
    EXPECT_EQ(ws::focus(), parent);
    ASSERT_TRUE(set_composition_visible(*host, true));
    EXPECT_EQ(ws::focus(), host->surface);

    // A control of the window keeps its keys when a page shows.
    const ws::Hwnd field = make_window(ws::Rect::from_xywh(0, 0, 50, 20), ws::WS_CHILD | ws::WS_VISIBLE, parent);
    // Here a child has the focus, not the window itself, so showing a page must leave it alone;
    // otherwise typing in the field would jump to the page.
    ws::set_focus(field);
    ASSERT_TRUE(set_composition_visible(*other, true));
    EXPECT_EQ(ws::focus(), field);
    destroy_composition_host(*other);
}

TEST_F(CompositionTest, AHiddenPageGetsNoKeys) {
    ASSERT_TRUE(show_composition_surface(*host));
    // Makes sure the surface has the keys, then the record is emptied so that just the key
    // messages are compared.
    ws::set_focus(host->surface);
    (void)controller->take();
    send(ws::WM_KEYDOWN, ws::VK_NEXT, 0);
    send(ws::WM_SYSKEYDOWN, ws::VK_LEFT, 0);
    // Messages 0x100 and 0x104 are key down and system key down; 34 and 37 are the codes of Page
    // Down and Left.
    EXPECT_EQ(controller->take(), std::vector<std::string>({"key 0x100 34", "key 0x104 37"}));
    // The window is hidden directly rather than through the host, so the surface's own handling
    // has to notice it.
    ws::show_window(host->surface, ws::SW_HIDE);
    // Sent straight to the surface whatever has the focus, so moving the focus away is not enough:
    // the surface must drop the keys itself.
    send(ws::WM_KEYDOWN, 'A', 0);
    send(ws::WM_CHAR, 'a', 0);
    EXPECT_EQ(controller->take(), std::vector<std::string>{});
    EXPECT_EQ(ws::focus(), parent) << "the keys went back to the window";
}

// The input method's text reaches the shown page: what it composes (the
// composition ends with an empty one) and what it commits; a hidden page gets none.
TEST_F(CompositionTest, TheInputMethodsTextReachesTheShownPage) {
    ASSERT_TRUE(show_composition_surface(*host));
    ws::set_focus(host->surface);
    (void)controller->take();
    // The messages carry a pointer to the text in WParam, so both strings have to live until the
    // sends are done.
    const std::string composing = "ni", committed = "你";
    send(ws::WM_IME_STARTCOMPOSITION, 0, 0);
    send(ws::WM_IME_COMPOSITION, ws::WParam(composing.c_str()), ws::GCS_COMPSTR);
    send(ws::WM_IME_COMPOSITION, ws::WParam(committed.c_str()), ws::GCS_RESULTSTR);
    send(ws::WM_IME_ENDCOMPOSITION, 0, 0);
    send(ws::WM_IME_COMPOSITION, ws::WParam(composing.c_str()), 0);  // neither: nothing to say
    // Five messages give three calls: the start says nothing, the end is the empty composition,
    // and a composition message with neither flag is ignored.
    EXPECT_EQ(controller->take(),
              (std::vector<std::string>{"ime compose 'ni'", "ime commit '你'", "ime compose ''"}));
    ws::show_window(host->surface, ws::SW_HIDE);
    // Even committed text is dropped once the surface is hidden.
    send(ws::WM_IME_COMPOSITION, ws::WParam(committed.c_str()), ws::GCS_RESULTSTR);
    EXPECT_EQ(controller->take(), std::vector<std::string>{});
}

// Checks single pixels of the two kinds of corner piece: an opaque colour fills the area outside
// the arc, a partly transparent one draws just the arc. Pixels are stored row by row, so (x, y) is
// at y * 10 + x.
TEST(WedgePixels, FillPaintsOutsideTheArcAndOutlineDrawsTheArc) {
    const std::uint32_t opaque = 0xFF204060;
    const auto fill = wedge_pixels(0, 10, opaque);  // top-left: the arc's centre is (10, 10)
    ASSERT_EQ(fill.size(), 100u);
    // Pixel (0, 0) has its centre at (0.5, 0.5), 13.4 from (10, 10) and so beyond the radius of
    // 10. Pixel (9, 9) is 0.7 away and stays clear.
    EXPECT_EQ(fill[0] >> 24, 255u) << "the far corner is painted";
    EXPECT_EQ(fill[9 * 10 + 9] >> 24, 0u) << "inside the arc stays clear";
    // Shaded by the rings it lies within: (0.5, 0.5) is 14.4 from (10, 12),
    // inside R + 5 to R + 8.
    const float s = (1 - 2 / 255.f) * (1 - 2 / 255.f) * (1 - 1 / 255.f) * (1 - 1 / 255.f);
    // The four rings together make s about 0.977, so red 0x20 (32) becomes 31.25 and is cut to 31.
    // The rest premultiplies by alpha 255 with rounding, which leaves 31.
    EXPECT_EQ((fill[0] >> 16) & 0xFF, (std::uint32_t(s * 0x20) * 255 + 127) / 255);

    const auto outline = wedge_pixels(2, 10, 0x80FF0000);  // bottom-right: centre (0, 0)
    EXPECT_EQ(outline[0], 0u) << "the centre is inside the arc";
    // The row comes first in the index: 9 * 10 + 0 is the first pixel of the last row.
    const std::uint32_t on_arc = outline[9 * 10 + 0];  // (0, 9): distance 9.5 lies in [8, 10]
    EXPECT_EQ(on_arc >> 24, 0x80u);
    // Full red at alpha 0x80 is stored as 255 * 128 / 255 = 128, which is 0x80 again.
    EXPECT_EQ((on_arc >> 16) & 0xFF, 0x80u) << "premultiplied red";
    // A zero radius has no pixels, not a one-pixel piece.
    EXPECT_TRUE(wedge_pixels(1, 0, opaque).empty());
}

// The alpha byte of the colour picks how the corners are made. The cases run on one host in turn,
// so an update must also replace the mode the previous one left.
TEST_F(CompositionTest, CornerModesFollowTheColoursAlpha) {
    struct Case {
        std::uint32_t colour;
        ws::CornerRadii clip;
        // The number of overlays expected on the content layer, one for each corner piece.
        int wedges;
    };
    const Case cases[] = {
        {0x00FFFFFF, {}, 0},              // transparent: neither clip nor pieces
        {0xFFF3F3F3, {}, 3},              // opaque: the pieces paint the corners
        {0x80F3F3F3, {12, 0, 12, 12}, 3},  // partial: a rounded clip and outline arcs
    };
    for (const auto& c : cases) {
        // The top-right radius is negative and counts as zero: that corner gets no piece and no
        // rounding, hence three pieces rather than four.
        ASSERT_TRUE(update_composition_bounds(*host, {0, 0, 200, 100}, webview::CornerStyle{{12, -3, 12, 12}, c.colour}));
        // Fetched again after each update, so the checks see the layer as it is now.
        auto layer = layer_of(host->surface);
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->radii.top_left, c.clip.top_left) << std::hex << c.colour;
        EXPECT_EQ(layer->radii.top_right, c.clip.top_right) << std::hex << c.colour;
        EXPECT_EQ(int(layer->overlays.size()), c.wedges) << std::hex << c.colour;
    }
}

// Resizing with the same style must reuse the piece images and change just their offsets.
TEST_F(CompositionTest, NewBoundsMoveThePiecesWithoutRebuildingThem) {
    const webview::CornerStyle style{{10, 10, 10, 10}, 0xFFF3F3F3};
    ASSERT_TRUE(update_composition_bounds(*host, {10, 10, 210, 110}, style));
    const auto before = layer_of(host->surface)->overlays;
    ASSERT_TRUE(update_composition_bounds(*host, {10, 10, 310, 210}, style));
    const auto after = layer_of(host->surface)->overlays;
    // Fatal on failure, because the lines below index four pieces.
    ASSERT_EQ(after.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i].image, before[i].image) << "piece " << i << " was rebuilt";
    // Pieces run clockwise from the top left. In a 300 by 200 surface with radius 10, the right
    // ones start at x 300 - 10 = 290 and the lower ones at y 200 - 10 = 190.
    EXPECT_EQ(after[1].offset, (ws::Point{290, 0}));
    EXPECT_EQ(after[2].offset, (ws::Point{290, 190}));
    EXPECT_EQ(after[3].offset, (ws::Point{0, 190}));
    EXPECT_EQ(ws::window_rect(host->surface), ws::Rect::from_xywh(110, 110, 300, 200));
}

// The right edge 40 lies left of the left edge 50, so the width is held at 0 instead of -10; the
// height 160 - 60 = 100 is unaffected.
TEST_F(CompositionTest, InvertedBoundsGiveAnEmptyExtent) {
    ASSERT_TRUE(update_composition_bounds(*host, {50, 60, 40, 160}, std::nullopt));
    EXPECT_EQ(ws::client_rect(host->surface), (ws::Rect{0, 0, 0, 100}));
}

// ---------------------------------------------------------------- visibility and rebuilding

TEST_F(CompositionTest, AShowWithinASecondOfAHideKeepsTheEngineVisible) {
    ASSERT_TRUE(show_composition_surface(*host));
    ASSERT_TRUE(set_composition_visible(*host, false));
    // The window goes at once; it is the engine's notice that waits for a second.
    EXPECT_FALSE(ws::is_window_visible(host->surface));
    clock->advance(500ms);
    ws::pump_pending();
    ASSERT_TRUE(set_composition_visible(*host, true));
    // Goes well past the moment the earlier hide would have been reported. No "invisible" in the
    // record means the second show cancelled it.
    clock->advance(1500ms);
    ws::pump_pending();
    // Each show gave the page its window's keys.
    EXPECT_EQ(controller->take(), std::vector<std::string>({"focus", "visible", "focus"}));

    ASSERT_TRUE(set_composition_visible(*host, false));
    // This time nothing shows the page again, and a full second is enough for the engine to be
    // told, once.
    clock->advance(1000ms);
    ws::pump_pending();
    EXPECT_EQ(controller->take(), std::vector<std::string>{"invisible"});
}

// A child window dies with its parent, so the host can be left holding a dead surface handle. The
// next bounds update has to notice this and make a new surface, and the one after must not.
TEST_F(CompositionTest, ABoundsUpdateAfterTheHostDiedRebuildsTheSurfaceOnce) {
    const webview::CornerStyle style{{8, 8, 8, 8}, 0xFF000000};
    ASSERT_TRUE(update_composition_bounds(*host, {0, 0, 100, 100}, style));
    const ws::Hwnd old_surface = host->surface;
    const ws::Hwnd second = make_window(ws::Rect::from_xywh(0, 0, 300, 300));
    // Moves the surface into a window that is then destroyed, which takes the surface with it.
    ASSERT_TRUE(reparent_composition_surface(*host, second));
    ASSERT_TRUE(ws::destroy_window(second));
    ASSERT_FALSE(ws::is_window(old_surface)) << "the surface died with its host";

    log::testing::LogCapture logs;
    host->parent = parent;  // the parent in use again
    // No corner style is passed, so the rebuilt surface can get its corners just from what the
    // host stored at the first update.
    ASSERT_TRUE(update_composition_bounds(*host, {5, 5, 55, 65}, std::nullopt));
    EXPECT_TRUE(ws::is_window(host->surface));
    EXPECT_EQ(ws::parent(host->surface), parent);
    // The new surface has the new bounds, not the old ones: 100 + 5 = 105 for the origin, and 55 -
    // 5 by 65 - 5 for the size.
    EXPECT_EQ(ws::window_rect(host->surface), ws::Rect::from_xywh(105, 105, 50, 60));
    EXPECT_EQ(layer_of(host->surface)->overlays.size(), 4u) << "the stored corners apply";
    EXPECT_EQ(logs.containing("composition surface window died with its former host; recreating").size(), 1u);
    ASSERT_TRUE(update_composition_bounds(*host, {5, 5, 55, 65}, std::nullopt));
    // The count is still one: the second update found a living surface.
    EXPECT_EQ(logs.containing("recreating").size(), 1u);
}

// With an unchanged parent the surface just ends at the back of the child list, behind its
// siblings, so it does not cover them. A different parent really moves it.
TEST_F(CompositionTest, ReparentingToTheSameParentOnlySinksTheSurface) {
    const ws::Hwnd sibling = make_window(ws::Rect::from_xywh(0, 0, 10, 10), ws::WS_CHILD | ws::WS_VISIBLE, parent);
    ASSERT_EQ(ws::children(parent).front(), sibling);
    ASSERT_TRUE(reparent_composition_surface(*host, parent));
    EXPECT_EQ(ws::children(parent).back(), host->surface);
    const ws::Hwnd other = make_window(ws::Rect::from_xywh(0, 0, 50, 50));
    ASSERT_TRUE(reparent_composition_surface(*host, other));
    EXPECT_EQ(ws::parent(host->surface), other);
}

// Looks up the layer by the same id the host uses. The result is empty when there is none, which
// is why some tests check it first.
std::optional<ws::ContentLayer> CompositionTest::layer_of(ws::Hwnd surface) {
    return ws::content_layer(surface, kCompositionContentLayer);
}

}  // namespace
}  // namespace orvane::windows
