#include "orvane/windows/app_start.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <orvane/windows/contract_registries.h>

#include "orvane/app_context/app_context.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/source_dir.h"

namespace orvane::windows {
namespace {

// One process starts the host once for real, so the failing and the
// succeeding start share a test, in that order.
TEST(StartWindowsApp, FailsWithoutAppJsonThenStartsOnTheSampleAssets) {
    ostrel::testing::TempDir state;
    ostrel::testing::TempDir empty_assets;
    ::setenv("ORVANE_STATE_ROOT", state.path().c_str(), 1);

    const auto failed = start_windows_app({empty_assets.path()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(host::debug_string(failed.error()), R"(Runtime(Internal("failed to load host app configuration")))");
    // The window side is in place before the bootstrap runs.
    ASSERT_TRUE(host_backend());
    EXPECT_EQ((*host_backend())->present_surface("main").error(), WebViewError::unsupported("present_surface"));
    EXPECT_TRUE(*visibility_handler_slot());
    EXPECT_EQ(app_context::installed_app_config(), nullptr);

    const auto started = start_windows_app({ostrel::testing::sample_assets()});
    ASSERT_TRUE(started) << host::debug_string(started.error());
    ASSERT_NE(app_context::installed_app_config(), nullptr);
    EXPECT_EQ(app_context::installed_app_config()->home_app_id, "app.ostrel.home");
    ::unsetenv("ORVANE_STATE_ROOT");
}

}  // namespace
}  // namespace orvane::windows
