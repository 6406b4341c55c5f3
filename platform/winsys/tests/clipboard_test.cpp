// The clipboard without a display: texts kept in the process, and the hand-off
// to whoever offers them to a display (the presenter, faked here).
#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

namespace ostrel::winsys {
namespace {

using Clipboard = testing::WinsysTest;

TEST_F(Clipboard, HeadlessTextsAreKeptInTheProcess) {
    EXPECT_EQ(clipboard_text(), std::nullopt);
    ASSERT_TRUE(set_clipboard_text("https://a.example/x?q=caf\xC3\xA9 \xE2\x9C\x93"));
    EXPECT_EQ(clipboard_text(), "https://a.example/x?q=caf\xC3\xA9 \xE2\x9C\x93");
    ASSERT_TRUE(set_clipboard_text(""));
    EXPECT_EQ(clipboard_text(), "");

    // Not UTF-8: refused, and what was there stays.
    ASSERT_TRUE(set_clipboard_text("kept"));
    for (const char* bad : {"\xC3", "a\xFF" "b", "\xED\xA0\x80" /* a surrogate */, "\xC0\xAF" /* overlong */}) {
        EXPECT_EQ(set_clipboard_text(bad).error(), Error::InvalidArgument) << bad;
        EXPECT_EQ(clipboard_text(), "kept");
    }
}

TEST_F(Clipboard, TextsGoToTheOfferAndALossClearsOnlyTheTextItNames) {
    std::vector<std::pair<std::string, std::uint64_t>> offered;
    bool refuse = false;
    set_clipboard_offer([&](std::shared_ptr<const std::string> text, std::uint64_t serial) -> std::expected<void, Error> {
        offered.emplace_back(*text, serial);
        if (refuse) return std::unexpected(Error::ClipboardUnavailable);
        return {};
    });
    ASSERT_TRUE(set_clipboard_text("first"));
    ASSERT_TRUE(set_clipboard_text("second"));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].first, "first");
    EXPECT_EQ(offered[1].first, "second");
    EXPECT_NE(offered[0].second, offered[1].second);

    // The display lost "first" after "second" replaced it: "second" stays.
    clipboard_lost(offered[0].second);
    EXPECT_EQ(clipboard_text(), "second");
    clipboard_lost(offered[1].second);
    EXPECT_EQ(clipboard_text(), std::nullopt);

    // A text the display did not take is not on the clipboard.
    refuse = true;
    EXPECT_EQ(set_clipboard_text("third").error(), Error::ClipboardUnavailable);
    EXPECT_EQ(clipboard_text(), std::nullopt);

    // Without an offer the text stays in the process.
    set_clipboard_offer(nullptr);
    ASSERT_TRUE(set_clipboard_text("fourth"));
    EXPECT_EQ(clipboard_text(), "fourth");
    EXPECT_EQ(offered.size(), 3u);
}

}  // namespace
}  // namespace ostrel::winsys
