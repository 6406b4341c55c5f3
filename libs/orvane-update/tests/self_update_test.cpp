// Applying a host package in a temporary install tree: the digest gate, the
// archive's names, the swap in one exchange with the old tree kept, a failure
// midway, and putting the old build back.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/update/self_update.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;  // a file's bytes, or a link's target
    int type = AE_IFREG;
};

void write_tar(const fs::path& path, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
        if (e.type == AE_IFREG) archive_entry_set_size(entry, la_int64_t(e.content.size()));
        archive_write_header(a, entry);
        if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_hex(const fs::path& p) {
    const auto bytes = read_text(p);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

struct SelfUpdate : ::testing::Test {
    void SetUp() override {
        install = dir.path() / "opt" / "ostrel";
        fs::create_directories(install / "assets");
        std::ofstream(install / "ostrel") << "old build";
        std::ofstream(install / "assets" / "app.json") << "{\"v\":1}";
        package = dir.path() / "update.tar";
        write_tar(package, {{"ostrel", "new build"}, {"assets/", "", AE_IFDIR}, {"assets/app.json", "{\"v\":2}"}});
    }
    std::vector<std::string> siblings() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install.parent_path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ostrel::testing::TempDir dir;
    fs::path install, package;
};

TEST(DistributionMarker, KindsByTheMarkerFile) {
    ostrel::testing::TempDir dir;
    EXPECT_EQ(read_distribution_kind(dir.path()), DistributionKind::Mirror) << "absent";
    const std::pair<std::string, std::string> refused[] = {
        {"nsis", "Not supported: this install is updated by its installer, not by the host"},
        {"nsis\n", "Invalid parameter: Unknown Linux distribution kind"},
        {"deb", "Invalid parameter: Unknown Linux distribution kind"},
        {std::string(5000, 'p'), "Invalid parameter: Unknown Linux distribution kind"}};
    std::ofstream(dir.path() / ".orvane-distribution") << "portable";
    EXPECT_EQ(read_distribution_kind(dir.path()), DistributionKind::Portable);
    for (const auto& [marker, error] : refused) {
        std::ofstream(dir.path() / ".orvane-distribution", std::ios::trunc) << marker;
        const auto kind = read_distribution_kind(dir.path());
        ASSERT_FALSE(kind) << marker;
        EXPECT_EQ(to_string(kind.error()), error);
    }
}

TEST_F(SelfUpdate, AGoodPackageSwapsInAndTheOldTreeIsKeptUntilRestored) {
    const auto kept = apply_host_package(package, sha256_hex(package), dir.path() / "staged", install);
    ASSERT_TRUE(kept) << to_string(kept.error());
    EXPECT_EQ(read_text(install / "ostrel"), "new build");
    EXPECT_EQ(read_text(install / "assets" / "app.json"), "{\"v\":2}");
    EXPECT_EQ(read_text(*kept / "ostrel"), "old build");
    EXPECT_EQ(siblings(), (std::vector<std::string>{kept->filename().string(), "ostrel"})) << "no copy left behind";
    // The new build did not start: the old one goes back in one exchange.
    ASSERT_TRUE(restore_old_build(install, *kept));
    EXPECT_EQ(read_text(install / "ostrel"), "old build");
    EXPECT_EQ(siblings(), (std::vector<std::string>{"ostrel"}));
}

TEST_F(SelfUpdate, AFailureMidwayLeavesTheInstallUntouched) {
    for (const char* step : {"copy", "swap"}) {
        int copies = 0;
        const auto kept = apply_host_package(package, sha256_hex(package), dir.path() / step, install,
                                             [&](std::string_view s) { return s == step && (s == "swap" || ++copies == 2); });
        ASSERT_FALSE(kept) << step;
        EXPECT_EQ(read_text(install / "ostrel"), "old build") << step;
        EXPECT_EQ(siblings(), (std::vector<std::string>{"ostrel"})) << step;
    }
}

TEST_F(SelfUpdate, AWrongOrEmptyDigestNeverReachesTheSwap) {
    for (const std::string& digest : {std::string(), std::string(64, '0')}) {
        const fs::path staged = dir.path() / "staged";
        const auto kept = apply_host_package(package, digest, staged, install);
        ASSERT_FALSE(kept);
        EXPECT_EQ(to_string(kept.error()), digest.empty() ? "Invalid parameter: update package has no digest"
                                                          : "Invalid parameter: update package digest does not match");
        EXPECT_FALSE(fs::exists(staged)) << "nothing was extracted";
        EXPECT_EQ(read_text(install / "ostrel"), "old build");
    }
}

TEST_F(SelfUpdate, UnsafeArchiveEntriesRefuseThePackageBeforeAnyFileIsWritten) {
    const std::vector<std::vector<Entry>> archives = {
        {{"ostrel", "x"}, {"../x", "escape"}},
        {{"ostrel", "x"}, {"/tmp/absolute-x", "escape"}},
        {{"ostrel", "x"}, {"assets/a/../../x", "escape"}},
        {{"link", "/etc", AE_IFLNK}, {"link/passwd", "through the link"}},
    };
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const fs::path bad = dir.path() / fmt::format("bad{}.tar", i);
        write_tar(bad, archives[i]);
        const fs::path out = dir.path() / fmt::format("out{}", i);
        const auto extracted = extract_update_package(bad, out);
        ASSERT_FALSE(extracted) << i;
        EXPECT_FALSE(fs::exists(out)) << i;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-x"));
}

}  // namespace
}  // namespace orvane::update
