// What a device sends, on arbitrary bytes: message headers and the sync
// frames of a pull, fed in pieces of every size. Every input ends in a whole
// file, a reason, more to read, or a broken stream; the file never passes its
// cap and never holds bytes the frames did not carry.
#include <gtest/gtest.h>

#include <cstring>

#include "ostrel/testing/fuzz.h"
#include "wire.h"

namespace {

using namespace ostrel::adb;

using wire::sync_frame;

TEST(Fuzz, SyncFramesAndHeaders) {
    const std::vector<std::string> seeds = {
        sync_frame(wire::kSyncData, "hello") + sync_frame(wire::kSyncDone, ""),
        sync_frame(wire::kSyncFail, "No such file or directory"),
        sync_frame(wire::kSyncData, std::string(300, 'x')) + sync_frame(wire::kSyncData, "y") + sync_frame(wire::kSyncDone, ""),
        std::string("DATA\xff\xff\xff\xff", 8),
        std::string("DONE\0\0\0\0", 8),
        wire::encode({wire::kWrte, 1, 2, "DATA"}),
        "",
    };
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"DATA", "DONE", "FAIL", "RECV", "CNXN", "WRTE", "OKAY", "CLSE", std::string("\0\0\0\0", 4)};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view bytes) {
            if (bytes.size() >= wire::kHeaderSize) {
                std::array<unsigned char, wire::kHeaderSize> head{};
                std::memcpy(head.data(), bytes.data(), head.size());
                if (auto h = wire::decode_header(head)) { EXPECT_EQ(h->command ^ 0xffffffffu, wire::get32(head.data() + 20)); }
            }
            const std::size_t cap = 512;
            wire::SyncReceiver whole(cap);
            wire::SyncReceiver pieces(cap);
            whole.feed(bytes);
            // The same bytes in pieces of 1, 2, 3, ... give the same outcome.
            std::size_t at = 0;
            for (std::size_t n = 1; at < bytes.size(); ++n) {
                pieces.feed(bytes.substr(at, n));
                at += n;
            }
            EXPECT_EQ(whole.state(), pieces.state());
            EXPECT_EQ(whole.file(), pieces.file());
            EXPECT_EQ(whole.reason(), pieces.reason());
            EXPECT_LE(whole.file().size(), cap);
            EXPECT_LE(whole.file().size(), bytes.size());
            if (whole.state() == wire::SyncReceiver::State::Failed) { EXPECT_LE(whole.reason().size(), bytes.size()); }
        },
        options);
}

}  // namespace
