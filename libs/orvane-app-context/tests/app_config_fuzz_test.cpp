// `app.json` on arbitrary bytes: one configuration or one error, never a crash.
#include <gtest/gtest.h>

#include "orvane/app_context/app_config_reader.h"
#include "ostrel/testing/fuzz.h"

namespace {

// Seeds need not be valid: "{}" lacks the required productName, and a numeric homeAppId has the
// wrong type. They start the fuzzer on both accepted and refused paths.
const std::vector<std::string> kSeeds = {
    ostrel::testing::source_file("assets/app.json"),
    R"({"productName":"Ostrel","appId":"ostrel.desktop","homeAppId":"app.ostrel.home"})",
    R"({"homeAppId":"app.ostrel.home","panels":{"items":[{"id":"p","title":"T","kind":"native","edge":"right"}]}})",
    R"({"homeAppId":"a","startup":{"destination":{"appId":"a","path":"pages/index/index","query":{"k":"v"}}}})",
    R"({"homeAppId":1})",
    "{}",
    "",
};

// The dictionary supplies key names and scraps of JSON syntax as material for the inputs.
TEST(Fuzz, AppJson) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view text) {
            auto config = orvane::app_context::parse_app_config_text(text);
            // An accepted configuration is not examined further; a refusal must carry some text.
            if (!config) {
                EXPECT_FALSE(config.error().to_string().empty());
            }
        },
        {.dictionary = {"\"homeAppId\"", "\"panels\"", "\"items\"", "\"surfaces\"", "\"startup\"", "\"destination\"",
                        "\"query\"", "null", "[", "{", "\":", ",\""}});
}

}  // namespace
