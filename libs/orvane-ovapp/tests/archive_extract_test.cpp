// Package archive extraction: what lands in the destination, what never
// leaves it, and the failure texts.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>

#include "ostrel/testing/temp_dir.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/archive/package_archive.h"
#include "archive/limits.h"
#include "package_test_support.h"
#include "test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

class ArchiveExtract : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = dir_.path() / "work";
        destination_ = work_ / "dest";
        write_bytes(destination_ / "old.txt", "old");
    }

    std::string extract_error(const fs::path& archive) {
        auto done = extract_package_archive(archive, destination_);
        EXPECT_FALSE(done);
        if (done) return {};
        EXPECT_EQ(done.error().kind, OvAppError::Kind::IoError);
        return done.error().message;
    }

    ostrel::testing::TempDir dir_;
    fs::path work_;
    fs::path destination_;
};

TEST_F(ArchiveExtract, WritesOnlySafeEntriesInsideAFreshDestination) {
    LogCapture log;
    const auto archive = dir_.path() / "pkg.tar.zst";
    write_package(archive, {
        TarEntry::file("ovapp.json", R"({"appId":"demo"})"),
        TarEntry::file("pages/index/index.html", "<p>page</p>"),
        TarEntry::file("../evil.txt", "evil"),
        TarEntry::file("/abs.txt", "absolute"),
        TarEntry::file("./dot/./inner.txt", "dots"),
        TarEntry::file("pages/../../climb.txt", "climb"),
        {"link", "/etc/passwd", TarEntry::Kind::Symlink, 0777, std::nullopt},
        {"hard", "ovapp.json", TarEntry::Kind::Hardlink, 0644, std::nullopt},
        {"pipe", "", TarEntry::Kind::Fifo, 0644, std::nullopt},
        TarEntry::file("tool", "#!/bin/sh", 06755),
        // Directory entries after their files still end up with their times.
        TarEntry::directory("pages", 1'500'000'000),
        TarEntry::directory("pages/index", 1'400'000'000),
    });

    ASSERT_TRUE(extract_package_archive(archive, destination_));

    EXPECT_EQ(tree_of(destination_), (std::set<std::string>{"abs.txt", "dot", "dot/inner.txt", "ovapp.json", "pages",
                                                            "pages/index", "pages/index/index.html", "tool"}));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "ovapp.json"), R"({"appId":"demo"})");
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "abs.txt"), "absolute");
    // Nothing beside or above the destination.
    EXPECT_EQ(tree_of(work_), (std::set<std::string>{"dest", "dest/abs.txt", "dest/dot", "dest/dot/inner.txt",
                                                     "dest/ovapp.json", "dest/pages", "dest/pages/index",
                                                     "dest/pages/index/index.html", "dest/tool"}));
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / "climb.txt"));

    struct stat st {};
    ASSERT_EQ(::stat((destination_ / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(st.st_mode & 0100, 0100u);
    ASSERT_EQ(::stat((destination_ / "pages").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'500'000'000);
    ASSERT_EQ(::stat((destination_ / "pages" / "index").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'400'000'000);
    ASSERT_EQ(::stat((destination_ / "ovapp.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);

    for (const char* skipped : {"Skipped symbolic link 'link'", "Skipped hard link 'hard'", "Skipped FIFO 'pipe'",
                                "Skipped entry leaving the destination '../evil.txt'",
                                "Skipped entry leaving the destination 'pages/../../climb.txt'"})
        EXPECT_EQ(log.count_containing(skipped), 1u) << skipped;
}

TEST_F(ArchiveExtract, ALaterEntryReplacesAFileOfTheSameName) {
    const auto archive = dir_.path() / "pkg.tar.zst";
    write_package(archive, {TarEntry::file("a.txt", "first"), TarEntry::file("a.txt", "second")});
    ASSERT_TRUE(extract_package_archive(archive, destination_));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "a.txt"), "second");
}

TEST_F(ArchiveExtract, RefusesWhatIsNotAPackageBeforeTouchingTheDestination) {
    const auto path = dir_.path() / "input";
    const auto shown = path.string();

    write_bytes(path, "");
    EXPECT_EQ(extract_error(path), fmt::format("Failed to extract archive {}: empty or truncated (0 bytes)", shown));
    write_bytes(path, "\x28\xB5\x2F");
    EXPECT_EQ(extract_error(path), fmt::format("Failed to extract archive {}: empty or truncated (3 bytes)", shown));

    // A zip file.
    const std::string zip("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    write_bytes(path, zip);
    EXPECT_EQ(extract_error(path), fmt::format("Failed to extract archive {}: not zstd (magic 504b0304, 10 bytes)", shown));

    EXPECT_EQ(extract_error(dir_.path() / "missing"),
              fmt::format("Failed to read archive {}: No such file or directory", (dir_.path() / "missing").string()));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "old.txt"), "old");
}

TEST_F(ArchiveExtract, CorruptOrOversizedStreamsFailAsExtractionErrors) {
    const auto path = dir_.path() / "input";
    const auto prefix = fmt::format("Failed to extract archive {}: ", path.string());

    // A frame asking for a 4 GiB window: magic, header without content size,
    // window descriptor for 2^32, one empty raw last block.
    write_bytes(path, std::string("\x28\xB5\x2F\xFD\x00\xB0\x01\x00\x00", 9));
    auto message = extract_error(path);
    EXPECT_TRUE(message.starts_with(prefix + "zstd: ")) << message;

    // Valid magic, garbage after it.
    write_bytes(path, std::string("\x28\xB5\x2F\xFD") + std::string(64, '\x7f'));
    message = extract_error(path);
    EXPECT_TRUE(message.starts_with(prefix)) << message;

    // A valid package cut short.
    auto bytes = zstd_compress(build_tar({TarEntry::file("big.bin", std::string(200'000, 'x'))}));
    write_bytes(path, bytes.substr(0, bytes.size() / 2));
    message = extract_error(path);
    EXPECT_TRUE(message.starts_with(prefix)) << message;

    // zstd data that is no tar archive.
    write_bytes(path, zstd_compress(std::string(4096, 'z')));
    message = extract_error(path);
    EXPECT_TRUE(message.starts_with(prefix)) << message;
}

// An archive larger than one read: files whose compressed bytes span the
// reads come out whole, and the same archive cut at a read's end fails.
TEST_F(ArchiveExtract, ArchivesLargerThanOneReadComeOutWholeOrFailWhenCut) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto noise = [&](std::size_t size) {  // incompressible
        std::string out(size, '\0');
        for (auto& c : out) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        return out;
    };
    const std::string first = noise(300'000);
    const std::string second = noise(500'000);
    const auto bytes = zstd_compress(build_tar({TarEntry::file("a.bin", first), TarEntry::file("b/b.bin", second)}));
    ASSERT_GT(bytes.size(), 3u * 256 * 1024);
    const auto path = dir_.path() / "big.tar.zst";
    write_bytes(path, bytes);
    ASSERT_TRUE(extract_package_archive(path, destination_));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "a.bin"), first);
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "b/b.bin"), second);

    write_bytes(path, bytes.substr(0, 2 * 256 * 1024));
    EXPECT_TRUE(extract_error(path).starts_with(fmt::format("Failed to extract archive {}: ", path.string())));
}

// One zstd frame around `payload` in one raw block, its header naming the
// window of `descriptor` (exponent in the upper five bits: 2^(10 + exponent)).
std::string raw_zstd_frame(unsigned char descriptor, std::string_view payload) {
    std::string frame("\x28\xB5\x2F\xFD\x00", 5);
    frame.push_back(static_cast<char>(descriptor));
    const std::uint32_t block = (static_cast<std::uint32_t>(payload.size()) << 3) | 1;  // raw, last
    for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>((block >> (8 * i)) & 0xFF));
    return frame + std::string(payload);
}

TEST_F(ArchiveExtract, TheDecoderWindowIsCappedAt128MiB) {
    const auto path = dir_.path() / "window.tar.zst";
    const auto tar = build_tar({TarEntry::file("a.txt", "a")});
    write_bytes(path, raw_zstd_frame(17 << 3, tar));  // 2^27: accepted
    ASSERT_TRUE(extract_package_archive(path, destination_));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "a.txt"), "a");

    write_bytes(path, raw_zstd_frame(18 << 3, tar));  // 2^28: a few bytes asking for 256 MiB
    EXPECT_EQ(extract_error(path),
              fmt::format("Failed to extract archive {}: zstd: Frame requires too much memory for decoding",
                          path.string()));
}

// A ustar header of a regular file that declares `size` bytes.
std::string ustar_header(std::string_view name, std::uint64_t size) {
    std::string header(512, '\0');
    auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, fmt::format("{:011o}", size));
    put(136, "00000000000");
    put(156, "0");
    put(257, std::string_view("ustar\0" "00", 8));
    put(148, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    put(148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    return header;
}

TEST_F(ArchiveExtract, AnArchiveDeclaringMoreThanTheCapFailsBeforeWriting) {
    const auto path = dir_.path() / "big.tar.zst";
    write_bytes(path, zstd_compress(ustar_header("big.bin", std::uint64_t{5} << 30)));
    auto message = extract_error(path);
    EXPECT_EQ(message, fmt::format("Failed to extract archive {}: unpacks to more than 4294967296 bytes", path.string()));
    EXPECT_TRUE(tree_of(destination_).empty());
}

std::string nested_path(std::size_t depth, std::string_view top = "d") {
    std::string path(top);
    for (std::size_t i = 1; i < depth; ++i) path += "/d";
    return path;
}

// Paths deeper than the limit are refused whole, so no package leaves a tree
// that the host's tools cannot walk or remove; the limit itself unpacks, and
// the refused tree's remains go with the open files a desktop allows.
TEST_F(ArchiveExtract, RefusesAPathDeeperThanTheLimit) {
    const auto path = dir_.path() / "deep.tar.zst";
    write_package(path, {TarEntry::file(nested_path(127) + "/f.txt", "ok")});
    ASSERT_TRUE(extract_package_archive(path, destination_));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / (nested_path(127) + "/f.txt")), "ok");

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit desktop = saved;
    desktop.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    for (const std::size_t depth : {129u, 1100u}) {
        SCOPED_TRACE(depth);
        write_package(path, {TarEntry::file("a.txt", "a"), TarEntry::file(nested_path(depth - 1) + "/f.txt", "deep")});
        EXPECT_EQ(extract_error(path),
                  fmt::format("Failed to extract archive {}: an entry deeper than 128 levels", path.string()));
        EXPECT_FALSE(fs::exists(destination_ / "d"));
        // The destination with what the refused package left goes again.
        ASSERT_TRUE(orvane::base::remove_tree_below(work_, destination_));
        write_bytes(destination_ / "old.txt", "old");
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Every entry is shallow enough, but together their paths make more folders
// than a package may create: refused once the count passes the cap, whether
// the folders come from file paths or from entries of their own. (A cap of
// 1,000 stands for the package cap, which is slow to reach on a disk.)
TEST_F(ArchiveExtract, RefusesAPackageCreatingTooManyFolders) {
    const archive_limits::CreationLimits limits{.folders = 1000};
    const auto path = dir_.path() / "wide.tar.zst";
    std::vector<TarEntry> by_files;
    for (int i = 0; i < 10; ++i) by_files.push_back(TarEntry::file(nested_path(128, fmt::format("t{}", i)), "x"));
    std::vector<TarEntry> by_entries;
    for (int i = 0; i < 1001; ++i) by_entries.push_back(TarEntry::directory(fmt::format("d{}", i)));
    for (const auto* entries : {&by_files, &by_entries}) {
        write_package(path, *entries);
        auto done = extract_package_archive_within(path, destination_, limits);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message,
                  fmt::format("Failed to extract archive {}: creates more than 1000 folders", path.string()));
    }
    EXPECT_FALSE(fs::exists(destination_ / "d1000"));

    by_entries.pop_back();  // exactly the cap
    write_package(path, by_entries);
    EXPECT_TRUE(extract_package_archive_within(path, destination_, limits));
}

// A package past the entry cap is refused once its entries pass it, and what
// was unpacked before goes with it: the destination is left empty, not holding
// a cap's worth of files for a caller to find. (50 stands for the package cap.)
TEST_F(ArchiveExtract, APackageWithTooManyEntriesLeavesNoneOfThem) {
    const archive_limits::CreationLimits limits{.entries = 50};
    const auto path = dir_.path() / "many.tar.zst";
    std::vector<TarEntry> entries;
    for (int i = 0; i < 51; ++i) entries.push_back(TarEntry::file(fmt::format("f{}/x.txt", i), "x"));
    write_package(path, entries);
    auto done = extract_package_archive_within(path, destination_, limits);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, fmt::format("Failed to extract archive {}: more than 50 entries", path.string()));
    EXPECT_TRUE(fs::is_directory(destination_));
    EXPECT_TRUE(tree_of(destination_).empty());

    // A write failure part-way cleans up the same way.
    write_package(path, {TarEntry::file("a.txt", "a"), TarEntry::file("a.txt/b.txt", "b")});
    EXPECT_FALSE(extract_package_archive_within(path, destination_, limits));
    EXPECT_TRUE(tree_of(destination_).empty());

    entries.pop_back();  // exactly the cap
    write_package(path, entries);
    ASSERT_TRUE(extract_package_archive_within(path, destination_, limits));
    EXPECT_EQ(tree_of(destination_).size(), 100u);
}

TEST_F(ArchiveExtract, NeverWritesThroughALinkInTheDestinationsPlace) {
    // The destination is a link to another directory: the link goes, the
    // other directory keeps its content.
    const auto elsewhere = dir_.path() / "elsewhere";
    write_bytes(elsewhere / "keep.txt", "keep");
    fs::remove_all(destination_);
    fs::create_directory_symlink(elsewhere, destination_);
    const auto archive = dir_.path() / "pkg.tar.zst";
    write_package(archive, {TarEntry::file("keep.txt", "replaced")});

    ASSERT_TRUE(extract_package_archive(archive, destination_));
    EXPECT_FALSE(fs::is_symlink(destination_));
    EXPECT_EQ(ostrel::testing::read_file(destination_ / "keep.txt"), "replaced");
    EXPECT_EQ(ostrel::testing::read_file(elsewhere / "keep.txt"), "keep");
}

}  // namespace
