// Language tags as preferences and manifests give them: the canonical form of
// a tag is itself canonical and well formed, and a tag that checks is well
// formed.
#include <gtest/gtest.h>

#include "orvane/app_context/language_tag.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::app_context {
namespace {

TEST(Fuzz, LanguageTags) {
    const std::vector<std::string> seeds = {"en-US", "EN-us", "iw", "zh-Hant-TW", "sr-Latn-RS", "i-klingon",
                                            "x-private", "de-DE-u-co-phonebk", "en--US", "abcd", ""};
    ostrel::testing::FuzzOptions options;
    options.max_size = 128;
    options.dictionary = {"-", "_", "x-", "u-", "t-", "Latn", "Hans", "419", "US", "zh", "en", "i-"};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            if (auto canonical = canonical_language_tag(text)) {
                EXPECT_TRUE(is_well_formed_language_tag(*canonical)) << *canonical;
                EXPECT_EQ(canonical_language_tag(*canonical), canonical) << "for " << text;
            }
            if (check_language_tag(text)) {
                EXPECT_TRUE(is_well_formed_language_tag(text));
            }
        },
        options);
}

}  // namespace
}  // namespace orvane::app_context
