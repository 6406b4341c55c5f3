/*
 * Pins the text form of control messages in both directions: the exact line written for a request
 * or response, the message read back from a line, and the wording and position of each refusal.
 * Writing and reading are checked against each other through the same ControlMessage values, so a
 * change to one side has to keep the other in step. Member order matters on the way out and inside
 * held values, but not among the members of a line being read.
 */
#include "orvane/control/messages.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::control {
namespace {

// For messages that must be writable: value() throws on a refusal, which fails the calling test.
std::string written(const ControlMessage& m) { return write_control_message(m).value(); }

TEST(ControlMessages, WritesCompactLinesInFieldOrder) {
    // A JsonValue holding null is written as null, while an absent params, as in the next check,
    // leaves the member out.
    EXPECT_EQ(written(ControlRequest{"1", "app.doctor", JsonValue()}),
              R"({"type":"request","id":"1","method":"app.doctor","params":null})");
    EXPECT_EQ(written(ControlRequest{"1", "app.windows"}), R"({"type":"request","id":"1","method":"app.windows"})");
    EXPECT_EQ(written(ControlResponse{"1", JsonValue(Json{{"b", 1}, {"a", 2}})}),
              R"({"type":"response","id":"1","result":{"b":1,"a":2}})");
    // An empty id is still written, and the absent result leaves no member behind.
    EXPECT_EQ(written(ControlResponse{"", std::nullopt, ControlError{"bad_request", "x", JsonValue(Json(5))}}),
              R"({"type":"response","id":"","error":{"code":"bad_request","message":"x","data":5}})");
    // Only the JSON escapes are used: TAB as \t, other control bytes as \u00xx,
    // non-ASCII text and DEL as they are.
    EXPECT_EQ(written(ControlRequest{"\t\x01\x7f", "app.key", JsonValue(Json("h\xc3\xa9\"\\\n"))}),
              "{\"type\":\"request\",\"id\":\"\\t\\u0001\x7f\",\"method\":\"app.key\",\"params\":\"h\xc3\xa9\\\"\\\\\\n\"}");
    // The byte 0xff cannot occur in UTF-8. The writer reports it as an error and does not replace
    // it.
    const auto not_utf8 = write_control_message(ControlRequest{"\xff", "m"});
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().kind, MessageWriteError::Kind::NotUtf8);
    EXPECT_NE(to_string(not_utf8.error()).find("UTF-8"), std::string::npos) << to_string(not_utf8.error());
}

TEST(ControlMessages, ReadsWhatWasWrittenInAnyMemberOrder) {
    const ControlMessage request = ControlRequest{"1", "app.mouse", JsonValue(Json{{"z", 1}, {"a", {1, 2}}})};
    EXPECT_EQ(parse_control_message(written(request)).value(), request);
    // The type may come after the members that depend on it, and blanks and the line end around
    // the object are accepted.
    EXPECT_EQ(parse_control_message(R"( {"method":"app.mouse","params":{"z":1,"a":[1,2]},"type":"request","id":"1"})" "\r\n")
                  .value(),
              request);
    // Unknown members are ignored; null optional fields are absent.
    EXPECT_EQ(parse_control_message(R"({"type":"request","id":"1","method":"m","params":null,"version":[{}]})").value(),
              ControlMessage(ControlRequest{"1", "m"}));
    // The null error counts as absent, so this is a success whose value is 0.
    EXPECT_EQ(parse_control_message(R"({"type":"response","id":"7","error":null,"result":0})").value(),
              ControlMessage(ControlResponse{"7", JsonValue(Json(0))}));
    // With both result and error present the line is still read, and the error is kept for the
    // caller to act on.
    const auto failure =
        parse_control_message(R"({"type":"response","id":"1","result":1,"error":{"code":"c","message":"m"}})").value();
    EXPECT_EQ(std::get<ControlResponse>(failure).error, (ControlError{"c", "m"}));
    // Members of held values keep their order.
    const auto kept = parse_control_message(R"({"type":"response","id":"1","result":{"b":1,"a":2}})").value();
    EXPECT_EQ(std::get<ControlResponse>(kept).result->get().dump(), R"({"b":1,"a":2})");
}

TEST(ControlMessages, RefusalsCarryTheReaderTextAndPosition) {
    // Columns count from 1, and 0 means nothing was consumed yet. An error in the type shows where
    // it was found: the second "type" key ends at column 24. An error in the other members shows
    // the end of the object instead: the number given as id stands at column 24, but the refusal
    // says 38, the closing brace. When a second id is also of the wrong type, the duplicate is
    // reported.
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {R"({"id":"1","method":"m"})", "missing field `type` at line 1 column 23"},
        {R"({"type":"Request","id":"1"})", "unknown variant `Request`, expected `request` or `response` at line 1 column 17"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":"request","type":"request"})", "duplicate field `type` at line 1 column 24"},
        {R"("request")", "invalid type: string \"request\", expected internally tagged enum ControlMessage at line 1 column 9"},
        {R"([1])", "invalid type: sequence, expected internally tagged enum ControlMessage at line 1 column 0"},
        {R"({"type":"request","id":1,"method":"m"})", "invalid type: integer `1`, expected a string at line 1 column 38"},
        {R"({"type":"request","id":"1"})", "missing field `method` at line 1 column 27"},
        {R"({"type":"request","id":"1","id":"2","method":"m"})", "duplicate field `id` at line 1 column 49"},
        {R"({"type":"request","id":"1","id":2,"method":"m"})", "duplicate field `id` at line 1 column 47"},
        {R"({"type":"response","id":"1","error":{"code":"x"}})", "missing field `message` at line 1 column 49"},
        {R"({"type":"response","id":"1","error":"x"})", "invalid type: string \"x\", expected struct ControlError at line 1 column 40"},
        {R"({"type":"request","id":"1","method":"m"}{})", "trailing characters at line 1 column 41"},
        {R"({"type":"request",)", "EOF while parsing a value at line 1 column 18"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"type\":\"request\",\n\"id\":\"1\" \"method\":\"m\"}", "expected `,` or `}` at line 2 column 10"},
    };
    // The whole text is compared, so a change in wording or in a position fails here.
    for (const auto& c : cases) {
        const auto m = parse_control_message(c.line);
        ASSERT_FALSE(m.has_value()) << c.line;
        EXPECT_EQ(m.error().to_string(), c.error) << c.line;
    }
}

TEST(ControlMessages, NestingStopsAtTheHundredTwentyEighthLevel) {
    auto line_with_levels = [](int levels) {  // the message's own object is level 1
        // For 128 levels this gives 127 nested arrays in params, since the object takes one level.
        const int arrays = levels - 1;
        return R"({"type":"request","id":"1","method":"m","params":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    // 127 levels is the deepest line accepted, so this and the next call sit on either side of the
    // limit.
    EXPECT_TRUE(parse_control_message(line_with_levels(127)).has_value());
    const auto refused = parse_control_message(line_with_levels(128));
    ASSERT_FALSE(refused.has_value());
    // The text up to the colon after "params" is 49 characters long and the 127th bracket opens
    // level 128, so reading stops at column 49 + 127 = 176, before any closing bracket.
    EXPECT_EQ(refused.error().to_string(), "recursion limit exceeded at line 1 column 176");
}

}  // namespace
}  // namespace orvane::control
