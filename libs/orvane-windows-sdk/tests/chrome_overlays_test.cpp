// The caption and tab-bar overlay windows over a host window: caption button
// hover, press and release on composed pixels, double-click maximise, the
// restore glyph, the resize border through the overlay, the tab-bar overlay's
// alpha fix-up and forwarded input; the overlay registries and caption metrics.
#include <gtest/gtest.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_overlays.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "chrome_ui/overlay_registries.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Key under which the tab-bar tests register both the host window and its state object. TearDown
// removes it after every test, including those that never registered it.
constexpr std::string_view kOverlayOwner = "app.overlay:pages/index#1";
// Expected value wherever an overlay has drawn nothing. Its alpha is 1 rather than 0, so the pixel
// looks empty but still receives the mouse.
constexpr std::uint32_t kOverlayBackground = kInputOnlyPixel;

// Gives each test a popup host at screen (100, 50), 800 by 600, whose client origin is also its
// window origin. Overlays are made on demand by the helpers and are owned by this host, so the
// host has to exist before any of them.
class OverlayTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // The coordinates and colours probed below assume 96 DPI. The returned override is kept so
        // that TearDown can restore it.
        dpi_ = chrome::enter_dpi(96);
        host = make_window(ws::Rect::from_xywh(100, 50, 800, 600), ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                           [this](ws::Hwnd, std::uint32_t msg, ws::WParam, ws::LParam) -> std::optional<ws::LResult> {
                               // WM_CLOSE is counted and answered here, because default handling
                               // would destroy the host and the later checks need it alive.
                               if (msg != ws::WM_CLOSE) return std::nullopt;
                               ++close_requests;
                               return 0;
                           });
    }
    void TearDown() override {
        // The hooks and the painter are installed globally rather than per window, so empty ones
        // are put back before the next test. The overlays and the key then go while the host still
        // exists, ahead of the base class's teardown.
        install_chrome_input_hooks({});
        install_tab_bar_overlay_painter({});
        destroy_tab_bar_overlays(host);
        destroy_caption_controls(host);
        remove_host_window_key(kOverlayOwner);
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }

    // Creates an owned window rather than a child, so the rectangle is in screen coordinates. A
    // failed creation is reported as a test failure and yields a null handle.
    ws::Hwnd make_overlay(std::string_view cls, ws::Rect screen) {
        ws::CreateParams p;
        p.class_name = std::string(cls);
        p.style = kOverlayStyle;
        p.ex_style = kOverlayExStyle;
        p.x = screen.left;
        p.y = screen.top;
        p.width = screen.width();
        p.height = screen.height();
        p.owner = host;
        auto made = ws::create_window(p);
        EXPECT_TRUE(made);
        return made.value_or(ws::Hwnd::Null);
    }

    // The caption overlay along the host's top, 28 px high: buttons at
    // 662 (minimise), 708 (maximise) and 754 (close), 46 px each.
    ws::Hwnd make_caption() {
        // Registering must also succeed when the class is already registered, since one test
        // registers it before calling this helper.
        EXPECT_TRUE(register_caption_overlay_class());
        const ws::Hwnd overlay = make_overlay(kCaptionOverlayClass, ws::Rect::from_xywh(0, 0, 1, 1));
        // The window starts as a single pixel at the screen origin, and this call gives it its
        // real position and size. Painting comes afterwards so that the buttons are laid out for
        // 800 by 28.
        place_overlay(overlay, host, ws::Size{800, 28});
        paint_caption_overlay(overlay);
        return overlay;
    }

    // Reads the composed window at overlay coordinates. If nothing could be composed, the result
    // is a marker that equals none of the exact colours the tests compare with.
    std::uint32_t pixel(ws::Hwnd overlay, std::int32_t x, std::int32_t y) {
        auto frame = ws::compose_window(overlay);
        return frame ? frame->at(x, y) : 0xDEADBEEF;
    }

    // Takes points relative to the host's client area and adds its starting position, so client
    // (770, 14) is injected at screen (870, 64). It is valid only while the host stays at (100,
    // 50). The pump delivers the input before the caller checks anything.
    void pointer(ws::PointerInput::Kind kind, std::int32_t client_x, std::int32_t client_y) {
        ws::inject_pointer({kind, kind == ws::PointerInput::Kind::Move ? ws::PointerButton::None : ws::PointerButton::Left,
                            {100 + client_x, 50 + client_y}});
        ws::pump_pending();
    }

    ws::Hwnd host{};
    int close_requests = 0;

private:
    OwnWindowHost own_windows_;
    chrome::DpiOverride dpi_;
};

// The overlay does not follow its host by itself: place_overlay has to run again after each move
// or state change. Passing no size keeps the current one.
TEST_F(OverlayTest, CaptionOverlayIsPlacedAtTheHostsClientOriginAndHiddenWithIt) {
    const ws::Hwnd overlay = make_caption();
    EXPECT_EQ(ws::window_rect(overlay), ws::Rect::from_xywh(100, 50, 800, 28));
    EXPECT_TRUE(ws::is_window_visible(overlay));
    EXPECT_EQ(ws::get_window(overlay, ws::GW_OWNER), host);
    (void)ws::move_window(host, 300, 200, 800, 600);
    place_overlay(overlay, host, std::nullopt);
    EXPECT_EQ(ws::window_rect(overlay), ws::Rect::from_xywh(300, 200, 800, 28)) << "moved, size kept";
    ws::show_window(host, ws::SW_MINIMIZE);
    // The same call also decides visibility, so with a minimised host it must leave the overlay
    // hidden.
    place_overlay(overlay, host, std::nullopt);
    EXPECT_FALSE(ws::is_window_visible(overlay));
}

TEST_F(OverlayTest, CloseButtonHoverPressAndMovingOffWithoutClosing) {
    const ws::Hwnd overlay = make_caption();
    // The point (757, 2) lies three pixels inside the close button, which starts at 754, and near
    // its top edge. That keeps it clear of the cross, so it shows the fill alone.
    EXPECT_EQ(pixel(overlay, 757, 2), kOverlayBackground) << "nothing highlighted: alpha 1 black";
    EXPECT_EQ(pixel(overlay, 300, 14), kOverlayBackground);

    pointer(ws::PointerInput::Kind::Move, 770, 14);
    // The first value of the state is the hovered button and the second is the pressed one.
    EXPECT_EQ(caption_button_state(host), (CaptionButtonState{kCaptionClose, kCaptionNone}));
    EXPECT_EQ(pixel(overlay, 757, 2), 0xFFE82B2Bu) << "hovered close";
    // The middle of the close button: 754 + 23 across and half of 28 down. The red fill has a
    // green part of only 0x2B, so a high green value proves that the white cross was drawn there.
    const std::uint32_t cross = pixel(overlay, 777, 14);
    EXPECT_GT(ws::pixel_g(cross), 0xC0) << std::hex << cross << ": the cross is white over the red";

    pointer(ws::PointerInput::Kind::Down, 770, 14);
    EXPECT_EQ(pixel(overlay, 757, 2), 0xFFC42B2Bu) << "pressed close";
    pointer(ws::PointerInput::Kind::Move, 680, 14);  // onto minimise, still pressed
    // Hover follows the pointer while the press stays with the button it began on. A button is
    // painted as pressed only when it is both, so neither button is highlighted here.
    EXPECT_EQ(caption_button_state(host), (CaptionButtonState{kCaptionMinimize, kCaptionClose}));
    EXPECT_EQ(pixel(overlay, 757, 2), kOverlayBackground) << "the pressed button is not the hovered one";
    EXPECT_EQ(pixel(overlay, 665, 2), kOverlayBackground) << "nor is minimise highlighted while close is pressed";
    // Releasing over another button ends the press without running either action: the host is
    // neither closed nor minimised.
    pointer(ws::PointerInput::Kind::Up, 680, 14);
    EXPECT_EQ(close_requests, 0);
    EXPECT_FALSE(ws::is_iconic(host));
    EXPECT_EQ(caption_button_state(host).pressed_button, kCaptionNone);

    pointer(ws::PointerInput::Kind::Move, 770, 14);
    pointer(ws::PointerInput::Kind::Down, 770, 14);
    pointer(ws::PointerInput::Kind::Up, 770, 14);
    EXPECT_EQ(close_requests, 1) << "press and release on close";
}

TEST_F(OverlayTest, OtherButtonsTakeAFaintFillAndLeavingClearsTheHover) {
    const ws::Hwnd overlay = make_caption();
    // Sends the messages straight to the overlay in its own client coordinates. The point (690,
    // 14) is inside the minimise button, which spans 662 to 708.
    ws::send_message(overlay, ws::WM_MOUSEMOVE, 0, ws::make_lparam(690, 14));
    const std::uint32_t hovered = pixel(overlay, 665, 2);
    const std::uint32_t alpha = ws::pixel_a(hovered);
    // Blending alpha 18 over alpha 1 gives 18 + 1 × (237 / 255), about 18.9. The pressed fill
    // below works out the same way: 32 + 1 × (223 / 255), about 32.9.
    EXPECT_NEAR(double(alpha), 19.0, 1.0) << std::hex << hovered << ": alpha 18 over the alpha-1 background";
    ws::send_message(overlay, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(690, 14));
    EXPECT_NEAR(double(ws::pixel_a(pixel(overlay, 665, 2))), 33.0, 1.0) << "pressed: alpha 32";
    // Cancelling drops the press but keeps the hover, which is cleared only by the leave message
    // that follows.
    ws::send_message(overlay, ws::WM_CANCELMODE, 0, 0);
    EXPECT_EQ(caption_button_state(host), (CaptionButtonState{kCaptionMinimize, kCaptionNone}));
    ws::send_message(overlay, ws::WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(caption_button_state(host), CaptionButtonState{});
    EXPECT_EQ(pixel(overlay, 665, 2), kOverlayBackground);
}

TEST_F(OverlayTest, DoubleClickOnTheEmptyCaptionTogglesMaximiseAndADoubleClickOnAButtonPresses) {
    const ws::Hwnd overlay = make_caption();
    // At x = 300 the point is left of the first button at 662, so it counts as empty caption.
    ws::send_message(overlay, ws::WM_LBUTTONDBLCLK, 0, ws::make_lparam(300, 14));
    EXPECT_TRUE(ws::is_zoomed(host));
    ws::send_message(overlay, ws::WM_LBUTTONDBLCLK, 0, ws::make_lparam(300, 14));
    EXPECT_FALSE(ws::is_zoomed(host));
    // The second press of a quick double click arrives as this message instead of a button-down.
    // It has to start a press, or the release that follows would do nothing.
    ws::send_message(overlay, ws::WM_LBUTTONDBLCLK, 0, ws::make_lparam(770, 14));
    EXPECT_EQ(caption_button_state(host).pressed_button, kCaptionClose);
    ws::send_message(overlay, ws::WM_LBUTTONUP, 0, ws::make_lparam(770, 14));
    ws::pump_pending();
    EXPECT_EQ(close_requests, 1);
}

TEST_F(OverlayTest, MaximisedHostShowsTheRestoreGlyph) {
    // Column 736 lies right of the plain square (its edge at 735.5) but on the
    // restore glyph's back square (its edge at 736.0).
    CaptionLook look;
    // A dark glyph can hardly be told from the black background by colour, so these checks look at
    // alpha.
    look.text_color = 0x101010;
    EXPECT_EQ(render_caption_overlay(800, 28, look).at(736, 12), kOverlayBackground);
    EXPECT_EQ(ws::pixel_a(render_caption_overlay(800, 28, look).at(726, 14)), 255) << "the square's left edge";
    look.host_maximized = true;
    EXPECT_GT(ws::pixel_a(render_caption_overlay(800, 28, look).at(736, 12)), 64);

    // The first half passes the maximised flag in by hand. This half checks that painting a real
    // overlay takes it from the host. The overlay is not placed again, so it is still 800 wide and
    // column 736 still falls on the glyph.
    const ws::Hwnd overlay = make_caption();
    ws::show_window(host, ws::SW_SHOWMAXIMIZED);
    paint_caption_overlay(overlay);
    EXPECT_GT(ws::pixel_a(pixel(overlay, 736, 12)), 64);
}

TEST_F(OverlayTest, TinyOverlayPaintsAndTheLeftBorderResizesTheHost) {
    // Zero and negative sizes are raised to one pixel each way, so rendering always has a bitmap
    // to work on.
    const auto one = render_caption_overlay(0, -3, {});
    ASSERT_EQ(one.width, 1);
    ASSERT_EQ(one.height, 1);
    const ws::Hwnd overlay = make_caption();
    place_overlay(overlay, host, ws::Size{1, 1});
    paint_caption_overlay(overlay);
    EXPECT_EQ(pixel(overlay, 0, 0), kOverlayBackground);

    place_overlay(overlay, host, ws::Size{800, 28});
    // This message carries screen coordinates, hence the added 100 and 50. Three pixels from the
    // left is on the border. At y = 20 the point is below the corner zone, at y = 3 it is within
    // it, and x = 300 is on no border.
    EXPECT_EQ(ws::send_message(overlay, ws::WM_NCHITTEST, 0, ws::make_lparam(100 + 3, 50 + 20)), ws::HTLEFT);
    EXPECT_EQ(ws::send_message(overlay, ws::WM_NCHITTEST, 0, ws::make_lparam(100 + 3, 50 + 3)), ws::HTTOPLEFT);
    EXPECT_EQ(ws::send_message(overlay, ws::WM_NCHITTEST, 0, ws::make_lparam(100 + 300, 50 + 20)), ws::HTCLIENT);
}

// ---- the tab-bar overlay

struct OverlayTabBarState {};

// Adds a tab-bar overlay over the bottom 48 pixels of the host, together with the registrations
// that painting and input look up.
class TabBarOverlayTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        ASSERT_TRUE(register_tab_bar_overlay_class());
        overlay = make_overlay(kTabBarOverlayClass, ws::Rect::from_xywh(100, 50 + 552, 800, 48));
        ws::show_window(overlay, ws::SW_SHOWNA);
        // The entry stores the area in host client coordinates, 552 to 600, while the window
        // itself was created at screen y = 602. Forwarded input is shifted by this area's origin.
        register_tab_bar_overlay(host_window_of(host), {ws::Rect{0, 552, 800, 600}, overlay});
        // Host window and state object share one key, which is how the state is found starting
        // from a window.
        register_window_owner_key(to_handle(host), std::string(kOverlayOwner));
        register_surface_state_object(kOverlayOwner, std::make_shared<OverlayTabBarState>());
    }
    ws::Hwnd overlay{};
};

TEST_F(TabBarOverlayTest, GdiPixelsTakeTheirBrightnessAsAlphaAndEmptyOnesStillTakeClicks) {
    install_tab_bar_overlay_painter([](ws::Canvas& canvas, const ws::Rect& area, const SurfaceStateObject& state)
                                        -> std::optional<std::vector<OverlayText>> {
        // The painter receives whatever state object is registered and declines any type it does
        // not know.
        if (!state.as<OverlayTabBarState>()) return std::nullopt;
        canvas.fill_rect({0, 0, double(area.width()), 1}, ws::Color::rgb(0x404040));  // the top rule
        // Labels are returned rather than drawn on the canvas. The overlay draws them itself, in
        // the colour given here.
        return std::vector<OverlayText>{{"Home", ws::Rect{0, 8, 120, 40}, 0x00FF00, 14, 600}};
    });
    ws::invalidate_rect(overlay, std::nullopt, false);
    ws::pump_pending();
    // The line is drawn without an alpha of its own. The fix-up takes alpha from the brightness,
    // so 0x404040 becomes 0x40404040.
    EXPECT_EQ(pixel(overlay, 400, 0), 0x40404040u) << "a GDI line in 0x404040 gets alpha 0x40";
    EXPECT_EQ(pixel(overlay, 400, 30), kOverlayBackground);
    bool text = false;
    for (std::int32_t y = 8; y < 40; ++y)
        for (std::int32_t x = 0; x < 120; ++x) {
            const auto p = pixel(overlay, x, y);
            // Smoothed edges of a pure green label vary in green but never gain red, so this test
            // accepts only pixels that come from the text.
            text |= ws::pixel_g(p) > 0x80 && ws::pixel_r(p) == 0;
        }
    EXPECT_TRUE(text) << "the label in its own colour";
    EXPECT_EQ(ws::window_from_point({100 + 400, 50 + 552 + 30}), overlay) << "alpha 1 still takes input";

    install_tab_bar_overlay_painter({});  // no transparent tab bar shown
    // With no painter installed, painting must still clear the old frame, or the rule drawn
    // earlier would remain at the top.
    paint_tab_bar_overlay(overlay, lookup_surface_state_object(kOverlayOwner));
    EXPECT_EQ(pixel(overlay, 400, 0), kOverlayBackground);
}

TEST_F(TabBarOverlayTest, PointerInputReachesTheHostsChromeAtHostPoints) {
    std::vector<ws::Point> hits;
    ChromeInputHooks hooks;
    // Answering with no hit keeps the chrome from acting. The test needs only the points it is
    // asked about, one for each message.
    hooks.hit_test = [&](const ChromeLayoutSnapshot& s, std::int32_t x, std::int32_t y) -> std::optional<ChromeHit> {
        EXPECT_EQ(s.window, host);
        hits.push_back({x, y});
        return std::nullopt;
    };
    install_chrome_input_hooks(hooks);
    ws::send_message(overlay, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(10, 5));
    // A press on the overlay moves the keyboard focus to the host, not to the overlay.
    EXPECT_EQ(ws::focus(), host);
    ws::send_message(overlay, ws::WM_RBUTTONUP, 0, ws::make_lparam(30, 7));
    ASSERT_EQ(hits.size(), 2u);
    // The overlay's area starts at (0, 552), so its point (10, 5) becomes (10, 557) in the host.
    EXPECT_EQ(hits[0], (ws::Point{10, 557}));
    EXPECT_EQ(hits[1], (ws::Point{30, 559}));
    // Unlike the caption overlay, this one answers client area even for screen point (0, 0), which
    // lies outside it.
    EXPECT_EQ(ws::send_message(overlay, ws::WM_NCHITTEST, 0, 0), ws::HTCLIENT);

    destroy_tab_bar_overlays(host);  // no entry: the overlay is gone and input would be ignored
    EXPECT_FALSE(ws::is_window(overlay));
}

// ---- registries and metrics

TEST(CaptionMetrics, ButtonWidthFollowsTheHeight) {
    // Buttons are 46 wide at height 28 and scale with it: 46 × 56 / 28 = 92. They are packed
    // against the right edge, so the first starts at 800 - 3 × 92 = 524.
    const auto rects = caption_button_rects({0, 0, 800, 56});
    EXPECT_EQ(rects.width, 92);
    EXPECT_EQ(rects.buttons[0], (ws::Rect{524, 0, 616, 56}));
    EXPECT_EQ(rects.buttons[2], (ws::Rect{708, 0, 800, 56}));
    // Ninety pixels cannot hold three buttons of 46. Close takes 54 to 100, maximise would start
    // at 8 and is cut to 10, and minimise is left with an empty rectangle at 10.
    const auto narrow = caption_button_rects({10, 0, 100, 28});
    EXPECT_EQ(narrow.buttons[0], (ws::Rect{10, 0, 10, 28})) << "never left of the caption";
    EXPECT_EQ(narrow.buttons[1], (ws::Rect{10, 0, 54, 28}));
}

TEST_F(OverlayTest, CaptionHeightFollowsTheDpiButNeverBelow28) {
    ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144, true, "a"}});
    // At 144 DPI the height is 28 × 144 / 96 = 42. At 72 DPI the same sum gives 21, which is
    // raised to 28.
    EXPECT_EQ(caption_height(host), 42);
    ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 72, true, "a"}});
    EXPECT_EQ(caption_height(host), 28);
}

TEST_F(OverlayTest, CaptionButtonsActOnlyForTheirNumbersAndTheSweepTakesOrphans) {
    ASSERT_TRUE(register_caption_overlay_class());
    const ws::Hwnd overlay = make_caption();
    CaptionControls controls{overlay, {}};
    for (std::uintptr_t n = 0; n < 3; ++n) {
        ws::CreateParams p;
        p.class_name = "BUTTON";
        p.style = ws::WS_CHILD | ws::WS_VISIBLE;
        p.width = p.height = 1;
        p.x = p.y = 0;
        p.parent = overlay;
        controls.buttons[n] = ws::create_window(p).value_or(ws::Hwnd::Null);
        // Buttons are numbered from 1 while the array counts from 0, so the close button at index
        // 2 has number 3.
        subclass_caption_button(controls.buttons[n], n + 1);
    }
    register_caption_controls(host_window_of(host), controls);
    const ws::Hwnd close = controls.buttons[2];
    // The number is read from the window's user data at the time of the click. 0 and 4 are the
    // values just outside the valid range, and a click with either must do nothing.
    for (std::uintptr_t bad : {std::uintptr_t{0}, std::uintptr_t{4}}) {
        ws::set_user_data(close, bad);
        EXPECT_EQ(ws::send_message(close, ws::BM_CLICK, 0, 0), 0);
        ws::pump_pending();
        EXPECT_EQ(close_requests, 0) << bad;
    }
    ws::set_user_data(close, 3);
    ws::send_message(close, ws::BM_CLICK, 0, 0);
    ws::pump_pending();
    EXPECT_EQ(close_requests, 1) << "button 3 closes the overlay's host";
    // Minimising acts on the overlay's host and takes effect within the click itself, so no pump
    // is needed.
    ws::send_message(controls.buttons[0], ws::BM_CLICK, 0, 0);
    EXPECT_TRUE(ws::is_iconic(host));
    EXPECT_FALSE(ws::is_iconic(overlay));

    destroy_caption_controls(host);
    EXPECT_FALSE(ws::is_window(overlay));
    EXPECT_FALSE(caption_controls(host));

    ASSERT_TRUE(register_tab_bar_overlay_class());
    const ws::Hwnd other_host = make_window(ws::Rect{0, 0, 100, 100});
    ws::CreateParams p;
    p.class_name = std::string(kTabBarOverlayClass);
    p.style = kOverlayStyle;
    p.ex_style = kOverlayExStyle;
    p.width = p.height = 10;
    p.x = p.y = 0;
    // Created before an owner is set, so this overlay has none. The same parameters then make a
    // second one owned by the other host.
    const ws::Hwnd orphan = ws::create_window(p).value_or(ws::Hwnd::Null);
    p.owner = other_host;
    const ws::Hwnd kept = ws::create_window(p).value_or(ws::Hwnd::Null);
    // Sweeping for the first host spares the second overlay, because its owner is another window
    // that is still alive.
    sweep_tab_bar_overlays(host, ws::Hwnd::Null);
    EXPECT_FALSE(ws::is_window(orphan)) << "an overlay without a live owner goes with any sweep";
    EXPECT_TRUE(ws::is_window(kept));
    sweep_tab_bar_overlays(other_host, kept);
    EXPECT_TRUE(ws::is_window(kept)) << "the one to keep";
}

}  // namespace
}  // namespace orvane::windows
