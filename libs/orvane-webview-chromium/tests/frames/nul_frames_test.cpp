// The browser pipe's NUL framing, without a browser: split points, the size
// limit, and arbitrary bytes fed in arbitrary pieces.
#include "nul_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/testing/fuzz.h"

namespace orvane::webview::chromium {
namespace {

struct Collected {
    std::vector<std::string> frames;
    int oversized = 0;
};

Collected feed_pieces(NulFrameReader& reader, std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Collected out;
    std::size_t at = 0;
    auto take = [&](std::size_t end) {
        reader.feed(bytes.substr(at, end - at), [&](std::string_view f) { out.frames.emplace_back(f); },
                    [&] { ++out.oversized; });
        at = end;
    };
    for (std::size_t cut : cuts) take(std::min(std::max(cut, at), bytes.size()));
    take(bytes.size());
    return out;
}

TEST(NulFrames, SplitsAtNulAcrossPiecesAndSkipsOversizedFrames) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> cuts;
        std::vector<std::string> frames;
        int oversized;
        std::size_t pending;
    };
    const Case cases[] = {
        {"one frame", "{}\0"s, {}, {"{}"}, 0, 0},
        {"empty frames", "\0\0"s, {}, {"", ""}, 0, 0},
        {"split inside a frame", "abc\0de\0"s, {1, 5}, {"abc", "de"}, 0, 0},
        {"tail kept", "abc\0de"s, {}, {"abc"}, 0, 2},
        {"at the limit", "12345678\0"s, {3}, {"12345678"}, 0, 0},
        {"one over, then the next", "123456789\0ok\0"s, {4, 9}, {"ok"}, 1, 0},
        {"over across pieces", "12345\0"s + "6789abcde\0x\0"s, {6, 10}, {"12345", "x"}, 1, 0},
    };
    for (const auto& c : cases) {
        NulFrameReader reader(8);
        const auto got = feed_pieces(reader, c.bytes, c.cuts);
        EXPECT_EQ(got.frames, c.frames) << c.name;
        EXPECT_EQ(got.oversized, c.oversized) << c.name;
        EXPECT_EQ(reader.pending(), c.pending) << c.name;
    }
}

// Any bytes in any pieces: the frames are exactly the NUL-separated parts no
// longer than the limit, as one whole read would give them.
TEST(Fuzz, BrowserPipeFraming) {
    using namespace std::string_literals;
    const std::vector<std::string> seeds = {"{\"id\":1}\0{\"method\":\"x\"}\0"s, "0123456789abcdef\0tail"s, "\0"s, ""};
    ostrel::testing::fuzz(seeds, [](std::string_view input) {
        constexpr std::size_t kLimit = 16;
        // The first bytes choose the cuts.
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < std::min<std::size_t>(4, input.size()); ++i)
            cuts.push_back(static_cast<unsigned char>(input[i]) % (input.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        NulFrameReader reader(kLimit);
        const auto got = feed_pieces(reader, input, cuts);

        std::vector<std::string> want;
        int over = 0;
        std::size_t start = 0;
        for (std::size_t nul; (nul = input.find('\0', start)) != std::string_view::npos; start = nul + 1) {
            if (nul - start > kLimit) {
                ++over;
            } else {
                want.emplace_back(input.substr(start, nul - start));
            }
        }
        if (input.size() - start > kLimit) ++over;
        EXPECT_EQ(got.frames, want);
        EXPECT_EQ(got.oversized, over);
        EXPECT_EQ(reader.pending(), input.size() - start > kLimit ? 0 : input.size() - start);
    });
}

}  // namespace
}  // namespace orvane::webview::chromium
