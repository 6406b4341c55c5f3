#include <orvane/webview/file_range_stream.h>

#include <ostrel/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <numeric>
#include <vector>

namespace orvane::webview {
namespace {

class FileRangeStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        bytes.resize(256);
        std::iota(bytes.begin(), bytes.end(), 0);
        path = dir / "body.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::shared_ptr<FileRangeStream> open(std::uint64_t start, std::uint64_t length) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return FileRangeStream::create(fd, start, length);
    }
    std::vector<std::uint8_t> read_all(FileRangeStream& s, std::uint32_t chunk) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buf(chunk);
        for (;;) {
            std::uint32_t n = 0;
            const auto status = s.read(buf.data(), chunk, &n);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (status != StreamStatus::Ok) break;
        }
        return out;
    }

    ostrel::testing::TempDir dir;
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
};

TEST_F(FileRangeStreamTest, DeliversExactlyTheRange) {
    auto s = open(100, 50);
    const auto got = read_all(*s, 7);
    EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin() + 100, bytes.begin() + 150));
    StreamStat stat;
    EXPECT_EQ(s->stat(&stat, 0), StreamStatus::Ok);
    EXPECT_EQ(stat.size, 50u);
}

TEST_F(FileRangeStreamTest, ShortReadsReturnFalseAtTheEnd) {
    auto s = open(0, 10);
    std::uint8_t buf[8];
    std::uint32_t n = 0;
    EXPECT_EQ(s->read(buf, 4, &n), StreamStatus::Ok);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(s->read(buf, 4, &n), StreamStatus::Ok);
    EXPECT_EQ(s->read(buf, 4, &n), StreamStatus::False);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(s->read(buf, 4, &n), StreamStatus::False);
    EXPECT_EQ(n, 0u);
}

TEST_F(FileRangeStreamTest, SeeksWithinAndBeyondTheRange) {
    auto s = open(20, 10);
    std::uint64_t pos = 0;
    EXPECT_EQ(s->seek(-3, 2, &pos), StreamStatus::Ok);
    EXPECT_EQ(pos, 7u);
    std::uint8_t buf[8];
    std::uint32_t n = 0;
    EXPECT_EQ(s->read(buf, 8, &n), StreamStatus::False);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 3), (std::vector<std::uint8_t>{27, 28, 29}));

    EXPECT_EQ(s->seek(-1, 0, &pos), StreamStatus::InvalidFunction);
    EXPECT_EQ(s->position(), 10u);
    EXPECT_EQ(s->seek(1, 7, &pos), StreamStatus::InvalidFunction);
    EXPECT_EQ(s->seek(INT64_MAX, 0, nullptr), StreamStatus::Ok);
    EXPECT_EQ(s->seek(INT64_MAX, 1, &pos), StreamStatus::Ok);
    EXPECT_EQ(s->seek(2, 1, nullptr), StreamStatus::InvalidFunction);  // past 2^64 - 1
    EXPECT_EQ(s->position(), pos);
    EXPECT_EQ(s->seek(100, 0, &pos), StreamStatus::Ok);  // beyond the end is allowed
    EXPECT_EQ(s->read(buf, 1, &n), StreamStatus::False);
    EXPECT_EQ(n, 0u);
}

TEST_F(FileRangeStreamTest, FileShorterThanTheRangeEndsEarlyWithoutError) {
    auto s = open(250, 100);
    EXPECT_EQ(read_all(*s, 64), std::vector<std::uint8_t>(bytes.begin() + 250, bytes.end()));
}

TEST_F(FileRangeStreamTest, RefusesWritingAndTheUnsupportedMethods) {
    auto s = open(0, 10);
    std::uint32_t n = 0;
    EXPECT_EQ(s->write("x", 1, &n), StreamStatus::AccessDenied);
    EXPECT_EQ(s->set_size(1), StreamStatus::NotImplemented);
    EXPECT_EQ(s->copy_to(nullptr, 1, nullptr, nullptr), StreamStatus::NotImplemented);
    EXPECT_EQ(s->clone(nullptr), StreamStatus::NotImplemented);
    EXPECT_EQ(s->lock_region(0, 1, 0), StreamStatus::InvalidFunction);
    EXPECT_EQ(s->unlock_region(0, 1, 0), StreamStatus::InvalidFunction);
    EXPECT_EQ(s->commit(0), StreamStatus::Ok);
    EXPECT_EQ(s->revert(), StreamStatus::Ok);
    EXPECT_EQ(s->read(nullptr, 4, &n), StreamStatus::False);
    EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace orvane::webview
