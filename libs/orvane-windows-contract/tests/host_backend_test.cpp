#include "fake_backend.h"

#include <orvane/log/testing/log_capture.h>
#include <orvane/windows/host_backend.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvane::windows {
namespace {

using testing::fake_backend;
using testing::FakeBackend;

// Reports a failed check from a death-test child, where gtest assertions do not
// reach the parent.
bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "check failed: %s\n", what);
    return ok;
}

TEST(HostBackend, CallsBeforeInstallationFailOrFallBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing installed
    EXPECT_EXIT(
        {
            bool ok = true;
            auto backend = host_backend();
            ok &= check(!backend, "host_backend fails");
            ok &= check(!backend && to_string(backend.error()) ==
                                        "WebView error: Windows host backend is not installed",
                        "getter error text");
            ok &= check(!backend_is_surface_shown("ov.aside-panel"), "is_surface_shown is false");
            ok &= check(!backend_main_window_owner_key(), "owner key is none");
            ok &= check(!backend_close_webview_surface("app:page"), "close_webview_surface is false");
            ok &= check(backend_close_surface("s").error() == backend.error(), "close_surface error");
            ok &= check(backend_capture_target("k").error() == backend.error(), "capture_target error");
            ok &= check(!backend_restore_group_main(), "restore_group_main error");
            ok &= check(!backend_attach_docked_window_sized("w", "t", "a", 1, 300), "sized error");
            backend_invalidate_surface_chrome("ov.aside-panel");

            auto held = std::make_shared<int>(0);
            std::weak_ptr<int> watch = held;
            bool ran = false;
            bool posted = backend_post_window_task(WindowHandle{1}, [held = std::move(held), &ran] { ran = true; });
            ok &= check(!posted && !ran && watch.expired(), "task released unrun");

            // Registering state still works; there is just no layout refresh.
            register_surface_state_object("ov.s", std::make_shared<int>(1));
            ok &= check(lookup_surface_state_object("ov.s").has_value(), "state registered");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HostBackend, SecondInstallationIsIgnoredWithOneWarning) {
    FakeBackend& first = fake_backend();

    log::testing::LogCapture logs;
    auto second = std::make_shared<FakeBackend>();
    std::weak_ptr<FakeBackend> second_watch = second;
    install_host_backend(std::move(second));

    EXPECT_TRUE(second_watch.expired());  // released
    EXPECT_EQ(host_backend().value().get(), &first);
    const auto warnings = logs.containing("Windows host backend is already installed; ignoring replacement");
    ASSERT_EQ(warnings.size(), 1u) << "logged once";
    EXPECT_EQ(warnings[0].level(), log::Level::Warn);
}

TEST(HostBackend, ForwardersReachTheInstalledBackend) {
    FakeBackend& fake = fake_backend();
    fake.take_calls();

    EXPECT_TRUE(backend_close_surface("ov.never-shown"));
    EXPECT_TRUE(backend_present_surface("app.home:index"));
    EXPECT_EQ(backend_capture_target("app.home:index").value().window, WindowHandle{7});
    EXPECT_EQ(backend_capture_target("missing").error().text, "no window registered for missing");
    EXPECT_TRUE(backend_is_surface_shown("ov.aside-panel"));
    EXPECT_TRUE(backend_hide_webview_window("app.x:page#2"));
    backend_invalidate_surface_chrome("ov.aside-panel");
    EXPECT_TRUE(backend_close_webview_surface("app.x:page"));
    EXPECT_TRUE(backend_restore_group_main());
    EXPECT_EQ(backend_main_window_owner_key(), "app.home:pages/index");
    EXPECT_TRUE(backend_attach_docked_window_forced("app.x:p", "Title", "ov.aside-panel", 3));
    EXPECT_TRUE(backend_attach_docked_window_sized("app.x:p", "Title", "ov.aside-panel", 1, std::nullopt));
    EXPECT_TRUE(backend_attach_docked_window_sized("app.x:p", "Title", "ov.aside-panel", 0, 320));

    const std::vector<std::string> expected = {
        "close_surface ov.never-shown",
        "present_surface app.home:index",
        "capture_target app.home:index",
        "capture_target missing",
        "is_surface_shown ov.aside-panel",
        "hide_webview_window app.x:page#2",
        "invalidate_surface_chrome ov.aside-panel",
        "close_webview_surface app.x:page",
        "restore_group_main",
        "main_window_owner_key",
        "attach_docked_window_forced app.x:p Title ov.aside-panel 3",
        "attach_docked_window_sized app.x:p Title ov.aside-panel 1 none",
        "attach_docked_window_sized app.x:p Title ov.aside-panel 0 320",
    };
    EXPECT_EQ(fake.take_calls(), expected);
}

TEST(HostBackend, PostWindowTaskHandsTheTaskOver) {
    fake_backend();
    int runs = 0;
    EXPECT_TRUE(backend_post_window_task(WindowHandle{3}, [&runs] { ++runs; }));
    EXPECT_EQ(runs, 1);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    EXPECT_FALSE(backend_post_window_task(WindowHandle::Null, [held = std::move(held), &runs] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(watch.expired());
}

TEST(WebViewError, DisplayTexts) {
    EXPECT_EQ(to_string(WebViewError::web_view("x failed")), "WebView error: x failed");
    EXPECT_EQ(to_string(WebViewError::invalid_create_options("bad profile")),
              "Invalid WebView create options: bad profile");
    EXPECT_EQ(to_string(WebViewError::unsupported("capture")), "capture is not supported on this platform");
}

}  // namespace
}  // namespace orvane::windows
