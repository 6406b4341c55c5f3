// Web-message ingress on arbitrary page messages: each input is split at line
// breaks into the messages a page posts (a line "#<byte>..." stands for a text
// of 65,530 + byte % 12 bytes, around the size limit). Every message is
// delivered whole and in order, or counted as too large; nothing else happens.
#include <orvane/webview/engine.h>
#include <orvane/webview/limits.h>
#include <orvane/webview/session.h>
#include <orvane/webview/web_message_ingress.h>

#include "trace_delegate.h"

#include <gtest/gtest.h>

#include "ostrel/testing/fuzz.h"

namespace orvane::webview {
namespace {

class FuzzIngress : public testing::TracedViewTest {};

TEST_F(FuzzIngress, WebMessageIngress) {
    std::uint64_t too_large = 0;
    const std::vector<std::string> seeds = {"hello\n{\"a\":1}\n", "#\x05x\nafter", "#\x0b\n#\x00\n", "\xff\xfe\n\n",
                                            std::string("nul\0inside", 10)};
    // Each run takes what it delivered, so that a run costs what its own
    // input does and the time budget, not the memory, ends the fuzzing.
    ostrel::testing::fuzz(seeds, [&](std::string_view input) {
        std::vector<std::string> expected;
        std::size_t start = 0;
        while (start <= input.size()) {
            const auto end = std::min(input.find('\n', start), input.size());
            std::string text(input.substr(start, end - start));
            start = end + 1;
            if (text.size() >= 2 && text[0] == '#') {
                const std::size_t size = 65'530 + static_cast<unsigned char>(text[1]) % 12;
                std::string big;
                while (big.size() < size) big += text;
                big.resize(size);
                text = std::move(big);
            }
            if (text.size() > kMaxWebMessageBytes) {
                ++too_large;
            } else {
                expected.push_back(text);
            }
            send(EngineWebMessage{std::move(text), "https://page.test/", false});
        }
        ASSERT_TRUE(delegate->wait_messages(expected.size()));
        // In order and whole; one left over from an earlier run would be
        // taken here and fail the count.
        const auto got = delegate->take_messages();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].message, expected[i]) << i;
        EXPECT_EQ(view->web_message_ingress()->drop_counts().message_too_large, too_large);
    }, {.max_size = 512});
}

}  // namespace
}  // namespace orvane::webview
