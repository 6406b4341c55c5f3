// A TV's replies on arbitrary bytes: the authorisation and session records
// read or fail with a text, never crash.
#include <gtest/gtest.h>

#include "ostrel/testing/fuzz.h"
#include "ostrel/tv/records.h"

namespace {

const std::vector<std::string> kSeeds = {
    R"({"code":60000,"msg":"ok","resp_data":{"tv_id":"tv-1","public_key":"MFkw","verify_code_additional":"12"}})",
    R"({"code":60006,"msg":"pending"})",
    R"({"code":"60000"})",
    R"({"session_id":"s-1"})",
    R"({"session_id":null})",
    "{}",
    "",
};

TEST(Fuzz, TvReplies) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view body) {
            if (auto auth = ostrel::tv::parse_raw_auth(body); !auth) {
                EXPECT_FALSE(auth.error().message.empty());
            }
            if (auto session = ostrel::tv::parse_raw_session(body); !session) {
                EXPECT_FALSE(session.error().message.empty());
            }
        },
        {.dictionary = {"\"code\"", "\"msg\"", "\"resp_data\"", "\"session_id\"", "60000", "null", "{", "\":"}});
}

}  // namespace
