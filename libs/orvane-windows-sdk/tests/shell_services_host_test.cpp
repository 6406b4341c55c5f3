// The window host's wiring of the shell runtime: the services it installs,
// the pages' URL handler and the hooks the shell answers.
#include "shell_services_host.h"

#include <gtest/gtest.h>

#include "headless_surfaces.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/surface_reconcile.h"
#include "window_groups.h"

namespace orvane::windows {
namespace {

class ShellServicesHost : public ::testing::Test {
protected:
    void SetUp() override { install_host_shell_services(); }
    void TearDown() override {
        shell::runtime::install_shell_services(nullptr);
        ovapp::install_url_handler(nullptr);
        install_presentation_hooks({});
        shell::runtime::install_aside_panel_handler(nullptr);
        (void)shell::runtime::take_role_change_marker("app.a");
    }
    log::testing::LogCapture logs;
};

TEST_F(ShellServicesHost, PagesOpenOnlyWebAddressesInTabsAndTheSystemOpenerRefusesTheRest) {
    EXPECT_NE(dynamic_cast<HostShellServices*>(shell::runtime::shell_services().get()), nullptr);
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        const auto refused = logs.count_containing("Refused to open URL outside the host");
        ovapp::open_url_externally({"app.x", url, true});
        EXPECT_EQ(logs.count_containing("Refused to open URL outside the host"), refused + 1);
    }
}

TEST_F(ShellServicesHost, BrowserTabsOpenThroughTheBrowserForARunningOwner) {
    auto services = shell::runtime::shell_services();
    EXPECT_FALSE(services->find_running_ovapp("app.none")) << "no manager: nothing runs";
    auto standalone = services->open_owned_standalone_browser_tab("https://example.com/", "app.home", 1);
    ASSERT_FALSE(standalone);
    EXPECT_NE(standalone.error().find("app.orvane.browser"), std::string::npos)
        << "the browser answers without its mini-app: " << standalone.error();
    auto owned = services->open_owned_browser_tab("https://example.com/", "app.home", 1);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error(), "owner ovapp not found for browser tab operation: app.home");
}

TEST_F(ShellServicesHost, TheSurfaceHostHandsRoleChangesAndClosedWindowsToTheShell) {
    detail::HeadlessSurfaceHost host;
    host.invoke_surface_hook("app.a");
    EXPECT_TRUE(shell::runtime::take_role_change_marker("app.a"));
    host.invoke_surface_hook("app.a");
    ASSERT_TRUE(host.close_surface_windows_for("app.a", 1));
    EXPECT_FALSE(shell::runtime::take_role_change_marker("app.a")) << "dropped with the app's windows";
}

}  // namespace
}  // namespace orvane::windows
