// The strict JSON reader on arbitrary bytes: every input ends in a value or one
// positioned error, and what it accepts is JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane;

// Accepted and refused texts are mixed so that mutations start close to both outcomes. Among the
// refused are a byte order mark, a trailing comma and a UTF-8 lead byte followed by '('.
const std::vector<std::string> kSeeds = {
    "", "null", "true", "-0.5e+3", R"("a\u00e9\ud83d\ude00\n")", "[1, [2, [3]], {}]",
    R"({"a": 1, "b": [true, null], "c": {"d": "e"}})", R"({"a": 1, "a": 2})", "[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]",
    "{\"k\":\"\xc3\x28\"}", "18446744073709551616", "[1,]", "{\"x\" 1}", "\xef\xbb\xbf{}",
    R"({"name": "n", "list": [1, 2], "flag": false})",
};

TEST(Fuzz, StrictJsonReader) {
    // The position in this array is the index the callback below receives: 0 is name, 1 is list
    // and 2 is flag. Reordering the fields without the branches would read values as the wrong
    // type.
    static constexpr json::Field kFields[] = {{"name", true}, {"list", false}, {"flag", false}};
    static constexpr json::RecordSpec kSpec{"Record", kFields};
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view text) {
            auto any = json::parse_document(text, [](json::Reader& r) { return r.read_any(); });
            if (any) {
                // The check runs one way. A refused text may still be JSON, since read_any has a
                // depth limit that 128 nested arrays exceed.
                EXPECT_TRUE(nlohmann::json::accept(text));
            } else {
                EXPECT_TRUE(any.error().positioned);
                EXPECT_NE(any.error().to_string().find(" at line "), std::string::npos);
            }
            // A record with typed fields: only the outcome's shape is checked.
            auto record = json::parse_document(text, [](json::Reader& r) -> json::Result<std::uint64_t> {
                std::uint64_t total = 0;
                auto status = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
                    if (i == 0) {
                        auto s = r.read_string();
                        // The string result and Status are different expected types, so the error
                        // has to be wrapped again to be passed on.
                        if (!s) return std::unexpected(s.error());
                        total += s->size();
                    } else if (i == 1) {
                        return json::read_list(r, [&]() -> json::Status {
                            auto v = r.read_unsigned();
                            if (!v) return std::unexpected(v.error());
                            // The remainder is at most 6, so numbers near the top of the 64-bit
                            // range cannot wrap the total.
                            total += *v % 7;
                            return {};
                        });
                    } else {
                        auto b = r.read_bool();
                        if (!b) return std::unexpected(b.error());
                        total += *b;
                    }
                    return {};
                });
                if (!status) return std::unexpected(status.error());
                return total;
            });
            if (!record) {
                // The callback's own refusals, such as a number where name wants a string, must
                // carry a position just like syntax errors.
                EXPECT_TRUE(record.error().positioned);
            }
        },
        {.dictionary = {"null", "true", "false", "\\u", "\\ud800", "\"name\"", "\"list\"", "\"flag\"", "1e999", "-",
                        "[", "{", "\":", ",\""}});
}

}  // namespace
