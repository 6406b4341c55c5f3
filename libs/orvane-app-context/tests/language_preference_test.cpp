/*
 * Checks how a display language preference is parsed and which error kind each refusal carries,
 * next to the kinds of the lower-level tag check.
 */
#include <gtest/gtest.h>

#include "orvane/app_context/language_tag.h"
#include "orvane/app_context/utilities.h"

namespace orvane::app_context {
namespace {

TEST(DisplayLanguagePreference, AutoIsTheAutomaticPreferenceAndTagsComeOutCanonical) {
    // The outer expected succeeds and holds an empty optional, so nullopt means "automatic" here,
    // not a failure.
    EXPECT_EQ(parse_display_language_preference(" AuTo\t").value(), std::nullopt);
    EXPECT_EQ(parse_display_language_preference(" zh-hant-tw ").value(), "zh-Hant-TW");
    EXPECT_EQ(parse_display_language_preference("iw").value(), "he");
    EXPECT_EQ(to_string(parse_display_language_preference("  ").error()), "language tag must not be empty");
    EXPECT_EQ(to_string(parse_display_language_preference("en_US").error()),
              "invalid BCP-47 language tag 'en_US': not a well-formed language tag");
}

// The kinds a caller branches on: an empty or reserved preference is the user's
// slip, a malformed or unknown tag a bad value.
TEST(DisplayLanguagePreference, RefusalsCarryTheirKind) {
    using Kind = AppContextError::Kind;
    const struct {
        std::string_view text;
        Kind kind;
    } cases[] = {
        {" ", Kind::EmptyTag},
        {"en_US", Kind::InvalidTag},
        {"xx-Abcd", Kind::InvalidTag},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_display_language_preference(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    }
    // The direct check tells malformed from unknown; the preference parser reports both as
    // InvalidTag.
    EXPECT_EQ(check_language_tag("en_US").error().kind, Kind::MalformedTag);
    // "en-QQ" has the right shape, so it passes as well formed and fails only on a subtag.
    const auto unknown = check_language_tag("en-QQ");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, Kind::UnknownSubtag);
    EXPECT_EQ(parse_appearance("Dark").error().kind, Kind::InvalidAppearance);
}

}  // namespace
}  // namespace orvane::app_context
