// The app window frame: a saved frame fitted to scripted monitors, applied once
// to the primary window, a saved maximised state shown only once visible, and
// the primary window's frame persisted in the shell window state.
#include "app_window_frame.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "host_window.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/testing/reset_hooks.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

class AppWindowFrameTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        shell::testing::reset_active_shell_state();
        reset_app_window_frame_for_tests();
        // A 96-DPI monitor with a 40-pixel panel at the bottom, and a 192-DPI one to its right.
        ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"},
                          {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 192, false, "B"}});
    }
    void TearDown() override {
        shell::testing::reset_active_shell_state();
        reset_app_window_frame_for_tests();
        WinsysTest::TearDown();
    }
    void saved(std::optional<shell::WindowFrame> frame) {
        shell::LoadedShellState loaded;
        loaded.window.window = frame;
        shell::init_active_shell_state(dir.path(), std::move(loaded), nullptr);
    }
    std::optional<shell::WindowFrame> stored() {
        return (*shell::active_shell_runtime())->window_state().window;
    }
    ostrel::testing::TempDir dir;
};

TEST_F(AppWindowFrameTest, SavedFramesFitTheNearestMonitorsWorkArea) {
    struct Row {
        const char* what;
        shell::WindowFrame frame;
        std::optional<ws::Rect> fitted;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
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
    EXPECT_EQ(fit_saved_frame({0, 0, 100, 100, false}), (ws::Rect{0, 0, 400, 300}));
}

TEST_F(AppWindowFrameTest, TheSavedFrameIsAppliedOnceToThePrimaryWindow) {
    saved(shell::WindowFrame{-300, -100, 800, 600, false});
    const ws::Hwnd first = make_window({10, 10, 110, 110}, ws::WS_POPUP);
    apply_saved_frame(to_handle(first));
    EXPECT_EQ(ws::window_rect(first), (ws::Rect{0, 0, 800, 600}));
    EXPECT_EQ(primary_window(), to_handle(first));

    const ws::Hwnd second = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    ws::show_window(first, ws::SW_SHOW);
    apply_saved_frame(to_handle(second));
    EXPECT_EQ(ws::window_rect(second), (ws::Rect{10, 10, 110, 110}));  // once per run
    EXPECT_EQ(primary_window(), to_handle(second));
}

TEST_F(AppWindowFrameTest, ASavedMaximisedFrameMaximisesTheWindowOnlyOnceShown) {
    saved(shell::WindowFrame{100, 100, 800, 600, true});
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP);
    apply_saved_frame(to_handle(window));
    EXPECT_FALSE(ws::is_zoomed(window));
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{100, 100, 900, 700}));
    ws::show_window(window, ws::SW_SHOW);
    show_pending_maximize(to_handle(window));
    EXPECT_TRUE(ws::is_zoomed(window));
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{0, 0, 1920, 1040}));
    // Persisted maximised, with the normal rectangle it restores to.
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));
    EXPECT_EQ(stored(), (shell::WindowFrame{100, 100, 800, 600, true}));
}

TEST_F(AppWindowFrameTest, PersistingWritesOnlyAChangedFrameOfThePrimaryWindow) {
    saved(std::nullopt);
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    const ws::Hwnd other = make_window({20, 20, 120, 120}, ws::WS_POPUP | ws::WS_VISIBLE);
    apply_saved_frame(to_handle(window));
    ASSERT_TRUE(ws::move_window(window, 200, 150, 1000, 700));
    EXPECT_FALSE(persist_primary_frame(to_handle(other)));
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));
    EXPECT_EQ(stored(), (shell::WindowFrame{200, 150, 1000, 700, false}));
    const auto file = dir.path() / "shell-window-v1.json";
    ASSERT_TRUE(std::filesystem::exists(file));

    std::filesystem::remove(file);
    EXPECT_TRUE(persist_primary_frame(to_handle(window)));  // unchanged: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AppWindowFrameTest, WithoutAShellStateOrWithRestoreDisabledNothingHappens) {
    log::testing::LogCapture capture;
    const ws::Hwnd window = make_window({10, 10, 110, 110}, ws::WS_POPUP | ws::WS_VISIBLE);
    apply_saved_frame(to_handle(window));
    EXPECT_FALSE(persist_primary_frame(to_handle(window)));
    EXPECT_TRUE(capture.containing("could not persist").empty());

    saved(shell::WindowFrame{300, 300, 800, 600, false});
    set_frame_restore_disabled(true);
    apply_saved_frame(to_handle(window));
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{10, 10, 110, 110}));
    EXPECT_FALSE(persist_primary_frame(to_handle(window)));
}

}  // namespace
}  // namespace orvane::windows
