// UDT frames and method returns.
#include "ostrel/tv/udt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "udt_memory.h"

namespace ostrel::tv {
namespace {

using test::MemorySource;
using test::message;

TEST(UdtTest, FramesAreLaidOutAsSent) {
    const auto header = udt_header(0x01020304, 0x0401, 0x0401);
    const std::array<std::uint8_t, 16> expected{0x55, 0x10, 0, 0, 0, 0, 0, 0x10, 1, 2, 3, 4, 4, 1, 4, 1};
    EXPECT_EQ(header, expected);
    const auto opening = udt_opening_frame();
    ASSERT_EQ(opening.size(), 26u);
    EXPECT_EQ(opening[11], 10);
    const std::vector<std::uint8_t> body(opening.begin() + 16, opening.end());
    EXPECT_EQ(body, (std::vector<std::uint8_t>{0, 0, 0, 0, 5, 0, 4, 1, 4, 1}));

    const auto request = udt_request_frame(R"({"a":1})", R"({"p":2})");
    EXPECT_EQ(request[11], 7 + 7 + 12);
    EXPECT_EQ(request[16 + 3], 7);   // C
    EXPECT_EQ(request[16 + 7], 0);   // 0 in a request
    EXPECT_EQ(request[16 + 11], 7);  // P
}

TEST(UdtTest, ReadingFrames) {
    MemorySource good(udt_request_frame("{}"));
    auto body = read_udt_frame(good);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 14u);

    auto frame = udt_request_frame("{}");
    frame[0] = 0x56;
    MemorySource bad_magic(frame);
    EXPECT_EQ(read_udt_frame(bad_magic).error().message, "invalid UDT magic 0x56");

    auto whole = udt_request_frame("{}");
    whole.resize(20);
    MemorySource truncated(whole);
    auto cut = read_udt_frame(truncated);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, TvErrorKind::Io);
}

TEST(UdtTest, OversizedBodiesAreRefusedBeforeAnyBodyByte) {
    for (std::uint32_t length : {kUdtMaxBody + 1, 0xFFFFFFFFu}) {
        const auto header = udt_header(length, 0, 0);
        MemorySource source(std::vector<std::uint8_t>(header.begin(), header.end()));
        auto refused = read_udt_frame(source);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, TvErrorKind::Protocol);
        EXPECT_EQ(refused.error().message, fmt::format("UDT payload too large: {} bytes", length));
        EXPECT_EQ(source.consumed(), 16u) << "decided from the header alone";
    }
    std::vector<std::uint8_t> largest(16 + kUdtMaxBody, 0);
    const auto header = udt_header(kUdtMaxBody, 0, 0);
    std::copy(header.begin(), header.end(), largest.begin());
    MemorySource source(largest);
    EXPECT_TRUE(read_udt_frame(source));
}

TEST(UdtTest, MethodReturns) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
        std::optional<std::string> value;
        std::string error;
    };
    const Case cases[] = {
        {"in the control object", message(R"({"requestId":"r1","control":{"method":{"methodReturn":{"x":1}}}})"),
         R"({"x":1})", ""},
        {"another request", message(R"({"requestId":"r2","control":{"method":{"methodReturn":{"x":1}}}})"),
         std::nullopt, ""},
        {"id not text is accepted", message(R"({"requestId":7,"control":{"method":{"methodReturn":{}}}})"), "{}", ""},
        {"payload with status", message(R"({"requestId":"r1"})", R"({"methodReturn":{"status":0,"v":2}})"),
         R"({"status":0,"v":2})", ""},
        {"payload without status", message(R"({"requestId":"r1"})", R"({"methodReturn":{"v":2}})"), std::nullopt, ""},
        {"bare payload with status", message("{}", R"({"status":1})"), R"({"status":1})", ""},
        {"payload not JSON", message("{}", "not json"), std::nullopt, ""},
        {"no payload", message("{}"), std::nullopt, ""},
        {"11 bytes", std::vector<std::uint8_t>(11, 0), std::nullopt, ""},
        {"lengths beyond the body", message("{}", "", 5), std::nullopt, "UDT payload truncated"},
        {"lengths that would wrap in 32 bits", message("{}", "", 0xFFFFFFFFu), std::nullopt, "UDT payload truncated"},
        {"control not JSON", message("{nope"), std::nullopt, "unparsable UDT control JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = udt_method_return(c.body, "r1");
        if (!c.error.empty()) {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().kind, TvErrorKind::Protocol);
            EXPECT_TRUE(value.error().message.starts_with(c.error)) << value.error().message;
            continue;
        }
        ASSERT_TRUE(value) << value.error().to_string();
        EXPECT_EQ(*value, c.value);
    }
}

}  // namespace
}  // namespace ostrel::tv
