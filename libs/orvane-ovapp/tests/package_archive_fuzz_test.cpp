// Package archives on arbitrary bytes: the bytes as the package file, and as
// the tar inside a valid zstd frame (so mutations reach the tar reader). Every
// input ends in success or one IoError, and nothing is written outside the
// destination or left as a link or special file in it.
#include <gtest/gtest.h>

#include "orvane/ovapp/archive/package_archive.h"
#include "ostrel/testing/fuzz.h"
#include "ostrel/testing/temp_dir.h"
#include "package_test_support.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

TEST(Fuzz, PackageArchives) {
    const std::vector<std::string> tars = {
        build_tar(app_package("demo", "1.0.0")),
        build_tar({TarEntry::directory("pages", 1'500'000'000), TarEntry::file("pages/a.txt", "a"),
                   TarEntry::file("../evil.txt", "evil"), TarEntry::file("/abs.txt", "abs"),
                   {"link", "/etc/passwd", TarEntry::Kind::Symlink, 0777, std::nullopt},
                   {"hard", "pages/a.txt", TarEntry::Kind::Hardlink, 0644, std::nullopt},
                   {"pipe", "", TarEntry::Kind::Fifo, 0644, std::nullopt}, TarEntry::file("tool", "#!", 06755)}),
        "",
    };
    std::vector<std::string> seeds = tars;
    for (const auto& tar : tars) seeds.push_back(zstd_compress(tar));

    ostrel::testing::TempDir dir;
    const auto archive = dir.path() / "pkg.tar.zst";
    const auto destination = dir.path() / "dest";
    auto extract = [&](std::string_view bytes) {
        write_bytes(archive, bytes);
        auto done = extract_package_archive(archive, destination);
        if (!done) {
            EXPECT_EQ(done.error().kind, OvAppError::Kind::IoError);
        }
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path() == archive || entry.path() == destination) << entry.path();
        if (!fs::exists(destination)) return;
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
            const auto status = it->symlink_status();
            EXPECT_TRUE(fs::is_regular_file(status) || fs::is_directory(status)) << it->path();
        }
    };
    ostrel::testing::fuzz(seeds, [&](std::string_view bytes) {
        extract(bytes);
        extract(zstd_compress(bytes, 1));
    }, {.max_size = 8192, .dictionary = {"ustar", "../", "/", "./", "path=", "linkpath=", "size=", "0000644", "\x28\xb5\x2f\xfd"}});
}

}  // namespace
