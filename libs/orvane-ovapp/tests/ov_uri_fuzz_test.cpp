// ov:// URIs and page targets on arbitrary text: the URI check, the app
// reference check, the page target parser of a running app, and the URI of a
// path below the app's user data.
#include <gtest/gtest.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/page_route.h"
#include "ostrel/testing/fuzz.h"
#include "session_test_support.h"

namespace {

using namespace orvane::ovapp;
namespace fs = std::filesystem;

// Runs mutated text through the parsers and checks properties that must hold whatever comes in,
// not fixed results. One app with one plugin is started before the fuzz loop and shared by its
// rounds. Within a round the same text goes through the checks in turn, and a refusal passes when
// its error has the expected form.
class FuzzOvUri : public orvane::ovapp::test::SessionFixture {};

// Compares whole components split at either slash, so "a/../b" and "a\..\b" contain ".." while
// "a..b" does not.
bool has_component(std::string_view path, std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find_first_of("/\\", start);
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == name) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

TEST_F(FuzzOvUri, UrisAndPageTargets) {
    auto app = start_app("app.fuzz", R"(, "plugins": {"p1": {"ovPluginId": "chart", "version": "1.0.0",
                                          "pages": {"home": "pages/start"}}})");
    ASSERT_TRUE(app);
    const std::vector<std::string> seeds = {
        "ov://userdata/a%20b/c.txt", " OV://temp/0f0e ", "ov://ovapp/app.fuzz/pages/home?x=1",
        "ov://ovapp/app.other/pages/home", "ov://plugin/p1/home", "plugin/chart/home?q", "pages/a/../b",
        "https://example.com/x", "C:\\x", "\\\\server\\share", "ov:///x", "ov://", "a:b", "", "?",
    };
    ostrel::testing::fuzz(seeds, [&](std::string_view text) {
        if (auto uri = parse_ov_uri(text)) {
            EXPECT_EQ(*uri, orvane::base::trim_white_space(text));
            EXPECT_TRUE(orvane::base::equals_ignore_ascii_case(uri->substr(0, 5), "ov://")) << *uri;
            EXPECT_GT(uri->find_first_of("/?#", 5), 5u) << *uri;
        } else {
            EXPECT_FALSE(uri.error().message.empty());
        }

        const auto trimmed = orvane::base::trim_white_space(text);
        if (is_app_reference(text) && !trimmed.starts_with("ov://")) {
            EXPECT_FALSE(has_component(trimmed, "..")) << trimmed;
            EXPECT_FALSE(trimmed.starts_with('/') || trimmed.starts_with('\\')) << trimmed;
        }

        if (auto route = parse_ov_page_url(*app, text)) {
            EXPECT_EQ(route->target, text);
            if (route->plugin_id) {
                EXPECT_TRUE(*route->plugin_id == "p1" || *route->plugin_id == "chart");
            }
            (void)format_route_key(*route);
        } else {
            EXPECT_TRUE(route.error().kind == OvAppError::Kind::ResourceNotFound ||
                        route.error().kind == OvAppError::Kind::PluginNotConfigured);
        }

        // A path named below user data never gives a climbing segment.
        if (text.find('\0') == std::string_view::npos) {
            // An absolute text replaces the left side of the path join, so the result may lie
            // outside user data; that is why no URI at all, or a cache URI, is also accepted.
            if (auto uri = path_to_ov_uri(*app, app->user_data_dir() / fs::path(std::string(text)))) {
                EXPECT_TRUE(uri->starts_with("ov://userdata/") || uri->starts_with("ov://usercache/")) << *uri;
                EXPECT_FALSE(has_component(std::string_view(*uri).substr(5), "..")) << *uri;
            }
        }
    }, {.max_size = 512, .dictionary = {"ov://", "ovapp/", "plugin/", "userdata/", "temp/", "..", "%2F", "%2e", "?", "#",
                                        "app.fuzz/", "p1/", "chart/", "\\", ":"}});
}

}  // namespace
