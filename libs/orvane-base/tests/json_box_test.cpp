/*
 * Checks that Box and OptionalBox act as plain values around an ordered JSON value: copies are
 * independent, equality goes by content and key order is kept. Box treats unset as null, while
 * OptionalBox keeps the two apart.
 */
#include "orvane/base/json_box.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::json {
namespace {

using nlohmann::ordered_json;

// The keys go in against alphabetical order, so a dump shows whether insertion order survived.
ordered_json b_then_a() {
    ordered_json value;
    value["b"] = 1;
    value["a"] = 2;
    return value;
}

TEST(JsonBox, HoldsOneValueAsAnOrderedJsonWould) {
    const Box empty;
    EXPECT_TRUE(empty->is_null());
    // An unset box and a box given null are the same value, as two nulls are.
    EXPECT_EQ(empty, Box(ordered_json(nullptr)));
    EXPECT_NE(empty, Box::object());
    EXPECT_EQ(Box::object()->dump(), "{}");

    const Box original = b_then_a();
    Box copy = original;
    EXPECT_EQ(copy, original);
    (*copy)["b"] = 3;
    // The write through the copy must not reach the original, so the two cannot share one value.
    EXPECT_EQ(original->dump(), R"({"b":1,"a":2})");
    EXPECT_NE(copy, original);

    Box moved = std::move(copy);
    EXPECT_EQ(moved->dump(), R"({"b":3,"a":2})");

    // Writing through an unset box fills it.
    Box filled;
    (*filled)["k"] = "v";
    EXPECT_EQ(filled->dump(), R"({"k":"v"})");

    // nlohmann::json sorts its keys, so "y" already comes first in the source and the box keeps
    // the order it is given.
    EXPECT_EQ(Box(nlohmann::json{{"z", 1}, {"y", 2}})->dump(), R"({"y":2,"z":1})");
}

TEST(JsonBox, OptionalTellsNoValueFromNull) {
    const OptionalBox none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none, OptionalBox(std::nullopt));
    EXPECT_EQ(none, OptionalBox(std::optional<ordered_json>()));
    const OptionalBox null = ordered_json(nullptr);
    ASSERT_TRUE(null.has_value());
    EXPECT_NE(none, null);

    const OptionalBox original = std::optional<ordered_json>(b_then_a());
    OptionalBox copy = original;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy, original);
    (*copy)["b"] = 3;
    EXPECT_EQ(original->dump(), R"({"b":1,"a":2})");
    EXPECT_NE(copy, original);
    // Assignment has to replace the changed value, not merge into it.
    copy = original;
    EXPECT_EQ(copy, original);
    copy.reset();
    EXPECT_EQ(copy, none);

    const OptionalBox sorted = std::optional<nlohmann::json>(nlohmann::json{{"z", 1}, {"y", 2}});
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->dump(), R"({"y":2,"z":1})");
}

}  // namespace
}  // namespace orvane::json
