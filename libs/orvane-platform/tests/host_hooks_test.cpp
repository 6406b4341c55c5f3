#include <gtest/gtest.h>

#include "orvane/platform/host_exit.h"
#include "orvane/platform/localized_text.h"
#include "orvane/platform/network_status.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/shell_hooks.h"

namespace orvane::platform {
namespace {

TEST(Notifications, AppUserModelIdNeverUsesTheDefaultIdAlone) {
    WindowsAppConfig config;
    config.windows_app_id = "app.orvane.windows";
    config.product_name = "Orvane";
    EXPECT_EQ(app_user_model_id(config), "app.orvane.windows.Orvane");
    config.windows_app_id = "com.example.app";
    EXPECT_EQ(app_user_model_id(config), "com.example.app");
    EXPECT_TRUE(ensure_toast_activator_registered(app_user_model_id(config)).has_value());
}

TEST(HostExit, CallsTheInstalledHandler) {
    int calls = 0;
    install_exit_hook([&] { ++calls; });
    EXPECT_TRUE(request_host_exit(WindowsAppConfig{}).has_value());
    EXPECT_EQ(calls, 1);
    install_exit_hook(nullptr);
}

TEST(HostExitDeathTest, WithoutAHandlerTheProcessEndsWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    install_exit_hook(nullptr);
    EXPECT_EXIT((void)request_host_exit(WindowsAppConfig{}), ::testing::ExitedWithCode(0), "");
}

TEST(LocalizedText, TheHookTranslatesAndAnEmptyOrMissingTextFallsBack) {
    EXPECT_EQ(localized_text_or("common.about", "About"), "About") << "no hook installed";
    install_translation_hook([](std::string_view key) -> std::optional<std::string> {
        if (key == "common.about") return "关于";
        if (key == "common.version") return "";
        return std::nullopt;
    });
    EXPECT_EQ(localized_text_or("common.about", "About"), "关于");
    EXPECT_EQ(localized_text_or("common.version", "Version"), "Version") << "an empty translation is not valid";
    EXPECT_EQ(localized_text_or("pull_refresh.refreshed", "Refreshed"), "Refreshed");
    install_translation_hook(nullptr);
    EXPECT_EQ(localized_text_or("common.about", "About"), "About");
}

TEST(ShellHooks, SlotsReplaceAndEmpty) {
    EXPECT_EQ(lock_pins_changed_hook(), nullptr);
    install_pins_changed_hook([](const std::vector<ShellPinItem>&) { return false; });
    install_pins_changed_hook([](const std::vector<ShellPinItem>& pins) { return pins.size() == 1; });
    auto handler = lock_pins_changed_hook();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE((*handler)({ShellPinItem{"bookmark", "b"}}));
    install_pins_changed_hook(nullptr);
    EXPECT_EQ(lock_pins_changed_hook(), nullptr);
    EXPECT_TRUE((*handler)({ShellPinItem{"bookmark", "b"}}));  // a caller's copy outlives the slot's
}

TEST(NetworkStatus, ListenersAreKeptUntilRemoved) {
    EXPECT_TRUE(add_network_status_listener(7).has_value());
    EXPECT_TRUE(add_network_status_listener(7).has_value());
    EXPECT_TRUE(add_network_status_listener(3).has_value());
    EXPECT_EQ(network_status_listeners(), (std::vector<std::uint64_t>{3, 7}));
    EXPECT_TRUE(remove_network_status_listener(7).has_value());
    EXPECT_TRUE(remove_network_status_listener(99).has_value());
    EXPECT_EQ(network_status_listeners(), (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(remove_network_status_listener(3).has_value());
}

}  // namespace
}  // namespace orvane::platform
