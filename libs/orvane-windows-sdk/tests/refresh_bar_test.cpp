// The refresh bar: its frames over time on the window system's clock, and its
// pixels on composed frames of a host window.
#include "host/refresh_bar.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/layout_pass.h"
#include "orvane/app_context/app_config.h"
#include "orvane/ovapp/core/display_language.h"
#include "chrome_ui/pull_refresh.h"
#include "orvane/windows/chrome/overlay_sync.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// The phases follow each other: a 120 ms ramp, a minimum run of 600 ms, 150 ms of completion and
// 250 ms of fade. A stop at 100 ms therefore finishes at 600 + 150 + 250 = 1000 ms. The half
// values come from the same sums: 60 / 120, (675 - 600) / 150 and (875 - 750) / 250.
TEST(RefreshBarFrames, StoppedAt100MsShowsAtLeast600ThenCompletesAndFades) {
    const RefreshClock t0{std::chrono::hours(1)};
    RefreshBarTiming t{t0, t0, t0 + 100ms, 0, 0, true};
    EXPECT_EQ(refresh_bar_frame(t, t0).alpha, 0) << "ramps from 0";
    EXPECT_FLOAT_EQ(refresh_bar_frame(t, t0 + 60ms).alpha, 0.5f);
    const auto running = refresh_bar_frame(t, t0 + 599ms);
    EXPECT_EQ(running.sweep, 1);
    EXPECT_FLOAT_EQ(running.alpha, 1);
    EXPECT_FLOAT_EQ(running.fill, 0);
    const auto completing = refresh_bar_frame(t, t0 + 675ms);
    EXPECT_FLOAT_EQ(completing.fill, 0.5f) << "halfway through the 150 ms completion";
    EXPECT_FLOAT_EQ(refresh_bar_frame(t, t0 + 750ms).fill, 1);
    EXPECT_FLOAT_EQ(refresh_bar_frame(t, t0 + 875ms).alpha, 0.5f) << "halfway through the 250 ms fade";
    // The sweep value doubles as the bar's state: still 1 in the last millisecond of the fade, and
    // 2 once the bar is finished and can be removed.
    EXPECT_EQ(refresh_bar_frame(t, t0 + 999ms).sweep, 1);
    EXPECT_EQ(refresh_bar_frame(t, t0 + 1000ms).sweep, 2) << "finished at 1000 ms";

    // A stop later than 600 ms holds the bar until the stop.
    t.finish = t0 + 900ms;
    // With the stop at 900 ms the completion starts there instead of at 600, so the end moves to
    // 900 + 150 + 250 = 1300 ms.
    EXPECT_EQ(refresh_bar_frame(t, t0 + 899ms).fill, 0);
    EXPECT_EQ(refresh_bar_frame(t, t0 + 1300ms).sweep, 2);
}

TEST(RefreshBarFrames, WithoutAnimationsNoSweepFullFillAndABreath) {
    const RefreshClock t0{std::chrono::hours(1)};
    const RefreshBarTiming t{t0, t0, std::nullopt, 0, 1, false};
    const auto at = [&](std::chrono::milliseconds ms) { return refresh_bar_frame(t, t0 + ms); };
    // Without a sweep the bar is filled from the start, and the pulse alone shows that it is
    // alive. It repeats every 1600 ms: lowest at 800, full at 1600, lowest again at 2400.
    EXPECT_EQ(at(300ms).sweep, 0);
    EXPECT_FLOAT_EQ(at(300ms).fill, 1);
    EXPECT_FLOAT_EQ(at(1600ms).pulse, 1);
    EXPECT_FLOAT_EQ(at(800ms).pulse, 0.5f) << "the breath's low point";
    EXPECT_FLOAT_EQ(at(2400ms).pulse, 0.5f);
}

TEST(RefreshBarPixels, SweepHighlightAndRoundedTopCorners) {
    RefreshBarFrame f{1, 0.3f, 1, 1, 0};
    // A strip 100 pixels wide and 3 high with a corner radius of 2. Forty per cent of 255 is the
    // 102 expected at column 10, which also lies well clear of the rounded corners.
    const auto img = draw_refresh_bar(100, 3, 2, 2, 0x667085, f);
    // Outside the highlight 40 % of the alpha; inside (x ≈ 47) all of it.
    EXPECT_EQ(ws::pixel_a(img.at(10, 2)), 102);
    EXPECT_EQ(ws::pixel_a(img.at(47, 2)), 255);
    EXPECT_EQ(img.at(47, 2), 0xFF667085u);
    EXPECT_LT(ws::pixel_a(img.at(0, 0)), ws::pixel_a(img.at(10, 0))) << "the top-left corner is rounded";
    EXPECT_EQ(img.at(10, 2), img.at(10, 1)) << "rows past the radius repeat";
}

class RefreshBarWindowTest : public ws::testing::WinsysTest {
protected:
    static constexpr std::string_view kKey = "app.refresh:pages/index#1";
    void SetUp() override {
        WinsysTest::SetUp();
        // This procedure does the host window's part for the bar: it paints a white backdrop, so
        // composed pixels have known values, and passes the refresh timer on to the bar. Without
        // that tick the bar would neither advance nor go away.
        host = make_window(ws::Rect{0, 0, 400, 300}, ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                           [](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam) -> std::optional<ws::LResult> {
                               if (msg == ws::WM_PAINT) {
                                   if (auto p = ws::begin_paint(h)) p->canvas().clear(ws::Color::rgb(0xFFFFFF));
                                   return 0;
                               }
                               if (msg == ws::WM_TIMER && w == kRefreshTimerId) {
                                   refresh_bar_tick(host_window_of(h));
                                   return 0;
                               }
                               return std::nullopt;
                           });
        // Starting a bar looks up the window by its key, so a start fails until this registration
        // is made.
        register_window_for_key(std::string(kKey), to_handle(host));
    }
    void TearDown() override {
        // The bars go while the host window can still be looked up. The animation setting is put
        // back because a test may have switched it off.
        remove_refresh_bars(host_window_of(host));
        ws::set_client_area_animation(true);
        WinsysTest::TearDown();
    }
    // Moves the clock in 16 ms steps, letting the bar's timer run.
    void run_for(std::chrono::milliseconds span) {
        for (auto done = 0ms; done < span; done += 1ms) {
            // The clock moves one millisecond at a time with a pump after each, so a timer is
            // handled at the moment it falls due and not at the end of the whole span.
            clock->advance(1ms);
            ws::pump_pending();
        }
    }
    std::uint32_t bar_pixel() {
        auto frame = ws::compose_window(host);
        // Samples the middle column and the second of the bar's three rows (40 to 42). The mask
        // drops alpha, and the fallback has its top byte set, so it can't be mistaken for a masked
        // colour.
        return frame ? frame->at(200, 41) & 0xFFFFFF : 0xDEADBEEF;
    }
    ws::Hwnd host{};
    // As a member it is installed before SetUp makes the window and is put back after TearDown, so
    // both work on the same host.
    OwnWindowHost own_windows_;
};

// The channel of 0x667085 at `alpha` (0..1) over white.
std::uint32_t over_white(double alpha) {
    // Both terms are rounded to nearest, as 8-bit blending needs. For alpha 0.5, a is 128, and the
    // blue channel 0x85 (133) gives 67 from the colour plus 127 from the white, 194 in total.
    const auto a = std::uint32_t(std::lround(alpha * 255));
    auto ch = [&](std::uint32_t c) { return (c * a + 127) / 255 + (255 * (255 - a) + 127) / 255; };
    return (ch(0x66) << 16) | (ch(0x70) << 8) | ch(0x85);
}

TEST_F(RefreshBarWindowTest, StoppedAt100MsFinishesAt1000MsOnComposedFrames) {
    ws::set_client_area_animation(false);  // no sweep: the bar's alpha is its frame's alpha × pulse
    ws::pump_pending();
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    // The rectangle is given as edges. The bar takes the surface's full width and its top 3
    // pixels, hence 40 to 43 in the check below.
    place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 300}, 0, 0);
    const auto bar = refresh_bar_window(kKey);
    ASSERT_TRUE(bar);
    EXPECT_EQ(ws::ex_style(*bar), kRefreshBarExStyle);
    EXPECT_EQ(refresh_timer_period(host), 33u) << "no animation: the slower timer";
    run_for(100ms);
    ASSERT_TRUE(set_refresh_bar(kKey, false));
    EXPECT_EQ(ws::window_rect(*bar), (ws::Rect{0, 40, 400, 43}));

    run_for(499ms);  // 599 ms: still running, shown
    EXPECT_NE(bar_pixel(), 0xFFFFFFu);
    EXPECT_EQ(ws::pixel_a(ws::compose_window(host)->at(200, 43)), 255) << "below the 3-pixel bar";
    EXPECT_EQ(ws::compose_window(host)->at(200, 43) & 0xFFFFFF, 0xFFFFFFu);
    // The picture changes on timer ticks, so the pixel may show a frame up to 33 ms old. The
    // tolerance of 12 per channel allows for that.
    run_for(151ms);  // 750 ms: completed, (within one 33 ms tick of) fully opaque
    const auto complete = bar_pixel();
    EXPECT_NEAR(double(complete & 0xFF), 0x85, 12.0) << std::hex << complete;
    EXPECT_NEAR(double(complete >> 16), 0x66, 12.0) << std::hex << complete;
    // One 33 ms period is about 0.13 of the 250 ms fade. Blue spans 255 - 133 = 122 steps between
    // white and full colour, so a late tick shifts it by about 16, within the tolerance of 20.
    run_for(125ms);  // 875 ms: halfway through the fade (one timer period late at most)
    const auto fading = bar_pixel();
    EXPECT_NEAR(double(fading & 0xFF), double(over_white(0.5) & 0xFF), 20.0) << std::hex << fading;
    run_for(115ms);  // 990 ms
    EXPECT_TRUE(ws::is_window(*bar)) << "not finished before 1000 ms";
    // This reaches 1035 ms, just past the finish at 1000 plus one 33 ms period, the latest tick
    // that can remove the bar.
    run_for(45ms);  // past 1000 ms and a timer period
    EXPECT_FALSE(ws::is_window(*bar));
    EXPECT_FALSE(refresh_bar_window(kKey));
    EXPECT_EQ(bar_pixel(), 0xFFFFFFu);
    EXPECT_FALSE(refresh_timer_period(host)) << "the timer stops with the last bar";
}

TEST_F(RefreshBarWindowTest, RestartDuringTheFadeContinuesFromTheCurrentAlpha) {
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 300}, 0, 0);
    // An animated bar in view gets the fast 16 ms timer, while a hidden or unanimated one gets 33
    // ms.
    EXPECT_EQ(refresh_timer_period(host), 16u);
    ASSERT_TRUE(set_refresh_bar(kKey, false));
    // The stop came at once, but the minimum run still applies: completion spans 600 to 750 ms,
    // and 875 is halfway through the fade, at alpha 0.5.
    run_for(875ms);
    const auto bar = refresh_bar_window(kKey);
    ASSERT_TRUE(bar);
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 300}, 0, 0);  // the layout's next pass
    EXPECT_EQ(refresh_bar_window(kKey), bar) << "the same bar goes on";
    // Long enough for one 16 ms tick. Full colour lowers blue by 122, so the drop of more than 15
    // required below means over 0.12 of the colour, which lies between the two outcomes compared
    // there.
    run_for(17ms);
    // Ramp from about 0.5: at once well above 0, and fully shown after 120 ms.
    // From 0 the strip would show about 0.06 of its colour here; from the fade's 0.5, about 0.2.
    EXPECT_GT(255 - int(bar_pixel() & 0xFF), 15) << std::hex << bar_pixel();
    // Well past the 1000 ms at which the first stop would have ended the bar, so a finish time
    // left over from before the restart would show here.
    run_for(2000ms);
    EXPECT_TRUE(ws::is_window(*bar)) << "running again until stopped";
}

TEST_F(RefreshBarWindowTest, ShortSurfacesShowNoBarAndMovingMovesIt) {
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    // The surface is 3 pixels high, no more than the bar itself. The bar's window exists and its
    // timer runs, but it stays hidden.
    place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 43}, 0, 0);  // as high as the bar
    run_for(200ms);
    const auto bar = refresh_bar_window(kKey);
    ASSERT_TRUE(bar);
    EXPECT_FALSE(ws::is_window_visible(*bar));
    EXPECT_EQ(refresh_timer_period(host), 33u) << "hidden: the slower timer";

    const auto other = make_window(ws::Rect{0, 0, 300, 200});
    // Placing the same key in another window replaces the bar's window: the old one is destroyed,
    // the new one is a child of the new host, and the first host's timer stops because it has no
    // bar left.
    place_refresh_bar(to_handle(other), kKey, ws::Rect{0, 10, 300, 200}, 0, 0);
    const auto moved = refresh_bar_window(kKey);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, bar);
    EXPECT_FALSE(ws::is_window(*bar));
    EXPECT_EQ(ws::parent(*moved), other);
    EXPECT_FALSE(refresh_timer_period(host));
    // TearDown clears the bars of the fixture's window alone, so this one has to be removed here.
    remove_refresh_bars(host_window_of(other));
}

TEST_F(RefreshBarWindowTest, TheLayoutPassRaisesShownBarsRearmsTheTimerAndSyncsTheOverlays) {
    std::vector<std::optional<std::string>> synced;
    // The callback refers to a local vector, so it is uninstalled at the end of the test, before
    // that vector goes.
    chrome::install_window_overlay_sync([&](HostWindow& w, std::optional<std::string_view> key) {
        EXPECT_EQ(w.handle(), host);
        synced.emplace_back(key);
    });
    run_window_layout_pass(to_handle(host));
    EXPECT_EQ(synced, (std::vector<std::optional<std::string>>{std::nullopt})) << "no owner key: removed";

    // From here on the window has an owner key, and the next pass hands it to the overlays instead
    // of the empty value.
    register_window_owner_key(to_handle(host), std::string(kKey));
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 300}, 0, 0);
    // Hiding the host puts the bar out of sight, which drops the timer to 33 ms and sets up the
    // state that the layout pass has to undo.
    ws::show_window(host, ws::SW_HIDE);
    run_for(40ms);  // the bar's surface is out of sight: hidden, the slower timer
    EXPECT_EQ(refresh_timer_period(host), 33u);
    ws::show_window(host, ws::SW_SHOW);
    run_for(40ms);
    const auto bar = refresh_bar_window(kKey);
    ASSERT_TRUE(bar);
    // A new child goes to the front of the order and covers the bar, as a web view added later
    // would. The pass below has to raise the bar again.
    const auto web_view = make_window(ws::Rect{0, 0, 400, 300}, ws::WS_CHILD | ws::WS_VISIBLE, host);
    ASSERT_EQ(ws::children(host).front(), web_view);

    run_window_layout_pass(to_handle(host));
    EXPECT_EQ(synced.back(), std::optional<std::string>(kKey));
    EXPECT_EQ(ws::children(host).front(), *bar) << "above the web views";
    EXPECT_EQ(refresh_timer_period(host), 16u) << "animating and no longer hidden";
    chrome::install_window_overlay_sync({});
    remove_host_window_key(kKey);
}

TEST_F(RefreshBarWindowTest, APullDownRefreshOfAnAppThatDoesNotRunShowsNothing) {
    bool asked = false;
    // The action would answer true, so the false result below can't have come from it: the running
    // app is checked first, and the action isn't reached.
    install_pull_down_refresh_action([&](std::string_view, std::string_view) { return asked = true; });
    EXPECT_FALSE(set_pull_down_refresh(kKey, true));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(refresh_bar_window(kKey)) << "nothing is shown";
    // Starts the bar directly, without the check for a running app, so that there is something to
    // stop.
    ASSERT_TRUE(set_refresh_bar(kKey, true));
    // False is the normal answer to a stop and doesn't mean failure. The bar has begun to complete
    // and its window is still there.
    EXPECT_FALSE(set_pull_down_refresh(kKey, false)) << "a stop reports false";
    EXPECT_TRUE(refresh_bar_window(kKey)) << "the bar completes before it goes";
    install_pull_down_refresh_action({});
}

// In the display language: the built-in table has both texts.
TEST_F(RefreshBarWindowTest, ScreenReadersHearRefreshingOnceThenRefreshed) {
    struct Case {
        std::optional<std::string> language;
        std::string refreshing, refreshed;
    };
    for (const auto& c : {Case{std::nullopt, "Refreshing", "Refreshed"}, Case{"zh-CN", "正在刷新", "刷新完成"}}) {
        ovapp::set_display_language_preference(c.language);
        std::vector<std::pair<std::string, ws::NotificationKind>> heard;
        ws::set_accessibility_listener([&](const ws::AccessibilityNotification& n) {
            // Notifications are raised on the host window, not on the bar's own window.
            EXPECT_EQ(n.root, host);
            EXPECT_EQ(n.activity_id, "orvane.pull-refresh");
            heard.emplace_back(n.text, n.kind);
        });
        ASSERT_TRUE(set_refresh_bar(kKey, true));
        place_refresh_bar(to_handle(host), kKey, ws::Rect{0, 40, 400, 300}, 0, 0);
        run_for(50ms);
        ASSERT_TRUE(set_refresh_bar(kKey, true)) << "already running: not announced again";
        ASSERT_TRUE(set_refresh_bar(kKey, false));
        // Together with the 50 ms above this passes the 1000 ms that a stopped bar lives. The bar
        // must be gone before the next language, or the next start would continue it instead of
        // announcing a new one.
        run_for(1100ms);
        ASSERT_FALSE(refresh_bar_window(kKey));
        const std::vector<std::pair<std::string, ws::NotificationKind>> expected{
            {c.refreshing, ws::NotificationKind::Other}, {c.refreshed, ws::NotificationKind::ActionCompleted}};
        EXPECT_EQ(heard, expected) << c.language.value_or("default");
        // The listener refers to this round's local list, so it is removed before the round ends.
        ws::set_accessibility_listener({});
    }
    // The preference outlives the test's own objects, so it goes back to the default for later
    // tests.
    ovapp::set_display_language_preference(std::nullopt);
}

TEST(RefreshBarColor, TheAppearancesAccentColourElseTheDefaultGrey) {
    app_context::ThemeConfig theme;
    EXPECT_EQ(refresh_bar_color(nullptr, false), kRefreshBarDefaultColor);
    // A theme without a style for the asked appearance gives the default, just as no theme at all
    // does.
    EXPECT_EQ(refresh_bar_color(&theme, true), kRefreshBarDefaultColor);
    theme.light.emplace();
    theme.light->page_background_color = 0xFFFFFF;
    EXPECT_EQ(refresh_bar_color(&theme, false), kRefreshBarDefaultColor) << "a style without an accent";
    theme.light->accent_color = 0x0A84FF;
    // The two accents differ, so mixing up the light and dark styles would fail one of the checks
    // below.
    theme.dark.emplace();
    theme.dark->accent_color = 0x409CFF;
    EXPECT_EQ(refresh_bar_color(&theme, false), 0x0A84FFu);
    EXPECT_EQ(refresh_bar_color(&theme, true), 0x409CFFu);
}

TEST_F(RefreshBarWindowTest, AKeyWithoutAWindowIsNotStarted) {
    // No window is registered for this key, so the start is refused and leaves no bar behind to be
    // placed later.
    EXPECT_FALSE(set_refresh_bar("app.none:pages/index#1", true));
    EXPECT_FALSE(refresh_bar_window("app.none:pages/index#1"));
}

}  // namespace
}  // namespace orvane::windows
