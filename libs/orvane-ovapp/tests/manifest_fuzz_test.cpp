// The manifest check on arbitrary bytes, read as ovapp.json is read: every
// input ends in a config or one message, and an accepted config keeps every
// path inside its package.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane::ovapp;

// An empty path passes: it holds no backslash, does not begin with a slash, and
// is_plain_relative_path accepts "". The check on plugin.main below relies on that, since a
// plug-in without `main` gets an empty one.
bool inside_package(std::string_view path) {
    return path.find('\\') == std::string_view::npos && !path.starts_with('/') && is_plain_relative_path(path);
}

TEST(Fuzz, Manifests) {
    const std::vector<std::string> seeds = {
        R"({"appId": "a", "appName": "A", "version": "1.0.0", "pages": [{"name": "p", "path": "pages/p"}]})",
        R"({"appId": "a", "name": "A", "version": "1.2.3", "minRuntime": "0.30.0", "logic": "main/logic.js",
            "pages": [{"name": "home", "path": "pages/home"}, {"name": "me", "path": "pages/me"}],
            "tabBar": {"items": [{"page": "home", "iconPath": "i/a.png"}, {"page": "me"}]},
            "appearance": "dark",
            "plugins": {"chart": {"ovPluginId": "chart", "version": "1.0.0", "main": "index.js",
                                  "pages": {"home": "pages/start"}}}})",
        R"({"appId": "a", "appName": "A", "version": "1.0.0", "logic": false, "pages": []})",
        R"({"appService": "x.js", "tabBar": {"list": [], "borderStyle": "black"}})",
        R"(["a", "A", "1.0.0"])", "{}", "",
    };
    // The seeds mix accepted manifests with refused ones, so mutation starts on both sides of the
    // check. The dictionary supplies whole keys and path values that single byte changes would
    // seldom build.
    ostrel::testing::fuzz(seeds, [](std::string_view bytes) {
        // With exceptions turned off, malformed JSON comes back as a discarded value, so such
        // input ends here without reaching the config parser.
        auto value = nlohmann::json::parse(orvane::base::lossy_utf8(bytes), nullptr, false);
        if (value.is_discarded()) return;
        auto config = parse_ovapp_config(value);
        if (!config) {
            EXPECT_FALSE(config.error().message.empty());
            return;
        }
        EXPECT_FALSE(config->pages.empty());
        for (const auto& page : config->pages) EXPECT_TRUE(inside_package(page.path)) << page.path;
        if (config->logic) {
            // `logic` can also hold a boolean, which has no path to check; only the string form is
            // tested.
            if (const auto* entry = std::get_if<std::string>(&config->logic->value)) {
                EXPECT_TRUE(inside_package(orvane::base::trim_white_space(*entry))) << *entry;
            }
        }
        for (const auto& [name, plugin] : config->plugins) {
            EXPECT_TRUE(is_safe_path_component(name)) << name;
            EXPECT_TRUE(is_safe_path_component(plugin.version)) << plugin.version;
            // An empty ovPluginId is allowed in an accepted config, but is_safe_path_component
            // refuses "", so the empty id has to be skipped here.
            if (!plugin.ov_plugin_id.empty()) {
                EXPECT_TRUE(is_safe_path_component(plugin.ov_plugin_id));
            }
            EXPECT_TRUE(inside_package(plugin.main)) << plugin.main;
        }
    }, {.dictionary = {"\"appId\":", "\"pages\":", "\"plugins\":", "\"ovPluginId\":", "\"main\":", "\"logic\":",
                       "\"tabBar\":", "\"items\":", "\"version\":", "\"../x\"", "\"/etc/passwd\"", "\"a\\\\b.js\"",
                       "\"..\"", "\"1.0.0\"", "null", "[]", "{}"}});
}

}  // namespace
