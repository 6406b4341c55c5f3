#include <string_view>
#include <tuple>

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
}

// What a log line shows for each failure; scripts see the business codes of
// the same table through the script API's error mapping.
TEST(PlatformErrorText, EachVariantDisplaysAndDebugsItsPayload) {
    const std::tuple<PlatformError, std::string_view, std::string_view> cases[] = {
        {PlatformError::platform("no display"), "Platform error: no display", R"(Platform("no display"))"},
        {PlatformError::not_supported("wifi"), "Not supported: wifi", R"(NotSupported("wifi"))"},
        {PlatformError::asset_not_found("app.json"), "Asset not found: app.json", R"(AssetNotFound("app.json"))"},
        {PlatformError::invalid_parameter("url"), "Invalid parameter: url", R"(InvalidParameter("url"))"},
        {PlatformError::business_error(1000), "Business error: code 1000", "BusinessError(1000)"},
        {PlatformError::business_error(4000000000u), "Business error: code 4000000000", "BusinessError(4000000000)"},
        {PlatformError::callback_dropped(), "Callback dropped", "CallbackDropped"},
        {PlatformError::presenter_unavailable(), "Page chrome presenter not mounted", "PresenterUnavailable"},
    };
    for (const auto& [error, display, debug] : cases) {
        EXPECT_EQ(to_string(error), display);
        EXPECT_EQ(debug_string(error), debug);
    }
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

TEST(LocalizedText, TheFirstHookTranslatesAndABlankOrMissingTextFallsBack) {
    EXPECT_EQ(localized_text_or("common.about", "About"), "About") << "before the bootstrap set the hook";
    EXPECT_FALSE(install_translation_hook(nullptr));
    ASSERT_TRUE(install_translation_hook([](std::string_view key) -> std::optional<std::string> {
        if (key == "common.about") return "关于";
        if (key == "common.version") return "";
        if (key == "common.close") return " \t\n";
        return std::nullopt;
    }));
    EXPECT_FALSE(install_translation_hook([](std::string_view) -> std::optional<std::string> { return "later"; }))
        << "set once: the first hook stays";
    EXPECT_EQ(localized_text_or("common.about", "About"), "关于");
    EXPECT_EQ(localized_text_or("common.version", "Version"), "Version") << "an empty translation is not valid";
    EXPECT_EQ(localized_text_or("common.close", "Close"), "Close") << "nor a blank one";
    EXPECT_EQ(localized_text_or("pull_refresh.refreshed", "Refreshed"), "Refreshed");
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
