// The upload body stream: order and sizes of its items, progress, and a read
// failure in the middle.
#include "ostrel/tv/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::tv {
namespace {

struct Drained {
    std::vector<std::string> items;
    std::optional<std::error_code> error;
};

Drained drain(UploadBodyStream& stream) {
    Drained out;
    while (auto item = stream.next()) {
        if (*item) {
            out.items.push_back(**item);
        } else {
            out.error = item->error();
        }
    }
    EXPECT_FALSE(stream.next()) << "the end stays the end";
    return out;
}

class UploadTest : public ::testing::Test {
protected:
    int open_file(std::size_t size) {
        testing::write_file(dir_ / "f", std::string(size, 'x'));
        return ::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC);
    }
    testing::TempDir dir_;
};

TEST_F(UploadTest, ItemsProgressAndLength) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> item_sizes;
        std::vector<std::uint64_t> progress;
    };
    const Case cases[] = {
        {0, {4, 3}, {0}},
        {65536 * 2 + 1, {4, 65536, 65536, 1, 3}, {0, 65536, 131072, 131073}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> progress;
        auto body = upload_body_stream("HEAD", open_file(c.size), c.size, "END", [&](std::uint64_t sent, std::uint64_t total) {
            EXPECT_EQ(total, c.size);
            progress.push_back(sent);
        });
        EXPECT_EQ(body.length, c.size + 7);
        const auto drained = drain(body.stream);
        std::vector<std::size_t> sizes;
        std::uint64_t sum = 0;
        for (const auto& item : drained.items) {
            sizes.push_back(item.size());
            sum += item.size();
        }
        EXPECT_EQ(sizes, c.item_sizes);
        EXPECT_EQ(sum, body.length);
        EXPECT_EQ(drained.items.front(), "HEAD");
        EXPECT_EQ(drained.items.back(), "END");
        EXPECT_EQ(progress, c.progress);
    }
}

TEST_F(UploadTest, AReadErrorIsOneItemAndTheTailFollows) {
    // A write-only descriptor cannot be read: the first read fails.
    testing::write_file(dir_ / "w", "data");
    const int fd = ::open((dir_ / "w").c_str(), O_WRONLY | O_CLOEXEC);
    int calls = 0;
    auto body = upload_body_stream("", fd, 4, "T", [&](std::uint64_t, std::uint64_t) { ++calls; });
    const auto drained = drain(body.stream);
    ASSERT_TRUE(drained.error);
    EXPECT_EQ(*drained.error, std::error_code(EBADF, std::system_category()));
    EXPECT_EQ(drained.items, (std::vector<std::string>{"", "T"}));
    EXPECT_EQ(calls, 1) << "only the initial (0, total)";
    EXPECT_EQ(body.stream.sent(), 0u);
}

}  // namespace
}  // namespace ostrel::tv
