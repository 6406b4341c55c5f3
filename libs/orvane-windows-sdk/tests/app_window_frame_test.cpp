// The app window frame: a saved frame fitted to scripted monitors, applied once
// to the primary window, a saved maximised state shown only once visible, and
// the primary window's frame persisted in the shell window state.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "host/app_window_frame.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "own_window_host.h"
#include "ostrel/testing/temp_dir.h"
#include "shell/shell_services_host.h"
#include "chrome_ui/sidebar_width.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Each test runs on the two scripted monitors with an active shell that has no state until saved()
// gives it one. saved() puts a frame in as if an earlier run had stored it, and stored() reads
// back what persist_primary_frame() left.
class AppWindowFrameTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // A 96-DPI monitor with a 40-pixel panel at the bottom, and a 192-DPI one to its right.
        ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"},
                          {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 192, false, "B"}});
    }
    void TearDown() override {
        // Members are destroyed in reverse order of declaration, so without this reset the
        // temporary folder would be gone before the shell whose state lives in it. The shell also
        // ends ahead of the window system.
        active_shell.reset();
        WinsysTest::TearDown();
    }
    std::optional<shell::ActiveShell> active_shell{std::in_place};
    // Passing nullopt still installs a shell state, one without a frame. That differs from not
    // calling saved() at all, where there is no state to persist into.
    void saved(std::optional<shell::WindowFrame> frame) {
        shell::LoadedShellState loaded;
        loaded.window.window = frame;
        shell::init_active_shell_state(dir.path(), std::move(loaded), nullptr);
    }
    // Reads the state in memory, not the file. The runtime is dereferenced unchecked, so call this
    // only after saved().
    std::optional<shell::WindowFrame> stored() {
        return (*shell::active_shell_runtime())->window_state().window;
    }
    ostrel::testing::TempDir dir;
    // The primary window and the applied frame are the WindowHost's: each test starts with none.
    OwnWindowHost own_windows_;
};

// A frame is x, y, width and height, while a Rect is left, top, right and bottom: {100, 100, 800,
// 600} that already fits becomes {100, 100, 900, 700}.
TEST_F(AppWindowFrameTest, SavedFramesFitTheNearestMonitorsWorkArea) {
    struct Row {
        const char* what;
        shell::WindowFrame frame;
        std::optional<ws::Rect> fitted;
    };
    // Ordered comparisons with NaN are false, so a check that only asks whether a coordinate is
    // too large would let it through. The row expects a refusal.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Position gives way before size. At y 900 a height of 600 would end at 1500, so the top moves
    // to 1040 - 600 = 440. Only a frame larger than the work area is cut: 5000 by 3000 becomes
    // 1920 by 1040. The 480 DIP minimum scales with the monitor: 480 pixels at 96 DPI, 960 at 192,
    // hence 2000 + 960 = 2960. Coordinates that fit no 32-bit integer, or are no number, give no
    // rectangle.
    const Row rows[] = {
        {"inside", {100, 100, 800, 600, false}, ws::Rect{100, 100, 900, 700}},
        {"partly off-screen", {-300, -100, 800, 600, false}, ws::Rect{0, 0, 800, 600}},
        {"below the panel", {100, 900, 800, 600, false}, ws::Rect{100, 440, 900, 1040}},
        {"larger than the work area", {-2000, -10, 5000, 3000, false}, ws::Rect{0, 0, 1920, 1040}},
        {"under 480 DIP at 96", {100, 100, 300, 200, false}, ws::Rect{100, 100, 580, 580}},
        {"under 480 DIP at 192", {2000, 100, 300, 200, false}, ws::Rect{2000, 100, 2960, 1060}},
        {"beyond 32 bits", {1e12, 0, 800, 600, false}, std::nullopt},
        {"not a number", {kNaN, 0, 800, 600, false}, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(fit_saved_frame(r.frame), r.fitted) << r.what;

    // A work area smaller than 480 DIP is the limit itself.
    ws::set_monitors({{{0, 0, 400, 300}, {0, 0, 400, 300}, 96, true, "small"}});
    // The minimum would raise 100 by 100 to 480 by 480, but the 400 by 300 work area caps it, so
    // the window never reaches past the screen.
    EXPECT_EQ(fit_saved_frame({0, 0, 100, 100, false}), (ws::Rect{0, 0, 400, 300}));
}

// Two effects of apply_saved_frame() are told apart here: the frame is used up by the first call,
// while each call makes its window the primary one.
TEST_F(AppWindowFrameTest, TheSavedFrameIsAppliedOnceToThePrimaryWindow) {
    saved(shell::WindowFrame{-300, -100, 800, 600, false});
    const ws::Hwnd first = make_window({10, 10, 110, 110}, ws::WS_POPUP);
    apply_saved_frame(to_handle(first));
    EXPECT_EQ(ws::window_rect(first), (ws::Rect{0, 0, 800, 600}));
    EXPECT_EQ(primary_window(), to_handle(first));

    const ws::Hwnd second = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    // The first window is still there and visible when the second takes over, so the primary
    // window changes through the call and not because the old one went away.
    ws::show_window(first, ws::SW_SHOW);
    apply_saved_frame(to_handle(second));
    EXPECT_EQ(ws::window_rect(second), (ws::Rect{10, 10, 110, 110}));  // once per run
    EXPECT_EQ(primary_window(), to_handle(second));
}

// The maximised flag is held back while the window is hidden. Applying sets just the normal
// rectangle, and show_pending_maximize() does the rest after the window is shown.
TEST_F(AppWindowFrameTest, ASavedMaximisedFrameMaximisesTheWindowOnlyOnceShown) {
    saved(shell::WindowFrame{100, 100, 800, 600, true});
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP);
    apply_saved_frame(to_handle(window));
    EXPECT_FALSE(ws::is_zoomed(window));
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{100, 100, 900, 700}));
    ws::show_window(window, ws::SW_SHOW);
    show_pending_maximize(to_handle(window));
    EXPECT_TRUE(ws::is_zoomed(window));
    // Maximised, the window fills the work area and not the whole monitor: it stops at 1040, above
    // the 40-pixel panel.
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{0, 0, 1920, 1040}));
    // Persisted maximised, with the normal rectangle it restores to.
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));
    // Storing the current rectangle would give 1920 by 1040, and the size to restore to would be
    // lost.
    EXPECT_EQ(stored(), (shell::WindowFrame{100, 100, 800, 600, true}));
}

TEST_F(AppWindowFrameTest, PersistingWritesOnlyAChangedFrameOfThePrimaryWindow) {
    saved(std::nullopt);
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    const ws::Hwnd other = make_window({20, 20, 120, 120}, ws::WS_POPUP | ws::WS_VISIBLE);
    // With no saved frame the call leaves the window in place but still makes it primary, which
    // persisting needs.
    apply_saved_frame(to_handle(window));
    ASSERT_TRUE(ws::move_window(window, 200, 150, 1000, 700));
    // The other window is visible too, so it is refused only for not being primary.
    EXPECT_FALSE(persist_primary_frame(to_handle(other)));
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));
    EXPECT_EQ(stored(), (shell::WindowFrame{200, 150, 1000, 700, false}));
    const auto file = dir.path() / "shell-window-v1.json";
    ASSERT_TRUE(std::filesystem::exists(file));

    // With the file gone, a second write would show by creating it again.
    std::filesystem::remove(file);
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));  // unchanged: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Two separate reasons to do nothing: first there is no shell state, then there is one but
// restoring is switched off. Persisting reports false in both.
TEST_F(AppWindowFrameTest, WithoutAShellStateOrWithRestoreDisabledNothingHappens) {
    log::testing::LogCapture capture;
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    apply_saved_frame(to_handle(window));
    EXPECT_FALSE(persist_primary_frame(to_handle(window)));
    // A missing shell state is an ordinary case, so it must not be logged as a failure to persist.
    EXPECT_TRUE(capture.containing("could not persist").empty());

    // This frame fits the work area as it stands, so applying it would visibly move the window
    // away from 10, 10.
    saved(shell::WindowFrame{300, 300, 800, 600, false});
    set_frame_restore_disabled(true);
    apply_saved_frame(to_handle(window));
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{10, 10, 110, 110}));
    EXPECT_FALSE(persist_primary_frame(to_handle(window)));
}

// The window system of a test that is not itself a window-system test.
struct HomeWidthWinsys : ws::testing::WinsysTest {
    // The test base class leaves TestBody pure virtual, so an empty body is needed before the
    // fixture can be held as a member. GoogleTest drives only the running test, so the owner calls
    // SetUp and TearDown itself.
    void TestBody() override {}
};

// A running home control app and the web view's own window that shows it as
// a group main (visible, keyed, not a host window).
class HomeWindowWidthTest : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        winsys_.SetUp();
        ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"},
                          {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 192, false, "B"}});
        home_ = start_app("app.home");
        // A fatal failure here skips the test body, which would otherwise dereference a null
        // home_; TearDown still runs.
        ASSERT_TRUE(home_);
        chrome::set_home_control_app_id("app.home");
        ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
        // On the 96-DPI monitor 1000 pixels are 1000 DIP, the width the tests start from.
        window_ = winsys_.make_window({0, 0, 1000, 600}, ws::WS_POPUP | ws::WS_VISIBLE);
        register_window_owner_key(to_handle(window_), "app.home:pages/home#1");
    }
    // Undoes SetUp in reverse. The shell services and the home control app id outlive the fixture,
    // so they are put back for the tests that follow.
    void TearDown() override {
        shell::runtime::testing::install_not_there_shell_services();
        chrome::set_home_control_app_id(std::nullopt);
        winsys_.TearDown();
        RunningAppFixture::TearDown();
    }

    std::shared_ptr<ovapp::SurfaceState> primary() const {
        return ovapp::surface_state_for(ovapp::kPrimarySurfaceId, home_->app_context());
    }
    // The graph's window width, or its reserved (content) width.
    double stored(bool window_width) const {
        // The shared pointer is declared before the lock, so it is released after it and the mutex
        // outlives its guard.
        const auto state = primary();
        std::lock_guard lock(state->graph_mutex);
        return window_width ? state->graph.window_width : state->graph.reserved_width;
    }
    ovapp::WindowSizeClass size_class() const {
        const auto state = primary();
        std::lock_guard lock(state->graph_mutex);
        return ovapp::surface_size_class(state);
    }
    // Raises the flag that a change of size class is expected to clear, so a test can tell a
    // change from a mere new width.
    static void set_on_demand_open() {
        (void)shell::runtime::update_chrome_view_state("app.home",
                                                       [](shell::runtime::ChromeViewState& v) { v.on_demand_open = true; });
    }
    static bool on_demand_open() { return shell::runtime::chrome_view_state("app.home").on_demand_open; }

    OwnWindowHost own_windows_;
    HomeWidthWinsys winsys_;
    std::shared_ptr<ovapp::OvApp> home_;
    ws::Hwnd window_ = ws::Hwnd::Null;
};

TEST_F(HomeWindowWidthTest, ThePrimaryWindowsWidthMovesTheHomeAppsSizeClass) {
    set_on_demand_open();
    apply_saved_frame(to_handle(window_));  // no saved frame: it only becomes the primary window
    EXPECT_EQ(stored(true), 1000.0);
    EXPECT_EQ(size_class(), ovapp::WindowSizeClass::Expanded);
    EXPECT_FALSE(on_demand_open()) << "a size class appeared";
    {
        // The content width depends on the DPI in force, so the expected value is computed under
        // the window's own scale.
        const chrome::WindowDpiScope scale(window_);
        EXPECT_EQ(stored(false), app_content_width("app.home"));
    }

    // The frame is in physical pixels and dip is the width expected in the graph; on_demand_kept
    // tells whether the raised flag survives the step.
    struct Step {
        ws::Rect frame;
        double dip;
        ovapp::WindowSizeClass size_class;
        bool on_demand_kept;
    };
    // The order matters, as each step is compared with the class left by the one before: Expanded
    // to Medium clears the flag, 700 to 720 stays Medium and keeps it, and 1000 / 2 = 500 turns
    // Compact and clears it.
    const Step steps[] = {
        {{0, 0, 700, 600}, 700, ovapp::WindowSizeClass::Medium, false},
        {{0, 0, 720, 600}, 720, ovapp::WindowSizeClass::Medium, true},  // same class: the on-demand sidebar stays
        {{2000, 0, 3000, 600}, 500, ovapp::WindowSizeClass::Compact, false},  // 1,000 pixels at 192 DPI
    };
    for (const auto& step : steps) {
        // An earlier step may have cleared the flag, so it is raised again each time.
        set_on_demand_open();
        ASSERT_TRUE(ws::move_window(window_, step.frame.left, step.frame.top, step.frame.width(), step.frame.height()));
        sync_home_window_width(to_handle(window_));
        EXPECT_EQ(stored(true), step.dip) << step.frame.left << "," << step.frame.width();
        EXPECT_EQ(size_class(), step.size_class) << step.dip;
        EXPECT_EQ(on_demand_open(), step.on_demand_kept) << step.dip;
    }
}

// The window is really 700 wide while the graph still says 1000, so a sync that wrongly counts
// would show as 700. Each condition is broken alone and restored before the next.
TEST_F(HomeWindowWidthTest, OnlyAVisibleKeyedPrimaryWindowThatIsNoHostWindowCounts) {
    apply_saved_frame(to_handle(window_));
    ASSERT_EQ(stored(true), 1000.0);
    ASSERT_TRUE(ws::move_window(window_, 0, 0, 700, 600));
    const auto unchanged = [&](const char* what) {
        sync_home_window_width(to_handle(window_));
        EXPECT_EQ(stored(true), 1000.0) << what;
    };

    ws::show_window(window_, ws::SW_HIDE);
    unchanged("hidden");
    ws::show_window(window_, ws::SW_SHOW);
    set_host_window_registered(to_handle(window_), true);
    unchanged("a host window");
    set_host_window_registered(to_handle(window_), false);
    chrome::set_home_control_app_id(std::nullopt);
    unchanged("no home control app");
    chrome::set_home_control_app_id("app.home");

    // At 600 wide this window would leave its own mark: 600 stored means the keyless window
    // counted, 700 means the former primary did.
    const ws::Hwnd keyless = winsys_.make_window({0, 0, 600, 400}, ws::WS_POPUP | ws::WS_VISIBLE);
    apply_saved_frame(to_handle(keyless));
    unchanged("another window is primary");
    EXPECT_EQ(stored(true), 1000.0) << "a primary window without a group key";

    // With every condition met again, becoming primary takes over the width without a separate
    // sync, which shows that the refusals above left nothing stuck.
    apply_saved_frame(to_handle(window_));
    EXPECT_EQ(stored(true), 700.0);
}

}  // namespace
}  // namespace orvane::windows
