// Script values built from host JSON: integers stay exact, as BigInts once a
// number could no longer hold them, and ordered objects keep their order.
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "support.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

class FromJsonTest : public RuntimeTest {
protected:
    // `show` evaluated with the converted `json` as `v`.
    std::string shown(const json& value, std::string_view show) {
        auto converted = context_.from_json(value);
        EXPECT_TRUE(converted) << value.dump() << ": " << (converted ? "" : converted.error().message);
        if (!converted) return "<failed>";
        EXPECT_TRUE(context_.set_global("v", *converted));
        return eval_string(show);
    }
};

TEST_F(FromJsonTest, IntegersBeyondTheExactRangeBecomeBigInts) {
    constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
    const struct {
        json value;
        std::string expected;  // typeof and String() of the script value
    } cases[] = {
        {0, "number 0"},
        {kTwo53 - 1, "number 9007199254740991"},
        {-(kTwo53 - 1), "number -9007199254740991"},
        {kTwo53, "bigint 9007199254740992"},
        {static_cast<std::uint64_t>(kTwo53), "bigint 9007199254740992"},
        {-kTwo53, "bigint -9007199254740992"},
        {std::numeric_limits<std::uint64_t>::max(), "bigint 18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "bigint -9223372036854775808"},
        {std::uint64_t{42}, "number 42"},
        {1.5, "number 1.5"},
        {-0.0, "number 0"},
        // A double stays a number, integral or not, large or not.
        {9007199254740992.0, "number 9007199254740992"},
        {1e300, "number 1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "object null"},
        {std::numeric_limits<double>::infinity(), "object null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.value, "typeof v + ' ' + String(v)"), c.expected) << c.value.dump();
    }
    EXPECT_EQ(shown(-0.0, "Object.is(v, -0)"), "true");
}

TEST_F(FromJsonTest, NestedValuesKeepTheirKindsAndShape) {
    const json value = {
        {"ids", json::array({1, std::numeric_limits<std::uint64_t>::max(), 2.5, json::array({-(std::int64_t{1} << 60)})})},
        {"inner", {{"count", std::uint64_t{1} << 53}, {"small", 7}, {"name", "héllo"}, {"none", nullptr}}},
        {"10", true},
        {"__proto__", {{"own", 1}}},
    };
    EXPECT_EQ(shown(value, "[v.ids.map((x) => typeof x), typeof v.ids[3][0], String(v.ids[3][0]), "
                           "typeof v.inner.count, String(v.inner.count), typeof v.inner.small].join()"),
              "number,bigint,number,object,bigint,-1152921504606846976,bigint,9007199254740992,number");
    // Keys as JSON.parse gives them: integer keys first, `__proto__` an own property.
    EXPECT_EQ(shown(value, "JSON.stringify([Object.keys(v), Object.keys(v.inner), Array.isArray(v.ids), "
                           "Object.getPrototypeOf(v) === Object.prototype, v.__proto__.own, v.inner.name])"),
              R"([["10","__proto__","ids","inner"],["count","name","none","small"],true,true,1,"héllo"])");
    // Within the exact range the round trip through the script is unchanged.
    const json plain = {{"a", json::array({0, -1, 9007199254740991, 0.25, "x", false})}, {"b", json::object()}};
    auto converted = context_.from_json(plain);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->to_json(), plain);
}

// Ordered JSON reaches the script in its member order (not sorted), both
// converted directly and as the data of a host error thrown into the script.
TEST_F(FromJsonTest, OrderedObjectsKeepTheirMemberOrder) {
    const nlohmann::ordered_json value = {{"source", "host"}, {"reason", "background"},
                                          {"inner", {{"z", 1}, {"a", nlohmann::ordered_json::array({{{"y", 2}, {"b", 3}}})}}}};
    auto converted = context_.from_json(value);
    ASSERT_TRUE(converted);
    ASSERT_TRUE(context_.set_global("v", *converted));
    EXPECT_EQ(eval_string("JSON.stringify(v)"), value.dump());

    ASSERT_TRUE(context_.set_global_function("refuse", 0, [](const CallInfo&) -> Result<Value> {
        return std::unexpected(host_error("E_FULL", "stack full",
                                          nlohmann::ordered_json{{"reason", "stack_full"}, {"limit", 10}, {"bizCode", 1002}}));
    }));
    EXPECT_EQ(eval_string("try { refuse() } catch (e) { JSON.stringify(e.data) }"),
              R"({"reason":"stack_full","limit":10,"bizCode":1002})");
}

TEST_F(FromJsonTest, RefusesWhatHasNoScriptValue) {
    const struct {
        const char* name;
        json value;
    } cases[] = {
        {"string not UTF-8", json::array({"ok", std::string("\xff\xfe")})},
        {"key not UTF-8", json{{std::string("k\xc3"), 1}}},
        {"discarded", json(json::value_t::discarded)},
        {"nested too deeply", [] {
             json deep = 1;
             for (int i = 0; i < 1001; ++i) deep = json::array({std::move(deep)});
             return deep;
         }()},
    };
    for (const auto& c : cases) {
        auto converted = context_.from_json(c.value);
        ASSERT_FALSE(converted) << c.name;
        EXPECT_EQ(converted.error().code, kCodeInvalidData) << c.name;
    }
    json deepest = 1;
    for (int i = 0; i < 1000; ++i) deepest = json::array({std::move(deepest)});
    EXPECT_TRUE(context_.from_json(deepest));
}

}  // namespace
}  // namespace vesk::testing
