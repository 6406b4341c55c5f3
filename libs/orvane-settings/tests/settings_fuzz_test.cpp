// `settings.json` on arbitrary bytes: one record or one positioned error, and
// a record written back reads as the same record.
#include <gtest/gtest.h>

#include "ostrel/testing/fuzz.h"
#include "settings_format.h"

namespace {

using namespace orvane::settings;

// These texts cover the second name `webuiLanguage`, an unknown nested value, a null field, a
// surrogate pair, the empty object and empty input, so mutation starts from each of these paths.
const std::vector<std::string> kSeeds = {
    R"({"hostAppearance":"dark","displayLanguage":"zh-CN","downloadDir":"/home/u/Downloads"})",
    R"({"hostAppearance":"auto","webuiLanguage":"en","unknown":[1,{"a":null}]})",
    R"({"displayLanguage":null,"downloadDir":"\u00e9\ud83d\ude00"})",
    "{}",
    "",
};

TEST(Fuzz, SettingsJson) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view bytes) {
            auto settings = parse_settings(bytes);
            if (!settings) {
                // Rejecting the bytes is a normal outcome, but the error must carry a position;
                // the early return then skips the round trip, which needs a record.
                EXPECT_TRUE(settings.error().positioned) << settings.error().to_string();
                return;
            }
            auto text = serialize_settings(*settings);
            ASSERT_TRUE(text.has_value()) << text.error();
            auto again = parse_settings(*text);
            ASSERT_TRUE(again.has_value()) << again.error().to_string() << "\n" << *text;
            auto twice = serialize_settings(*again);
            ASSERT_TRUE(twice.has_value());
            // The second text is compared with the first, not with the input: a record read from
            // `webuiLanguage` is written as `displayLanguage`.
            EXPECT_EQ(*twice, *text);
        },
        {.dictionary = {"\"hostAppearance\"", "\"displayLanguage\"", "\"webuiLanguage\"", "\"downloadDir\"", "null",
                        "[", "{", "\":", ",\"", "\\u00"}});
}

}  // namespace
