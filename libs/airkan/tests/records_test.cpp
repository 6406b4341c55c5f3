// Pairing replies and liveness replies as the TV sends them.
#include "ostrel/tv/records.h"

#include <gtest/gtest.h>

#include "ostrel/tv/liveness.h"

namespace ostrel::tv {
namespace {

TEST(RecordsTest, CheckingAuthReplies) {
    struct Case {
        const char* body;
        const char* step;
        std::optional<AuthData> data;
        TvErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {R"({"code":60000,"resp_data":{"tv_id":"T"}})", "completeAuth", AuthData{"T", {}, {}}, {}, ""},
        {R"({"code":60000,"resp_data":{},"extra":[1,2]})", "requestAuth", AuthData{}, {}, ""},
        {R"([60000,null,{"public_key":"P"}])", "requestAuth", AuthData{{}, "P", {}}, {}, ""},
        {R"({"code":60000})", "requestAuth", std::nullopt, TvErrorKind::Protocol, "requestAuth: response has no resp_data"},
        {R"({"code":60000,"resp_data":null})", "requestAuth", std::nullopt, TvErrorKind::Protocol,
         "requestAuth: response has no resp_data"},
        {R"({"code":60001,"msg":"denied"})", "completeAuth", std::nullopt, TvErrorKind::Rejected,
         "completeAuth: TV returned code 60001: denied"},
        {R"({"code":-5})", "requestAuth", std::nullopt, TvErrorKind::Rejected, "requestAuth: TV returned code -5: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto raw = parse_raw_auth(c.body);
        ASSERT_TRUE(raw) << raw.error().message;
        auto data = check_auth_reply(std::move(*raw), c.step);
        if (c.data) {
            ASSERT_TRUE(data) << data.error().to_string();
            EXPECT_EQ(*data, *c.data);
        } else {
            ASSERT_FALSE(data);
            EXPECT_EQ(data.error().kind, c.kind);
            EXPECT_EQ(data.error().message, c.message);
        }
    }
}

TEST(RecordsTest, UnreadableAuthReplies) {
    for (const char* body : {R"({"msg":"x"})", R"({"code":"60000"})", R"({"code":3000000000})", R"({"code":1.5})",
                             R"({"code":1,"code":2})", R"({"code":1,"resp_data":{"tv_id":5}})", R"({"code":1} x)",
                             "not json"}) {
        auto raw = parse_raw_auth(body);
        EXPECT_FALSE(raw) << body;
        if (!raw) {
            EXPECT_EQ(raw.error().kind, TvErrorKind::Protocol);
            EXPECT_FALSE(raw.error().message.empty());
        }
    }
}

TEST(RecordsTest, Sessions) {
    EXPECT_EQ(parse_raw_session(R"({"session_id":"abc"})")->session_id, "abc");
    EXPECT_EQ(parse_raw_session(R"({"session_id":null})")->session_id, std::nullopt);
    EXPECT_FALSE(parse_raw_session(R"({"session_id":1})"));
}

TEST(LivenessTest, VersionsAndProtocols) {
    struct Case {
        const char* body;
        std::optional<std::uint64_t> version;
        std::optional<int> protocol;
    };
    const Case cases[] = {
        {R"({"data":{"version":"16777493"}})", 16777493, 2},
        {R"({"data":{"version":16777493}})", 16777493, 2},
        {R"({"data":{"version":16777489}})", 16777489, 1},
        {R"({"data":{"version":16777492}})", 16777492, 1},
        {R"({"data":{"version":16777488}})", 16777488, std::nullopt},
        {R"({"data":{"version":"+42"}})", 42, std::nullopt},
        {R"({"data":{"version":"0016777493"}})", 16777493, 2},
        {R"({"data":{"version":"18446744073709551615"}})", UINT64_MAX, 2},
        {R"({"data":{"version":"18446744073709551616"}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":"-1"}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":"+"}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":""}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":"1.0"}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":-3}})", std::nullopt, std::nullopt},
        {R"({"data":{"version":16777493.5}})", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
        {"[]", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto alive = read_is_alive_reply(c.body);
        EXPECT_EQ(alive.version, c.version) << c.body;
        EXPECT_EQ(alive.protocol, c.protocol) << c.body;
    }
}

}  // namespace
}  // namespace ostrel::tv
