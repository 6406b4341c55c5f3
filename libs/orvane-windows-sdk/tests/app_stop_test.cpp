// The window host's stop: the host windows end with the web-view UI thread
// that owns them, and what needs that thread afterwards is refused at once.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "orvane/windows/app_start.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

TEST(WindowsAppStop, TheHostWindowsEndWithTheUiThreadAndLaterCallsAreRefused) {
    // The stop ends the UI thread for good: in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto w = create_host_window("app.stop:pages/a#1");
            bool ok = w.has_value() && ws::is_window(to_hwnd(*w));
            ok = ok && stop_windows_app(std::chrono::minutes(1));
            ok = ok && !ws::is_window(to_hwnd(*w));
            auto again = create_host_window("app.stop:pages/b#1");
            ok = ok && !again && again.error() == "WebView UI thread dropped host window creation";
            ok = ok && !post_window_task(*w, [] {});
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::windows
