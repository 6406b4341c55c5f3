#include "orvane/base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using orvane::base::percent_decode;
using orvane::base::percent_decode_strict;

// The strict decoder agrees with the lenient one wherever every escape is
// complete, and refuses the text where the lenient one keeps a stray "%".
TEST(PercentDecode, StrictRefusesWhatLenientKeeps) {
    struct Case {
        std::string_view text;
        std::string_view lenient;
        std::optional<std::string_view> strict;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain+text", "plain+text", "plain+text"},
        {"a%20b", "a b", "a b"},
        {"%41%7a%7A", "Azz", "Azz"},
        {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
        {"%ff", "\xff", "\xff"},  // bytes, not necessarily UTF-8
        {"%2541", "%41", "%41"},  // decoded once only
        {"%", "%", std::nullopt},
        {"a%4", "a%4", std::nullopt},
        {"%zz", "%zz", std::nullopt},
        {"%4g", "%4g", std::nullopt},
        {"%%41", "%A", std::nullopt},
        {"ok%41then%", "okAthen%", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.lenient) << c.text;
        const auto strict = percent_decode_strict(c.text);
        EXPECT_EQ(strict, c.strict ? std::optional<std::string>(*c.strict) : std::nullopt) << c.text;
    }
}

}  // namespace
