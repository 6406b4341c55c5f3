// The host's answers to the shell about its configuration and host state:
// the assets folder, the configured switches, the platform handle and the
// stored appearance preference.
#include "shell/shell_services_host.h"

#include <gtest/gtest.h>

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/service/native_runtime.h"

namespace orvane::windows {
namespace {

// The host object holds no answers of its own: the tests change process-wide state after host_ is
// built and expect the next call to follow it.
class HostShellStateAnswers : public ovapp::test::RunningAppFixture {
protected:
    HostShellState host_;
};

TEST_F(HostShellStateAnswers, TheAssetsFolderIsTheStartConfigurationsOnceInstalledElseThePlatformsOwn) {
    // The start configuration is the process's for good (ctest runs each case alone).
    if (service::native_runtime()) GTEST_SKIP() << "a start configuration is installed in this process";
    EXPECT_EQ(host_.assets_dir(), (dir_.path() / "assets").string()) << "before the bootstrap";
    auto runtime = std::make_shared<service::NativeRuntime>();
    // Filled in before the install, because the host reads the folder through the installed
    // runtime from then on.
    runtime->assets_dir = dir_.path() / "installed-assets";
    service::install_native_runtime(runtime);
    EXPECT_EQ(host_.assets_dir(), (dir_.path() / "installed-assets").string());
}

TEST_F(HostShellStateAnswers, ThePlatformCountsAsInstalledWhileItsHandleIsPublished) {
    EXPECT_TRUE(host_.platform_installed());
    // A second set of mini-apps in scope leaves no platform handle published, so the same host
    // object that answered true a line earlier has to answer false.
    const ovapp::MiniApps none_published;
    EXPECT_FALSE(host_.platform_installed());
}

TEST_F(HostShellStateAnswers, TheAppearanceIsTheStoredPreferenceWithUnknownValuesReadAsDark) {
    // The preference is kept outside the fixture's host object, so the value found here is written
    // back at the end. The loop uses EXPECT rather than ASSERT, so a mismatch does not skip that
    // last write.
    const auto stored = ovapp::host_appearance_override();
    // 0, 1 and 2 come back as they are; 9 stands for the values outside that range and reads as 2.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {9, 2}};
    for (const auto& [value, answer] : cases) {
        ovapp::write_host_appearance_override(value);
        EXPECT_EQ(host_.current_host_appearance(), answer) << int(value);
    }
    ovapp::write_host_appearance_override(stored);
}

TEST(HostShellConfiguration, BookmarksStayOfferedWithoutAConfigurationAndFollowItsSwitches) {
    HostShellState host;
    // Checked before the first expectation, since the default answers hold only while no
    // configuration is installed, and this test installs one without removing it.
    if (app_context::installed_app_config()) GTEST_SKIP() << "a host configuration is installed in this process";
    EXPECT_TRUE(host.bookmarks_enabled());
    EXPECT_FALSE(host.terminal_capability());

    app_context::AppConfig config;
    config.product_name = "Ostrel";
    config.product_version = "1.0.0";
    config.browser.bookmarks = false;
    // The capabilities are optional and have to be given a value before a switch in them can be
    // set.
    config.capabilities = app_context::CapabilitiesConfig{};
    config.capabilities->terminal = true;
    ASSERT_TRUE(app_context::install_app_config(config));
    EXPECT_FALSE(host.bookmarks_enabled());
    EXPECT_TRUE(host.terminal_capability());
}

}  // namespace
}  // namespace orvane::windows
