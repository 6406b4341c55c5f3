/*
 * Checks how the host backend slot and the free functions that forward to it behave in three
 * states: nothing installed, one backend installed, and a second installation attempted. The first
 * test opens its own contract so that it starts from an empty slot. The later backend tests go
 * through fake_backend(), whose object is the installed one and records the calls it receives. The
 * last test covers only the wording of the error texts.
 */
#include "orvane/windows/testing/fake_backend.h"

#include <orvane/log/testing/log_capture.h>
#include <orvane/windows/host_backend.h>
#include <orvane/windows/windows_contract.h>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::windows {
namespace {

using testing::fake_backend;
using testing::FakeBackend;

// A contract of its own has nothing installed, and its end lets go of the
// backend installed into it.
TEST(HostBackend, CallsBeforeInstallationFailOrFallBackAndTheContractsEndReleasesTheBackend) {
    // Declared outside the block so it can still be asked after the contract is gone; being weak,
    // it does not keep the backend alive itself.
    std::weak_ptr<FakeBackend> installed;
    {
        const WindowsContract contract;
        auto backend = host_backend();
        // An ASSERT, because the lines below read error(), which is valid only when there is no
        // value.
        ASSERT_FALSE(backend);
        EXPECT_EQ(to_string(backend.error()), "WebView error: Windows host backend is not installed");
        EXPECT_FALSE(backend_is_surface_open("ov.aside-panel"));
        EXPECT_FALSE(backend_main_window_owner_key());
        EXPECT_FALSE(backend_forget_surface_placement("app:page"));
        // Comparing with the error from host_backend() shows that the forwarder passes that error
        // on rather than making its own.
        EXPECT_EQ(backend_close_surface("s").error(), backend.error());
        EXPECT_EQ(backend_surface_window_info("k").error(), backend.error());
        EXPECT_FALSE(backend_restore_main_group());
        EXPECT_FALSE(backend_present_surface_with_edge("w", "t", "a", 1, 300, 0));
        // Has no result to check; the call only has to return without a backend.
        backend_repaint_surface_header("ov.aside-panel");

        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        bool ran = false;
        // The move leaves the task as the sole owner of the int, so watch can expire only once the
        // task itself has been destroyed.
        const bool posted =
            backend_post_to_window_thread(WindowHandle{1}, [held = std::move(held), &ran] { ran = true; });
        EXPECT_FALSE(posted);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(watch.expired()) << "the task is released unrun";

        // Registering state still works; there is just no layout refresh.
        register_surface_state_object("ov.s", std::make_shared<int>(1));
        EXPECT_TRUE(lookup_surface_state_object("ov.s").has_value());

        auto fake = std::make_shared<FakeBackend>();
        installed = fake;
        // Moving hands over the test's own reference, so from here the weak pointer is the test's
        // only way to find the fake.
        install_host_backend(std::move(fake));
        EXPECT_EQ(host_backend().value().get(), installed.lock().get());
    }
    EXPECT_TRUE(installed.expired());
}

TEST(HostBackend, SecondInstallationIsIgnoredWithOneWarning) {
    FakeBackend& first = fake_backend();

    // Capture starts before the installation so that the warning falls inside it.
    log::testing::LogCapture logs;
    auto second = std::make_shared<FakeBackend>();
    std::weak_ptr<FakeBackend> second_watch = second;
    install_host_backend(std::move(second));

    EXPECT_TRUE(second_watch.expired());  // released
    EXPECT_EQ(host_backend().value().get(), &first);
    const auto warnings = logs.containing("Windows host backend is already installed; ignoring replacement");
    // Must stop the test on a mismatch, since the next line indexes the first entry.
    ASSERT_EQ(warnings.size(), 1u) << "logged once";
    EXPECT_EQ(warnings[0].level(), log::Level::Warn);
}

TEST(HostBackend, ForwardersReachTheInstalledBackend) {
    FakeBackend& fake = fake_backend();
    // Drops calls recorded earlier, because the final comparison is exact and leftovers would fail
    // it.
    fake.take_calls();

    EXPECT_TRUE(backend_close_surface("ov.never-shown"));
    EXPECT_TRUE(backend_present_group_main("app.home:index"));
    EXPECT_EQ(backend_surface_window_info("app.home:index").value().window, WindowHandle{7});
    // A failed lookup is still a recorded call, hence its entry in the expected list.
    EXPECT_EQ(backend_surface_window_info("missing").error().text, "no window registered for missing");
    EXPECT_TRUE(backend_is_surface_open("ov.aside-panel"));
    EXPECT_TRUE(backend_hide_surface_window("app.x:page#2"));
    backend_repaint_surface_header("ov.aside-panel");
    EXPECT_TRUE(backend_forget_surface_placement("app.x:page"));
    EXPECT_TRUE(backend_restore_main_group());
    EXPECT_EQ(backend_main_window_owner_key(), "app.home:pages/index");
    EXPECT_TRUE(backend_present_aside_surface("app.x:p", "Title", "ov.aside-panel", 3));
    // Zero sizes must arrive unchanged: 1, 0, 0 is recorded as "1 0x0", and 0, 320, 240 below as
    // "0 320x240".
    EXPECT_TRUE(backend_present_surface_with_edge("app.x:p", "Title", "ov.aside-panel", 1, 0, 0));
    EXPECT_TRUE(backend_present_surface_with_edge("app.x:p", "Title", "ov.aside-panel", 0, 320, 240));

    const std::vector<std::string> expected = {
        "close_surface ov.never-shown",
        "present_group_main app.home:index",
        "surface_window_info app.home:index",
        "surface_window_info missing",
        "is_surface_open ov.aside-panel",
        "hide_surface_window app.x:page#2",
        "repaint_surface_header ov.aside-panel",
        "forget_surface_placement app.x:page",
        "restore_main_group",
        "main_window_owner_key",
        "present_aside_surface app.x:p Title ov.aside-panel 3",
        "present_surface_with_edge app.x:p Title ov.aside-panel 1 0x0",
        "present_surface_with_edge app.x:p Title ov.aside-panel 0 320x240",
    };
    // Vector equality covers order, count and arguments, so a forwarder that called twice or
    // swapped two strings would fail here.
    EXPECT_EQ(fake.take_calls(), expected);
}

TEST(HostBackend, PostToWindowThreadHandsTheTaskOver) {
    fake_backend();
    int runs = 0;
    EXPECT_TRUE(backend_post_to_window_thread(WindowHandle{3}, [&runs] { ++runs; }));
    // Read straight after posting, so the fake has to run the task before the call returns.
    EXPECT_EQ(runs, 1);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // A null window refuses the task: runs stays at 1 and the captured pointer is released.
    EXPECT_FALSE(backend_post_to_window_thread(WindowHandle::Null, [held = std::move(held), &runs] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(watch.expired());
}

TEST(WebViewError, DisplayTexts) {
    EXPECT_EQ(to_string(WebViewError::web_view("x failed")), "WebView error: x failed");
    EXPECT_EQ(to_string(WebViewError::invalid_create_options("bad profile")),
              "Invalid WebView create options: bad profile");
    // Here the given text leads the sentence, while the other two kinds put it after a fixed
    // prefix.
    EXPECT_EQ(to_string(WebViewError::unsupported("capture")), "capture is not supported on this platform");
}

}  // namespace
}  // namespace orvane::windows
