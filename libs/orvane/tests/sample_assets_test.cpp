// The sample app.json and ui.json shipped beside the executable must load as
// they are.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/host/app_config_loader.h"
#include "loader_test_support.h"
#include "ostrel/testing/source_dir.h"

namespace orvane::host {
namespace {

TEST(SampleAssets, LoadWithoutError) {
    const std::filesystem::path assets = ostrel::testing::sample_assets();
    const auto config = load_app_config(config_for(assets));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->product_name, "Ostrel");
    EXPECT_EQ(config->home_app_id, "app.ostrel.home");
    // Only what the samples ship: the terminal panel, which ui.json's
    // terminal aside names as well.
    ASSERT_TRUE(config->panels.has_value());
    std::vector<std::string> ids;
    for (const auto& item : config->panels->items) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"terminal"}));
}

}  // namespace
}  // namespace orvane::host
