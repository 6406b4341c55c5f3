#include <orvane/webview/webtag.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::webview {
namespace {

TEST(Webtag, FormatAppendsInstanceOnlyWhenGiven) {
    EXPECT_EQ(format_webtag("app", "pages/index#k", 3), "app:pages/index#k#3");
    EXPECT_EQ(format_webtag("app", "pages/index#k", std::nullopt), "app:pages/index#k");
}

TEST(Webtag, ParseFindsThePageKeyBetweenTheLastTwoHashes) {
    struct Case {
        const char* webtag;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"app:p#k#3", "k"},
        {"app:a#b#k#3", "k"},
        {"app:p#k", std::nullopt},   // one "#"
        {"app:p##3", std::nullopt},  // empty middle segment
        {"p#k#3", std::nullopt},     // no ":"
        {"app:pages/index#0b6d-uuid#12", "0b6d-uuid"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_webtag(c.webtag), c.key) << c.webtag;
}

TEST(Webtag, FormatThenParseRoundTrips) {
    for (std::uint64_t instance : {0ull, 7ull, 18446744073709551615ull}) {
        const auto tag = format_webtag("app.id", "pages/a#key", instance);
        EXPECT_EQ(parse_webtag(tag), "key") << tag;
        EXPECT_EQ(parse_webtag_instance(tag), instance) << tag;
        EXPECT_EQ(webtag_app_id(tag), "app.id");
        EXPECT_EQ(canonical_webtag(tag), tag);
        EXPECT_EQ(split_webtag_parts(tag), std::make_pair(std::string("app.id"), std::string("pages/a")));
    }
}

TEST(Webtag, ParseInstanceAcceptsPlusAndRefusesEverythingElse) {
    struct Case {
        const char* webtag;
        std::optional<std::uint64_t> instance;
    };
    const Case cases[] = {
        {"app:p#+5", 5},
        {"x#12", 12},  // no ":" needed
        {"app:p#-5", std::nullopt},
        {"app:p#", std::nullopt},
        {"app:p#+", std::nullopt},
        {"app:p#18446744073709551616", std::nullopt},  // 2^64
        {"app:p#18446744073709551615", 18446744073709551615ull},
        {"app:p#1a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_webtag_instance(c.webtag), c.instance) << c.webtag;
}

TEST(Webtag, SplitWithoutColonGivesEmptyAppId) {
    EXPECT_EQ(split_webtag_parts("app:pages/a#k#1"), std::make_pair(std::string("app"), std::string("pages/a")));
    EXPECT_EQ(split_webtag_parts("no-colon#3"), std::make_pair(std::string(), std::string("no-colon#3")));
    EXPECT_EQ(webtag_app_id("no-colon"), "no-colon");
}

TEST(Webtag, CanonicalFormNormalisesSignsZerosAndMissingColon) {
    EXPECT_EQ(canonical_webtag("app:p#007"), "app:p#7");
    EXPECT_EQ(canonical_webtag("app:p#+7"), "app:p#7");
    EXPECT_EQ(canonical_webtag("foo#3"), ":foo#3#3");
    EXPECT_EQ(canonical_webtag("app:pages/index"), "app:pages/index");
}

}  // namespace
}  // namespace orvane::webview
