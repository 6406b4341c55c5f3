// The UDT readers on arbitrary bytes: every input ends in a body, nothing, or
// one Protocol or Io error; a header announcing more than the cap is refused
// before any body byte is read.
#include <gtest/gtest.h>

#include "ostrel/testing/fuzz.h"
#include "ostrel/tv/udt.h"
#include "udt_memory.h"

namespace {

using namespace ostrel::tv;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Fuzz, UdtFrames) {
    std::vector<std::string> seeds = {
        text(udt_request_frame(R"({"requestId":"r","control":{"method":{"methodReturn":{"a":1}}}})")),
        text(udt_request_frame("{}", R"({"methodReturn":{"status":0}})")),
        text(udt_opening_frame()),
        "",
        std::string("\x55\x10\0\0\0\0\0\x10\xff\xff\xff\xff\0\0\0\0", 16),
        std::string("\x55\x10\0\0\0\0\0\x10\0\x10\0\x01\0\0\0\0", 16),
        std::string("\x56", 1),
    };
    ostrel::testing::fuzz(seeds, [](std::string_view bytes) {
        test::MemorySource source(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 64);
        auto body = read_udt_frame(source);
        if (!body) {
            EXPECT_TRUE(body.error().kind == TvErrorKind::Protocol || body.error().kind == TvErrorKind::Io);
            if (body.error().message.starts_with("UDT payload too large")) {
                EXPECT_EQ(source.consumed(), 16u);
            }
        } else {
            EXPECT_LE(body->size(), kUdtMaxBody);
        }
        // Every input is also a reply body.
        auto direct = udt_method_return(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "r");
        if (!direct) {
            EXPECT_EQ(direct.error().kind, TvErrorKind::Protocol);
        }
        if (body) {
            auto value = udt_method_return(*body, "r");
            if (!value) {
                EXPECT_EQ(value.error().kind, TvErrorKind::Protocol);
            }
        }
    });
}

}  // namespace
