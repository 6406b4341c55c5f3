/*
 * Covers what the shell host hands to the platform's hooks and how a refusal comes back as an
 * error, along with icon rules, URL recognition, the default window size, quitting and the trusted
 * tab openers. Hooks and several records are process-wide, so tests install a hook, act, and then
 * remove it. Some cases depend on nothing having been recorded earlier, which makes the order of
 * calls inside a test part of what it checks.
 */
#include "orvane/host/shell_host.h"

#include <gtest/gtest.h>

#include "orvane/host/static_declarations.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/platform/host_exit.h"
#include "orvane/platform/shell_hooks.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/service/host_services.h"

namespace orvane::host {
namespace {

using shell::ShellPinTarget;

TEST(ShellHost, HomePinsAreNotShownButBookmarksAlwaysAre) {
    const std::vector pins{ShellPinTarget::ovapp("app.home"), ShellPinTarget::bookmark("app.home"),
                           ShellPinTarget::ovapp("app.other"), ShellPinTarget::ovapp("APP.HOME")};
    // Only the app pin whose id equals the home app's is dropped. The bookmark with the same text
    // stays, "APP.HOME" stays because ids are compared case-sensitively, and the remaining order
    // is unchanged.
    EXPECT_EQ(visible_pins(pins, "app.home"),
              (std::vector{ShellPinTarget::bookmark("app.home"), ShellPinTarget::ovapp("app.other"),
                           ShellPinTarget::ovapp("APP.HOME")}));
    EXPECT_EQ(visible_pins(pins, std::nullopt), pins);

    std::vector<std::vector<platform::ShellPinItem>> shown;
    bool accept = true;
    // The hook holds references to locals of this test, so it has to be uninstalled before they go
    // out of scope.
    platform::install_pins_changed_hook([&](const std::vector<platform::ShellPinItem>& items) {
        shown.push_back(items);
        return accept;
    });
    WindowsShellHost host(std::string("app.home"));
    ASSERT_TRUE(host.push_pins(pins).has_value());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<platform::ShellPinItem>{
                            {"bookmark", "app.home"}, {"ovapp", "app.other"}, {"ovapp", "APP.HOME"}}));

    // The hook reads this flag by reference, so the installed hook now refuses the same pins and
    // the push must report it.
    accept = false;
    auto refused = host.push_pins(pins);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(to_string(refused.error()), "shell host operation failed: Linux shell rejected Pins");

    platform::install_pins_changed_hook(nullptr);
    // Without a hook nobody can refuse, so the push counts as successful.
    EXPECT_TRUE(host.push_pins(pins).has_value());
}

TEST(ShellHost, SidebarActionsPushAndRefusal) {
    const std::vector<shell::ResolvedSidebarAction> actions{
        {"a", "A", std::nullopt, "/bundle/a.png", 3, shell::SidebarPlacement::Header, false},
        {"b", "B", std::string("v"), "/bundle/b.png", 3, shell::SidebarPlacement::Footer, true}};
    WindowsShellHost host(std::string("app.home"));
    EXPECT_TRUE(host.push_sidebar_actions(actions).has_value());  // no handler: nothing to show

    std::vector<platform::ShellSidebarActionItem> seen;
    platform::install_sidebar_actions_hook([&](const std::vector<platform::ShellSidebarActionItem>& items) {
        seen = items;
        // Refusing after recording lets one push show both the converted items and the error.
        return false;
    });
    auto refused = host.push_sidebar_actions(actions);
    // Removed before the assertions, because a failing ASSERT returns at once and would leave a
    // hook that refers to the dead vector.
    platform::install_sidebar_actions_hook(nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(to_string(refused.error()),
              "shell host operation failed: Platform error: Linux shell rejected resolved sidebar actions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].placement, "header");
    EXPECT_EQ(seen[1], (platform::ShellSidebarActionItem{"b", "B", "v", "/bundle/b.png", 3, "footer", true}));
}

// The icon is checked before the home app. The first list fails on the icon although the app isn't
// running; the second gets past that check, surrounding blanks included, and fails because the app
// isn't there.
TEST(ShellHost, SidebarIconsMustBeLocalAndNeedTheHomeApp) {
    WindowsShellHost host(std::string("app.not-running"));
    auto action = [](std::string icon) {
        return std::vector{shell::SidebarAction{"id", "Label", std::move(icon), std::nullopt,
                                                shell::SidebarPlacement::Footer, false}};
    };
    for (const char* icon : {"https://example.com/i.png", "../i.png", "/etc/i.png", "C:\\i.png"}) {
        auto r = host.resolve_sidebar_actions(1, action(icon));
        ASSERT_FALSE(r.has_value()) << icon;
        EXPECT_EQ(r.error(), shell::ShellError::icon_not_local(icon)) << icon;
    }
    for (const char* icon : {"  icons/i.png ", "ov://ovapp/app.not-running/i.png"}) {
        auto not_running = host.resolve_sidebar_actions(1, action(icon));
        ASSERT_FALSE(not_running.has_value()) << icon;
        EXPECT_EQ(not_running.error(), shell::ShellError::not_initialized()) << icon;
    }

    // Having no home app configured is an error, whereas a configured one that isn't running lets
    // activation succeed with no effect.
    WindowsShellHost without_home(std::nullopt);
    EXPECT_EQ(without_home.activate_sidebar_action("id", 1).error(), shell::ShellError::not_initialized());
    EXPECT_TRUE(host.activate_sidebar_action("id", 1).has_value());  // home app not running: dropped
}

// Surrounding white space is tolerated, including the ideographic space U+3000. The scheme must be
// in lower case and followed by two slashes.
TEST(ShellHost, IsHttpUrl) {
    const std::pair<const char*, bool> cases[] = {
        {"  https://example.com", true}, {"http://x\t", true},  {"\u3000https://x", true},
        {"HTTPS://example.com", false},  {"Http://x", false},   {"ftp://x", false},
        {"https:/x", false},             {"", false},           {"example.com", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_http_url(text), expected) << text;
}

// Both sides must be positive for a pair to count. The two refused pairs leave the size unset and
// don't use up the slot, so 1280 x 800 is taken and the later 640 x 480 is ignored.
TEST(ShellHost, DefaultWindowSizeKeepsTheFirstAcceptedPair) {
    set_default_window_size(1024, 0);
    set_default_window_size(-5, 700);
    EXPECT_EQ(default_window_size(), std::nullopt);
    set_default_window_size(1280, 800);
    set_default_window_size(640, 480);
    EXPECT_EQ(default_window_size(), (WindowSize{1280, 800}));
}

TEST(ShellHost, AppStateDirAndQuitNeedTheStartUpRecords) {
    app_context::AppContext context;
    service::HostServices services;
    EXPECT_EQ(to_string(app_state_dir().error()), "app data directory is not initialized");
    // Quitting has to fail here, since no native runtime has been installed yet; the steps below
    // supply it.
    auto quit = quit_host();
    ASSERT_FALSE(quit.has_value());
    EXPECT_EQ(to_string(quit.error()), "Platform error: Orvane native runtime is not initialized");

    service::install_native_runtime(std::make_shared<service::NativeRuntime>());
    service::install_app_data_dir("/data");
    EXPECT_EQ(app_state_dir().value(), std::filesystem::path("/data/app_state"));

    int exits = 0;
    platform::install_exit_hook([&] { ++exits; });
    ovapp::set_display_language_session_override(std::string("de-DE"));
    // Confirms that the override is in force, since the check after quitting would otherwise pass
    // without proving anything.
    ASSERT_EQ(ovapp::current_display_language_state().first.effective_source,
              ovapp::DisplayLanguageSource::SessionOverride);
    EXPECT_TRUE(quit_host().has_value());
    EXPECT_EQ(exits, 1);
    // Quitting also drops the session's language override, besides calling the exit hook once.
    EXPECT_NE(ovapp::current_display_language_state().first.effective_source,
              ovapp::DisplayLanguageSource::SessionOverride);
    platform::install_exit_hook(nullptr);
}

TEST(ShellHost, TrustedTabOpenersRequireTheAuthority) {
    // With an authority present the openers would not end in this error, so the test has nothing
    // to check.
    if (native_browser_control_authority()) GTEST_SKIP() << "an authority is installed in this process";
    EXPECT_EQ(open_browser_tab_trusted("https://example.com").error().message,
              "Unsupported operation: native browser control authority is not initialized");
    EXPECT_EQ(open_owned_browser_tab_trusted("https://example.com", "app.x", 1).error().message,
              "Unsupported operation: native browser control authority is not initialized");
}

}  // namespace
}  // namespace orvane::host
