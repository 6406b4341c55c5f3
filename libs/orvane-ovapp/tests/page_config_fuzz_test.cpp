// A page's configuration file as an app ships it: any content gives the page's
// configuration or one InvalidJsonFile error naming the file, and the page
// host's look-up never fails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "instance_test_support.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::ovapp {
namespace {

// The host fixture supplies the platform object and the temporary root that the test's bundle is
// written under.
class PageConfigFuzz : public test::HostFixture {};

TEST_F(PageConfigFuzz, PageConfigFiles) {
    ASSERT_TRUE(init_display_language(std::nullopt, "en_US.UTF-8"));
    const auto bundle = root() / "bundle";
    // One page, named p, is declared at pages/p. The look-up's name check below relies on this
    // entry, not on the fuzzed file.
    write_file(bundle / "ovapp.json",
               R"({"appId": "app.fuzz", "appName": "A", "version": "1.0.0", "logic": false,
                   "pages": [{"name": "p", "path": "pages/p"}]})");
    // Pointing the app id at the bundle has to come before the app is created, so that
    // pages/p.json written there later is the file the app reads.
    set_app_source_override_value("app.fuzz", AppSourceOverride::dev_path(bundle));
    auto created = create_regular_ovapp("app.fuzz", platform_, nullptr, false, asio::system_executor());
    ASSERT_TRUE(created) << to_string(created.error());
    auto app = *created;
    app->bind_self(app);

    const std::vector<std::string> seeds = {
        R"({"navigationBar": {"title": "T", "style": {"backgroundColor": "#112233", "foregroundColor": "#ffffff"}}})",
        R"({"navigationBar": {"title": {"en": "A", "zh-CN": "B"}}, "enablePullDownRefresh": true})",
        R"({"pageOrientation": "landscape", "navigationStyle": "custom"})",
        R"({"navigationBarTitleText": "x"})",
        R"({"backgroundColor": "#fff"})",
        "{not json",
        "",
    };
    ostrel::testing::FuzzOptions options;
    options.max_size = 1024;
    options.dictionary = {"\"navigationBar\"", "\"title\"", "\"style\"", "\"backgroundColor\"",
                          "\"foregroundColor\"", "\"dividerColor\"", "\"pageOrientation\"",
                          "\"enablePullDownRefresh\"", "\"homeButton\"", "\"#000000\"", "true", "null",
                          "{", "}", "[", "]", ":", ","};
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            // Each input overwrites the same file before both calls, so a result remembered from
            // the previous input would break the comparisons below.
            write_file(bundle / "pages/p.json", text);
            auto config = parse_page_config(*app, "pages/p");
            if (!config) {
                EXPECT_EQ(config.error().kind, OvAppError::Kind::InvalidJsonFile) << config.error().message;
                // The error names the file relative to the bundle, with the extension added to the
                // path that was asked for.
                EXPECT_TRUE(config.error().message.starts_with("pages/p.json")) << config.error().message;
            }
            // The look-up takes the path with a leading slash, the parse above without one, and
            // both must mean the same page.
            const auto resolved = page_config_for_path(*app, "/pages/p");
            EXPECT_EQ(resolved.name, "p");
            if (config) {
                EXPECT_EQ(resolved.config, *config);
            } else {
                // With "{not json", for example, the parse reports an error while the look-up
                // still returns page p with a default configuration.
                EXPECT_EQ(resolved.config, PageConfig{});
            }
        },
        options);
}

}  // namespace
}  // namespace orvane::ovapp
