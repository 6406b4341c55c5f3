#include <gtest/gtest.h>

#include "orvane/app_context/language_tag.h"

namespace orvane::app_context {
namespace {

TEST(DisplayLanguagePreference, AutoIsTheAutomaticPreferenceAndTagsComeOutCanonical) {
    EXPECT_EQ(parse_display_language_preference(" AuTo\t").value(), std::nullopt);
    EXPECT_EQ(parse_display_language_preference(" zh-hant-tw ").value(), "zh-Hant-TW");
    EXPECT_EQ(parse_display_language_preference("iw").value(), "he");
    EXPECT_EQ(parse_display_language_preference("  ").error(), "language tag must not be empty");
    EXPECT_EQ(parse_display_language_preference("en_US").error(),
              "invalid BCP-47 language tag 'en_US': not a well-formed language tag");
}

}  // namespace
}  // namespace orvane::app_context
