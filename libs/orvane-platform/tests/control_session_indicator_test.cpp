// The Control-session indicator: its texts, its pulse over time, its pictures,
// and its windows over a host window (headless, on a manual clock).
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <thread>

#include "indicator_window.h"
#include "orvane/platform/control_session_indicator.h"
#include "ostrel/winsys/testing/winsys_fixture.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using std::chrono::milliseconds;

// The alpha follows a cosine around 185 with a swing of 70: at 300 ms, an eighth of the period,
// 185 + 70 × 0.707 gives 234. The 3600 ms sample is one and a half periods, so it shows that the
// pulse repeats.
TEST(IndicatorPulse, TheFrameDipsTo115AndBackEvery2400Ms) {
    const std::pair<std::int64_t, int> frames[] = {{0, 255}, {300, 234}, {600, 185}, {1200, 115},
                                                   {1800, 185}, {2400, 255}, {3600, 115}};
    for (const auto& [t, alpha] : frames) EXPECT_EQ(indicator_frame_alpha(t), alpha) << t;
}

TEST(IndicatorTexts, EnglishAndChinese) {
    EXPECT_EQ(control_session_indicator_texts(false).label, "An AI assistant is in control");
    EXPECT_EQ(control_session_indicator_texts(false).stop, "Stop");
    EXPECT_EQ(control_session_indicator_texts(true).label, "AI \u52a9\u624b\u6b63\u5728\u64cd\u4f5c");
    EXPECT_EQ(control_session_indicator_texts(true).stop, "\u505c\u6b62");
    // The title stays English with the Chinese texts; the window test below meets it again as the
    // capsule's window text.
    EXPECT_EQ(control_session_indicator_texts(true).title, "AI assistant");
}

TEST(IndicatorCapsule, APillWithItsDotAndAnOrangeStopAtBothScales) {
    for (const bool chinese : {false, true})
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << chinese << " " << scale);
            const auto texts = control_session_indicator_texts(chinese);
            const auto l = indicator::layout_capsule(texts, scale);
            EXPECT_EQ(l.height, 32 * scale);
            // The texts are measured here with the same size and weight as the layout, so the
            // expected width holds for whatever font is installed. Only the fixed 58 px for dot,
            // gaps and insets is a constant, 116 px at scale 2.
            const auto label_w = ws::measure_text(texts.label, ws::Font{.size_px = 12 * scale, .weight = 600}).width;
            const auto stop_w = ws::measure_text(texts.stop, ws::Font{.size_px = 12 * scale, .weight = 600}).width;
            EXPECT_EQ(l.width, label_w + stop_w + std::int32_t(58 * scale));
            const auto image = indicator::paint_capsule(texts, l);
            // These two must be asserted first, because the lambda below indexes the pixels row by
            // row without a bounds check.
            ASSERT_EQ(image.width, l.width);
            ASSERT_EQ(image.height, l.height);
            auto at = [&](std::int32_t x, std::int32_t y) { return image.pixels[std::size_t(y) * image.width + x]; };
            EXPECT_EQ(at(0, 0) >> 24, 0u) << "the pill's corner is clear";
            EXPECT_EQ(at(l.width / 2, 1), 0xFF21262Bu) << "the pill's body";
            EXPECT_EQ(at(l.inset + l.dot / 2, l.height / 2), 0xFFFF9500u) << "the dot";
            // Glyph edges are blended and their shapes depend on the font, so one clearly orange
            // pixel anywhere in the Stop text is enough.
            bool orange_stop = false;
            for (std::int32_t x = l.stop_left; x < l.width - l.inset; ++x)
                for (std::int32_t y = 0; y < l.height; ++y)
                    orange_stop |= ws::pixel_r(at(x, y)) > 0xC0 && ws::pixel_b(at(x, y)) < 0x40;
            EXPECT_TRUE(orange_stop);
            EXPECT_LT(indicator::pill_coverage(l, {0, 0}), 129) << "clicks fall through the corners";
            EXPECT_EQ(indicator::pill_coverage(l, {l.width / 2, 0}), 255);
            // The clickable area begins 7 px left of the text at both scales: 7 px out still
            // counts, 8 px out does not.
            EXPECT_TRUE(indicator::in_stop_area(l, {l.stop_left - 7, l.height / 2}));
            EXPECT_FALSE(indicator::in_stop_area(l, {l.stop_left - 8, l.height / 2}));
        }
}

// Returns Null while no window of the class exists, so callers can poll it while the indicator's
// thread is still starting.
ws::Hwnd indicator_window(std::string_view cls) {
    for (const ws::Hwnd h : ws::top_level_windows())
        if (ws::class_name(h) == cls) return h;
    return ws::Hwnd::Null;
}

// The deadline uses the real clock, since the fixture's manual clock moves only when a test
// advances it. The condition runs many times on the test thread, so it may itself advance that
// clock.
bool settles(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

struct IndicatorWindowTest : ws::testing::WinsysTest {
    // The order matters: closing lets the indicator's run return, which the join waits for, and
    // only then are the handler and the window system taken down. A test that has already joined
    // leaves nothing to join here.
    void TearDown() override {
        close_control_session_indicator();
        if (thread.joinable()) thread.join();
        set_control_session_stop_handler(nullptr);
        WinsysTest::TearDown();
    }
    void start(bool chinese, bool wanted = true) {
        // An earlier run must be joined before this assignment, because assigning to a joinable
        // std::thread terminates the program.
        thread = std::thread([chinese, wanted] { run_control_session_indicator(chinese, [wanted] { return wanted; }); });
    }
    std::thread thread;
};

TEST_F(IndicatorWindowTest, TheCapsuleSitsAboveTheHostsBottomTheFrameCoversItAndStopCallsTheHandler) {
    const ws::Hwnd host = make_window({100, 50, 1300, 850});
    ASSERT_NE(host, ws::Hwnd::Null);
    // Atomic because the handler may run on the indicator's thread while the test thread reads the
    // count.
    std::atomic<int> stops{0};
    set_control_session_stop_handler([&] { ++stops; });
    start(true);
    ws::Hwnd capsule = ws::Hwnd::Null, frame = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] {
        capsule = indicator_window("OvControlSessionCapsuleClass");
        return capsule != ws::Hwnd::Null && ws::is_window_visible(capsule);
    }));
    EXPECT_EQ(ws::window_text(capsule), "AI assistant");
    const auto l = indicator::layout_capsule(control_session_indicator_texts(true), 1.0);
    // The capsule is centred on the 1200 px wide host and ends 24 px above its bottom edge, so its
    // top is 850 - 32 - 24 = 794.
    EXPECT_EQ(ws::window_rect(capsule), ws::Rect::from_xywh(100 + (1200 - l.width) / 2, 850 - 32 - 24, l.width, 32));
    frame = indicator_window("OvControlSessionFrameClass");
    ASSERT_NE(frame, ws::Hwnd::Null);
    EXPECT_TRUE(ws::is_window_visible(frame));
    EXPECT_EQ(ws::window_rect(frame), (ws::Rect{100, 50, 1300, 850}));
    EXPECT_TRUE(ws::ex_style(frame) & ws::WS_EX_TRANSPARENT) << "clicks go through to the host";

    // The label does nothing; "Stop" calls the handler.
    (void)ws::send_message(capsule, ws::WM_LBUTTONUP, 0, ws::make_lparam(l.inset * 3, 16));
    // Three insets from the left lies on the label. The message is handled before send_message
    // returns, so the count can be read at once.
    EXPECT_EQ(stops.load(), 0);
    (void)ws::send_message(capsule, ws::WM_LBUTTONUP, 0, ws::make_lparam(l.width - l.inset - 2, 16));
    EXPECT_EQ(stops.load(), 1);

    // The capsule follows the host; a minimised host hides the frame.
    ws::move_window(host, 0, 0, 1000, 700);
    // Each poll moves the manual clock by 30 ms, which lets the indicator notice the host's new
    // place. The capsule's new top is 700 - 32 - 24 = 644.
    ASSERT_TRUE(settles([&] {
        clock->advance(milliseconds(30));
        return ws::window_rect(capsule).top == 700 - 32 - 24 && ws::window_rect(frame) == ws::Rect{0, 0, 1000, 700};
    }));
    ws::show_window(host, ws::SW_MINIMIZE);
    ASSERT_TRUE(settles([&] {
        clock->advance(milliseconds(30));
        return !ws::is_window_visible(frame);
    }));
    close_control_session_indicator();
    // After the join the indicator's thread has ended, so the two checks below cannot race with
    // its clean-up.
    thread.join();
    EXPECT_FALSE(ws::is_window(capsule));
    EXPECT_FALSE(ws::is_window(frame));
}

TEST_F(IndicatorWindowTest, WithoutAHostTheCapsuleSitsOverTheWorkAreaAloneAndAnUnwantedOneNeverShows) {
    start(false, false);
    // Nothing calls close here: the run must return by itself when its callback answers false, or
    // this join would block.
    thread.join();
    EXPECT_EQ(indicator_window("OvControlSessionCapsuleClass"), ws::Hwnd::Null) << "a hide came first";

    start(false);
    ws::Hwnd capsule = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (capsule = indicator_window("OvControlSessionCapsuleClass")) != ws::Hwnd::Null &&
                                        ws::is_window_visible(capsule); }));
    // The frame outlines a host window, so without a host there is none, even though the capsule
    // is already visible.
    EXPECT_EQ(indicator_window("OvControlSessionFrameClass"), ws::Hwnd::Null);
    const auto monitors = ws::monitors();
    ASSERT_FALSE(monitors.empty());
    // With no host, the first monitor's work area takes its place, with the same 24 px gap at the
    // bottom.
    EXPECT_EQ(ws::window_rect(capsule).bottom, monitors.front().work.bottom - 24);
    // No handler installed: "Stop" does nothing.
    (void)ws::send_message(capsule, ws::WM_LBUTTONUP, 0, ws::make_lparam(ws::window_rect(capsule).width() - 16, 16));
}

}  // namespace
}  // namespace orvane::platform
