#include "orvane/host/bootstrap.h"

#include <gtest/gtest.h>

#include "fake_extension.h"
#include "orvane/app_context/app_context.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::host {
namespace {

WindowsAppConfig config_for(const std::filesystem::path& assets, const std::filesystem::path& root) {
    WindowsAppConfig config;
    config.assets_dir = assets;
    config.data_dir = root / "data";
    config.cache_dir = root / "cache";
    config.user_locale_name = "en-US";
    config.windows_app_id = "app.orvane.windows";
    config.product_name = "Ostrel";
    return config;
}

// One process installs one configuration, so the failing and the succeeding
// start share a test, in that order.
TEST(BootstrapHost, FailsWithoutAppJsonThenInstallsTheSampleConfiguration) {
    auto extension = std::make_shared<testing::FakeExtension>();
    register_product_extension(extension);
    ostrel::testing::TempDir empty_assets;
    ostrel::testing::TempDir state;

    const auto failed = bootstrap_host(config_for(empty_assets.path(), state.path()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), HostServiceError::internal("failed to load host app configuration"));
    EXPECT_EQ(extension->before_bootstrap_calls, 1);
    EXPECT_EQ(app_context::installed_app_config(), nullptr);

    const auto started = bootstrap_host(config_for(std::filesystem::path(OSTREL_SOURCE_DIR) / "assets", state.path()));
    ASSERT_TRUE(started) << debug_string(started.error());
    EXPECT_EQ(started->home_app_id, "app.ostrel.home");
    ASSERT_NE(app_context::installed_app_config(), nullptr);
    EXPECT_EQ(app_context::installed_app_config()->product_name, "Ostrel");
    EXPECT_EQ(extension->before_bootstrap_calls, 2);
    EXPECT_TRUE(std::filesystem::is_empty(state.path())) << "the bootstrap writes no state yet";
}

}  // namespace
}  // namespace orvane::host
