#include "headless_backend.h"

#include <functional>

#include <gtest/gtest.h>

namespace orvane::windows::detail {
namespace {

TEST(HeadlessHostBackend, ShowingAWindowIsNotSupported) {
    HeadlessHostBackend b;
    const std::pair<const char*, std::function<BackendResult()>> cases[] = {
        {"attach_docked_window", [&] { return b.attach_docked_window("app:p", "t", "s"); }},
        {"attach_docked_window_sized", [&] { return b.attach_docked_window_sized("app:p", "t", "s", 0, 300); }},
        {"attach_docked_window_forced", [&] { return b.attach_docked_window_forced("app:p", "t", "s", 1); }},
        {"present_surface", [&] { return b.present_surface("k"); }},
        {"present_surface_with", [&] { return b.present_surface_with("k", "x"); }},
        {"show_floating_window", [&] { return b.show_floating_window("app:p", 1, 1, 0.5, 0.5, 0); }},
        {"show_floating_window_anchored",
         [&] { return b.show_floating_window_anchored("app:p", 1, 1, 0.5, 0.5, 0, "k"); }},
        {"configure_surface_interaction", [&] { return b.configure_surface_interaction("app:p", 1, 0, 1); }},
        {"set_window_content_size", [&] { return b.set_window_content_size("k", 10, 10); }},
        {"show_native_surface", [&] { return b.show_native_surface("s", "l", "m", 0); }},
        {"show_webview_window", [&] { return b.show_webview_window("app:p", "t", 0); }},
        {"open_surface_window", [&] { return b.open_surface_window("app:p", "t", 0, 100, 100); }},
        {"open_surface_window_ex", [&] { return b.open_surface_window_ex("app:p", "t", 0, {}, {}, true); }},
        {"present_webview_with_slide", [&] { return b.present_webview_with_slide("app:p", "t", 0, 1); }},
    };
    for (const auto& [operation, call] : cases) {
        const auto result = call();
        ASSERT_FALSE(result) << operation;
        EXPECT_EQ(result.error(), WebViewError::unsupported(operation));
        EXPECT_EQ(to_string(result.error()), std::string(operation) + " is not supported on this platform");
    }
}

TEST(HeadlessHostBackend, AnswersAsAHostWithNoWindows) {
    HeadlessHostBackend b;
    EXPECT_TRUE(b.restore_group_main());
    EXPECT_TRUE(b.close_surface("never-shown"));
    EXPECT_TRUE(b.set_native_surface_message("s", "m"));
    EXPECT_TRUE(b.hide_webview_window("app:p"));
    EXPECT_FALSE(b.prefers_group_present());
    EXPECT_EQ(b.main_window_owner_key(), std::nullopt);
    EXPECT_FALSE(b.close_webview_surface("app:p"));
    EXPECT_FALSE(b.hide_tray_float());
    EXPECT_FALSE(b.set_surface_items("s", {}));
    EXPECT_FALSE(b.set_native_surface_flag("s", 1));
    EXPECT_FALSE(b.is_surface_shown("s"));
    EXPECT_EQ(b.window_geometry_for_key("k"), std::nullopt);
    EXPECT_EQ(b.main_window_screen_geometry(), std::nullopt);
    EXPECT_EQ(b.capture_target("main").error(), WebViewError::web_view("no window registered for main"));
    EXPECT_EQ(b.set_window_content_size("k", 0, 5).error(), WebViewError::web_view("invalid window content size 0x5"));
    EXPECT_FALSE(b.request_layout(WindowHandle::Null));
    EXPECT_TRUE(b.request_layout(WindowHandle{7}));

    bool ran = false;
    EXPECT_FALSE(b.post_window_task(WindowHandle{7}, [&] { ran = true; }));
    EXPECT_FALSE(ran) << "a refused task never runs";
}

}  // namespace
}  // namespace orvane::windows::detail
