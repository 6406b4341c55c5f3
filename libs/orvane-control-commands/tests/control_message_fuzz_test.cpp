// A control request line on arbitrary bytes: every line is one message or one
// positioned refusal, and a message written back reads as the same message.
#include <gtest/gtest.h>

#include "orvane/control/messages.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane::control;

const std::vector<std::string> kSeeds = {
    R"({"type":"request","id":"1","method":"app.info","params":{}})",
    R"({"id":"2","method":"ovapp.nav.to","params":{"appId":"app.ostrel.home","path":"pages/about/index"},"type":"request"})",
    R"({"type":"request","id":"3","method":"session.hello","params":null})",
    R"({"type":"response","id":"1","result":{"ok":true}})",
    R"({"type":"response","id":"1","error":{"code":"bad_request","message":"m","data":[1,2]}})",
    "  {\"type\":\"request\",\"id\":\"4\",\"method\":\"echo\"}\r\n",
    R"({"type":"event","id":"1"})",
    "[]",
    "",
};

TEST(Fuzz, ControlRequestLine) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view line) {
            auto message = parse_control_message(line);
            if (!message) {
                EXPECT_NE(message.error().to_string().find(" at line "), std::string::npos);
                return;
            }
            auto text = write_control_message(*message);
            if (!text) return;  // a text that is not UTF-8 is refused on the way out
            auto again = parse_control_message(*text);
            ASSERT_TRUE(again.has_value()) << *text;
            auto twice = write_control_message(*again);
            ASSERT_TRUE(twice.has_value());
            EXPECT_EQ(*twice, *text);
        },
        {.dictionary = {"\"type\"", "\"request\"", "\"response\"", "\"id\"", "\"method\"", "\"params\"", "\"result\"",
                        "\"error\"", "\"code\"", "\"message\"", "\"data\"", "null", "\\u0000", ":", ","}});
}

}  // namespace
