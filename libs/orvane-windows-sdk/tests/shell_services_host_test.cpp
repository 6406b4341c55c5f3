// The window host's wiring of the shell runtime: the services it installs,
// the pages' URL handler and the hooks the shell answers.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "shell/shell_services_host.h"

#include <gtest/gtest.h>

#include "surfaces/headless_surfaces.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/shell/runtime/surface_reconcile.h"
#include "orvane/shell/runtime/tab_entry_menus.h"
#include "orvane/shell/shell_runtime.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/winsys/clipboard.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

// Installs the window host's real wiring and has no app manager. Calls that need a running app
// therefore end in an error, which several tests below rely on.
class ShellServicesHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install_host_shell_services()); }
    // What the setup installs is process-wide, so each handler is replaced or removed here. Taking
    // the marker for app.a at the end clears one that a test left behind, which the next test
    // would otherwise read as its own.
    void TearDown() override {
        shell::runtime::testing::install_not_there_shell_services();
        ovapp::install_url_handler(nullptr);
        install_presentation_hooks({});
        shell::runtime::install_aside_panel_handler(nullptr);
        shell::runtime::install_ovapp_menu_handler(nullptr);
        shell::runtime::install_aside_tab_menu_handler(nullptr);
        shell::runtime::install_aside_overflow_handler(nullptr);
        (void)shell::runtime::take_role_change_marker("app.a");
    }
    shell::ActiveShell active_shell;
    log::testing::LogCapture logs;
};

// A shell host that keeps the pin lists pushed to it and accepts everything else without effect,
// so a pin change is not stopped by the sidebar.
class PinsHost : public shell::ShellHost {
public:
    // One entry for each push, holding the complete pin list and not just the change.
    std::vector<std::vector<shell::ShellPinTarget>> pushed;
    std::expected<std::vector<shell::ResolvedSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t, const std::vector<shell::SidebarAction>&) override {
        return std::vector<shell::ResolvedSidebarAction>{};
    }
    std::expected<void, shell::ShellError> push_sidebar_actions(
        const std::vector<shell::ResolvedSidebarAction>&) override {
        return {};
    }
    std::expected<void, shell::ShellError> push_pins(const std::vector<shell::ShellPinTarget>& pins) override {
        pushed.push_back(pins);
        return {};
    }
    std::expected<void, shell::ShellError> activate_sidebar_action(std::string_view, std::uint64_t) override {
        return {};
    }
};

TEST_F(ShellServicesHost, PagesOpenOnlyWebAddressesInTabsAndTheSystemOpenerRefusesTheRest) {
    // The cast tells the host's own implementation from the "not there" services that the teardown
    // of an earlier test installed.
    EXPECT_NE(dynamic_cast<HostShellOvapps*>(shell::runtime::shell_services()->ovapps.get()), nullptr);
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        // The capture keeps the lines of the first address, so each round compares with the count
        // taken before it.
        const auto refused = logs.count_containing("Refused to open URL outside the host");
        ovapp::open_url_externally({"app.x", url, true});
        EXPECT_EQ(logs.count_containing("Refused to open URL outside the host"), refused + 1);
    }
}

TEST_F(ShellServicesHost, CopiedLinksReachTheWindowSystemsClipboard) {
    // The text holds characters outside ASCII, which shows that UTF-8 comes back from the
    // clipboard unchanged. The byte 0xFF below cannot occur in UTF-8, so that write has to fail.
    shell::runtime::copy_text_to_clipboard("https://a.example/gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(ostrel::winsys::clipboard_text(), "https://a.example/gr\xC3\xBC\xC3\x9F");
    EXPECT_FALSE(shell::runtime::shell_services()->windows->write_clipboard_text("\xFF")) << "not UTF-8";
}

TEST_F(ShellServicesHost, BrowserTabsOpenThroughTheBrowserForARunningOwner) {
    auto services = shell::runtime::shell_services();
    EXPECT_FALSE(services->ovapps->find_running_ovapp("app.none")) << "no manager: nothing runs";
    // This path does not stop at the missing owner: it fails when the browser's mini-app has to be
    // started. The owned tab below looks for its owner first and so gives a different error.
    auto standalone = services->browser->open_owned_standalone_browser_tab("https://example.com/", "app.home", 1);
    ASSERT_FALSE(standalone);
    EXPECT_EQ(standalone.error(), shell::ShellError::failed("Runtime error: OvApps manager not initialized"))
        << "without a manager the browser cannot start its mini-app";
    auto owned = services->browser->open_owned_browser_tab("https://example.com/", "app.home", 1);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error(),
              shell::ShellError::not_found("owner ovapp not found for browser tab operation: app.home not found"));
}

TEST_F(ShellServicesHost, TheSurfaceHostHandsRoleChangesAndClosedWindowsToTheShell) {
    detail::HeadlessSurfaceHost host;
    // The hook leaves a role change marker for the app, and taking the marker also removes it.
    host.invoke_surface_hook("app.a");
    EXPECT_TRUE(shell::runtime::take_role_change_marker("app.a"));
    // Sets the marker again, since the check above used it up. Without this call the last check
    // would be false whether or not closing the windows dropped the marker.
    host.invoke_surface_hook("app.a");
    ASSERT_TRUE(host.close_surface_windows_for("app.a", 1));
    EXPECT_FALSE(shell::runtime::take_role_change_marker("app.a")) << "dropped with the app's windows";
}

TEST_F(ShellServicesHost, APageSurfacePresentedAgainIsRecordedOnceUntilItsSessionCloses) {
    detail::HeadlessSurfaceHost host;
    ovapp::SurfacePresentation page;
    page.app_id = "app.a";
    page.session_id = 1;
    page.surface_id = "app.a";
    page.content = "pages/detail";
    // Opening and closing a page presents the session's surface twice a cycle.
    for (int i = 0; i < 200; ++i) {
        // Just the page tag changes from round to round, while app, session and surface stay the
        // same, so each call replaces the record instead of adding one. Of the 200 rounds the last
        // tag, number 199, remains.
        page.page_webtag = "app.a:pages/detail#" + std::to_string(i) + "@1";
        ASSERT_TRUE(host.present_app_surface(page));
    }
    auto other = page;
    // Another surface id of the same session is a surface of its own, which brings the records to
    // two. The replaced one keeps its place at the front.
    other.surface_id = "app.a.side";
    ASSERT_TRUE(host.present_app_surface(other));
    const auto presented = host.presented();
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented.front().page_webtag, "app.a:pages/detail#199@1");
    // One call clears both records, because they share the app and the session it names.
    ASSERT_TRUE(host.close_surface_windows_for("app.a", 1));
    EXPECT_TRUE(host.presented().empty());
}

TEST_F(ShellServicesHost, TheSidebarMenuPinsAndUnpinsInTheShellState) {
    using shell::ShellPinTarget;
    ostrel::testing::TempDir dir;
    auto host = std::make_shared<PinsHost>();
    shell::LoadedShellState loaded;
    // Mail stands first, so that pinning it again later shows whether it returns to its old place
    // or goes to the end.
    loaded.pins.items = {ShellPinTarget::ovapp("app.mail"), ShellPinTarget::ovapp("app.notes")};
    shell::init_active_shell_state(dir.path(), loaded, host);

    using shell::runtime::OvappMenuCommand;
    // The last value says whether the app is pinned: with true the toggle removes the pin, and
    // with false, as further down, it adds one.
    shell::runtime::on_sidebar_app_menu_choice({"app.home", "app.mail", OvappMenuCommand::TogglePin, true});
    const std::vector<ShellPinTarget> rest{ShellPinTarget::ovapp("app.notes")};
    // A change has to arrive in three places: the shell's state in memory, the sidebar and the
    // pins file. Each is checked on its own, as one could be updated without the others.
    EXPECT_EQ((*shell::active_shell_runtime())->snapshot().pins.items, rest);
    // Comparing the whole record also shows that a single toggle pushes once.
    ASSERT_EQ(host->pushed, std::vector<std::vector<ShellPinTarget>>{rest}) << "the sidebar shows the change";
    const auto file = shell::parse_pins_file(ostrel::testing::read_file(dir.path() / shell::kPinsFileName));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->items, rest) << "kept on disk";

    // Pinning again appends it, on disk and in the sidebar.
    shell::runtime::on_sidebar_app_menu_choice({"app.home", "app.mail", OvappMenuCommand::TogglePin, false});
    const std::vector<ShellPinTarget> both{ShellPinTarget::ovapp("app.notes"), ShellPinTarget::ovapp("app.mail")};
    EXPECT_EQ((*shell::active_shell_runtime())->snapshot().pins.items, both);
    EXPECT_EQ(host->pushed.back(), both);
    // Reads the folder back the way a start of the shell would, so the new order has to survive
    // loading and not just be written.
    EXPECT_EQ(shell::load_shell_state(dir.path()).pins.items, both);
    // The menu command returns nothing, so the log is where a failed update would be seen.
    EXPECT_EQ(logs.count_containing("failed to update ovapp Pin"), 0u);

    auto services = shell::runtime::shell_services();
    EXPECT_EQ(services->ovapps->restart_ovapp("app.none"), std::unexpected(shell::ShellError::not_running("app.none")));
    EXPECT_EQ(services->ovapps->clear_ovapp_cache_dir("app.none"),
              std::unexpected(shell::ShellError::not_running("app.none")));
}

// Works on a running app and calls the host's services directly, without installing them for the
// process.
class ShellServicesHostApps : public ovapp::test::RunningAppFixture {};

TEST_F(ShellServicesHostApps, ClearingTheCacheEmptiesOnlyTheAppsOwnFolderAndRestartAsksTheApp) {
    const auto app = start_app("app.mail");
    ASSERT_TRUE(app);
    const auto cache = app->user_cache_dir();
    // Clearing deletes what the folder holds. A relative path would depend on the working
    // directory, so the test stops here before it writes or deletes anything.
    ASSERT_TRUE(cache.is_absolute());
    std::filesystem::create_directories(cache / "nested");
    // One file lies in a subfolder, one directly in the cache and one beside it, so the test sees
    // whether clearing goes deep enough and whether it stays inside.
    ostrel::testing::write_file(cache / "nested" / "a.bin", "a");
    ostrel::testing::write_file(cache / "b.bin", "b");
    const auto beside = cache.parent_path() / "beside.bin";
    ostrel::testing::write_file(beside, "kept");

    HostShellServices services;
    ASSERT_TRUE(services.clear_ovapp_cache_dir("app.mail"));
    // The folder itself has to stay, so the running app can go on writing to its cache path.
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_TRUE(std::filesystem::exists(beside));
    EXPECT_TRUE(services.clear_ovapp_cache_dir("app.mail")) << "an empty folder is fine";
    // The restart reaches the running app; without the manager's runner it answers so.
    EXPECT_EQ(services.restart_ovapp("app.mail"),
              std::unexpected(shell::ShellError::refused("Unsupported operation: restart in place is not available")));
}

}  // namespace
}  // namespace orvane::windows
