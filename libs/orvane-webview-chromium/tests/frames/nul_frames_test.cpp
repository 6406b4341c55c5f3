// The browser pipe's NUL framing, without a browser: split points, the size
// limit, and arbitrary bytes fed in arbitrary pieces.
#include "nul_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/testing/fuzz.h"

namespace orvane::webview::chromium {
namespace {

struct Collected {
    std::vector<std::string> frames;
    std::vector<std::size_t> limits;  // of each oversized frame
};

Collected feed_pieces(NulFrameReader& reader, std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Collected out;
    std::size_t at = 0;
    auto take = [&](std::size_t end) {
        reader.feed(bytes.substr(at, end - at), [&](std::string_view f) { out.frames.emplace_back(f); },
                    [&](std::size_t limit) { out.limits.push_back(limit); });
        at = end;
    };
    for (std::size_t cut : cuts) take(std::min(std::max(cut, at), bytes.size()));
    take(bytes.size());
    return out;
}

// Frames that begin with the prefix have the smaller limit: they are told
// apart by their first bytes, however the pipe cuts them, and skipped without
// being held.
TEST(NulFrames, SplitsAtNulAcrossPiecesAndSkipsOversizedFrames) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> cuts;
        std::vector<std::string> frames;
        std::vector<std::size_t> limits;  // of each frame skipped
        std::size_t pending;
    };
    const Case cases[] = {
        {"one frame", "{}\0"s, {}, {"{}"}, {}, 0},
        {"empty frames", "\0\0"s, {}, {"", ""}, {}, 0},
        {"split inside a frame", "abc\0de\0"s, {1, 5}, {"abc", "de"}, {}, 0},
        {"tail kept", "abc\0de"s, {}, {"abc"}, {}, 2},
        {"at the limit", "12345678\0"s, {3}, {"12345678"}, {}, 0},
        {"one over, then the next", "123456789\0ok\0"s, {4, 9}, {"ok"}, {8}, 0},
        {"over across pieces", "12345\0"s + "6789abcde\0x\0"s, {6, 10}, {"12345", "x"}, {8}, 0},
        {"at the prefix's limit", "pg:12\0"s, {}, {"pg:12"}, {}, 0},
        {"one over the prefix's limit", "pg:123\0ok\0"s, {}, {"ok"}, {5}, 0},
        {"prefix cut in pieces", "pg:123\0"s, {1, 2, 5}, {}, {5}, 0},
        {"other frames keep the limit", "pq:12345\0"s, {2}, {"pq:12345"}, {}, 0},
        {"frames shorter than the prefix", "p\0pg\0"s, {1}, {"p", "pg"}, {}, 0},
        {"prefixed tail kept", "pg:1"s, {2}, {}, {}, 4},
    };
    for (const auto& c : cases) {
        NulFrameReader reader(8);
        reader.limit_frames_starting_with("pg:", 5);
        const auto got = feed_pieces(reader, c.bytes, c.cuts);
        EXPECT_EQ(got.frames, c.frames) << c.name;
        EXPECT_EQ(got.limits, c.limits) << c.name;
        EXPECT_EQ(reader.pending(), c.pending) << c.name;
    }
}

// A message written apart from its NUL goes on with the piece that ends it
// when the reader finds it whole; the NUL and anything before it is passed
// over. Each event is named with the piece it came in.
TEST(NulFrames, TakesAWholeFrameBeforeItsNul) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"taken before its NUL", {"{\"a\":1}", "\0"s, "{}"}, {"0 early {\"a\":1}", "2 early {}"}},
        {"declined, then framed at its NUL", {"{\"a\":{}", "}\0"s}, {"0 offered {\"a\":{}", "1 frame {\"a\":{}}"}},
        {"begun in an earlier piece", {"{\"a\":", "1}", "\0"s}, {"2 frame {\"a\":1}"}},
        {"not ending with a brace", {"{\"a\":1", "}\0"s}, {"1 frame {\"a\":1}"}},
        {"after frames of the same piece", {"{}\0{\"b\":2}"s, "\0"s}, {"0 frame {}", "0 early {\"b\":2}"}},
        {"bytes up to its NUL passed over", {"{}", " x\0{\"c\":3}\0"s}, {"0 early {}", "1 frame {\"c\":3}"}},
        {"over its limit", {"{\"abcdef\"}", "\0{}\0"s}, {"0 over 8", "1 frame {}"}},
    };
    for (const auto& c : cases) {
        NulFrameReader reader(8);
        std::vector<std::string> events;
        std::size_t piece = 0;
        const auto named = [&](std::string_view what, std::string_view text) {
            events.push_back(std::to_string(piece) + " " + std::string(what) + " " + std::string(text));
        };
        // Whole when its braces balance, as a JSON object's would.
        const NulFrameReader::Early early = [&](std::string_view frame) {
            const auto opened = std::count(frame.begin(), frame.end(), '{');
            const bool whole = opened == std::count(frame.begin(), frame.end(), '}');
            named(whole ? "early" : "offered", frame);
            return whole;
        };
        for (; piece < c.pieces.size(); ++piece)
            reader.feed(c.pieces[piece], [&](std::string_view f) { named("frame", f); },
                        [&](std::size_t limit) { named("over", std::to_string(limit)); }, early);
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(reader.pending(), 0u) << c.name;
    }
}

// Any bytes in any pieces: the frames are exactly the NUL-separated parts no
// longer than their limit (the prefix's or the general one), as one whole read
// would give them.
TEST(Fuzz, BrowserPipeFraming) {
    using namespace std::string_literals;
    const std::vector<std::string> seeds = {"{\"id\":1}\0{\"method\":\"x\"}\0"s, "0123456789abcdef\0tail"s, "\0"s, "",
                                            "ab123\0ab1234567\0a\0ab"s};
    ostrel::testing::fuzz(seeds, [](std::string_view input) {
        constexpr std::size_t kLarge = 16;
        constexpr std::size_t kSmall = 6;  // frames that begin with "ab"
        const auto limit_of = [](std::string_view frame) { return frame.starts_with("ab") ? kSmall : kLarge; };
        // The first bytes choose the cuts.
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < std::min<std::size_t>(4, input.size()); ++i)
            cuts.push_back(static_cast<unsigned char>(input[i]) % (input.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        NulFrameReader reader(kLarge);
        reader.limit_frames_starting_with("ab", kSmall);
        const auto got = feed_pieces(reader, input, cuts);

        std::vector<std::string> want;
        std::size_t over = 0;
        std::size_t start = 0;
        for (std::size_t nul; (nul = input.find('\0', start)) != std::string_view::npos; start = nul + 1) {
            if (nul - start > limit_of(input.substr(start, nul - start))) {
                ++over;
            } else {
                want.emplace_back(input.substr(start, nul - start));
            }
        }
        const std::string_view tail = input.substr(start);
        const bool tail_over = tail.size() > limit_of(tail);
        if (tail_over) ++over;
        EXPECT_EQ(got.frames, want);
        EXPECT_EQ(got.limits.size(), over);
        EXPECT_EQ(reader.pending(), tail_over ? 0 : tail.size());
    });
}

}  // namespace
}  // namespace orvane::webview::chromium
