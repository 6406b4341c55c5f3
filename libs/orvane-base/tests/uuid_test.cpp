/*
 * Checks random version 4 ids by shape and uniqueness, name-based version 5 ids against fixed
 * values, and the parser by formatting its result back to the canonical spelling.
 */
#include "orvane/base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(UuidV4, IsLowerCaseHyphenatedVersion4) {
    // The fixed 4 is the version digit. The variant sets the top two bits of its digit to binary
    // 10, which leaves 8, 9, a and b.
    static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = orvane::base::uuid_v4();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Values from another implementation of RFC 4122 version 5.
TEST(UuidV5, MatchesKnownNamesInTheDnsNamespace) {
    using orvane::base::format_uuid;
    using orvane::base::kUuidNamespaceDns;
    using orvane::base::uuid_v5;
    EXPECT_EQ(format_uuid(kUuidNamespaceDns), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(format_uuid(uuid_v5(kUuidNamespaceDns, "www.example.com")), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    // An empty name is valid: the namespace bytes are still hashed, and the version digit is 5 as
    // in the line above.
    EXPECT_EQ(format_uuid(uuid_v5(kUuidNamespaceDns, "")), "4ebd0208-8328-5d69-8c44-ec50939c0967");
}

TEST(ParseUuid, TakesTheFourSpellingsInEitherCaseAndNothingElse) {
    const std::string canonical = "2ed6657d-e927-568b-95e1-2665a8aea6a2";
    for (const auto* text : {"2ed6657d-e927-568b-95e1-2665a8aea6a2", "2ED6657D-E927-568B-95E1-2665A8AEA6A2",
                             "2ed6657de927568b95e12665a8aea6a2", "{2ed6657d-e927-568b-95e1-2665a8aea6a2}",
                             "urn:uuid:2ed6657d-e927-568b-95e1-2665a8aea6a2", "URN:UUID:2ED6657D-E927-568B-95E1-2665A8AEA6A2"}) {
        auto parsed = orvane::base::parse_uuid(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(orvane::base::format_uuid(*parsed), canonical) << text;
    }
    // The near misses include one digit too few, a hyphen moved to the end, a non-hex g and a
    // leading space. Braces need the hyphenated form and cannot be combined with the urn prefix.
    for (const auto* text : {"", "2ed6657d-e927-568b-95e1-2665a8aea6a", "2ed6657de927-568b-95e1-2665a8aea6a2-",
                             "{2ed6657de927568b95e12665a8aea6a2}", "2ed6657d-e927-568b-95e1-2665a8aea6ag",
                             " 2ed6657d-e927-568b-95e1-2665a8aea6a2", "urn:uuid:{2ed6657d-e927-568b-95e1-2665a8aea6a2}"})
        EXPECT_FALSE(orvane::base::parse_uuid(text)) << text;
}

}  // namespace
