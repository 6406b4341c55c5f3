/*
 * Checks how asset paths are resolved, opened, read and listed. The ResolveAssetPath tests compare
 * computed paths and create no files, while the AssetFolder tests each get a fresh temporary tree
 * with an assets folder and a file outside it. Many expectations compare whole error values,
 * message included, so a change of wording in the library fails here too. The listing tests pass
 * their entries through read_listing, which makes the result independent of directory order.
 */
#include "orvane/base/asset_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/files.h"

namespace fs = std::filesystem;
using namespace orvane::platform;
using ostrel::testing::TempDir;

namespace {

// Builds the expected refusal for the path exactly as the caller wrote it, before any separators
// are changed or parts dropped.
PlatformError refused(std::string_view path) {
    return PlatformError::invalid_parameter("asset path must be relative and stay inside assets: " + std::string(path));
}

TEST(ResolveAssetPath, JoinsComponentsInsideTheFolder) {
    const fs::path assets = "/opt/app/assets";
    struct Case {
        std::string_view path;
        fs::path expected;
    };
    // Both slashes separate, leading ones are stripped, and empty or "." parts vanish, so a path
    // with nothing left gives the folder itself. "..." is an ordinary name. A drive-like part is
    // accepted here after the first component, as in "a/C:/b"; the next test has it refused at the
    // front.
    const Case cases[] = {
        {"app.json", assets / "app.json"},
        {"/app.json", assets / "app.json"},
        {"\\app.json", assets / "app.json"},
        {"//\\app.json", assets / "app.json"},
        {"a/./b", assets / "a" / "b"},
        {"a\\b/c", assets / "a" / "b" / "c"},
        {"a//b/", assets / "a" / "b"},
        {"\\\\server\\share\\x", assets / "server" / "share" / "x"},
        {"...", assets / "..."},
        {"a/C:/b", assets / "a" / "C:" / "b"},
        {"", assets},
        {".", assets},
    };
    for (const auto& c : cases) {
        auto r = resolve_asset_path(assets, c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(*r, c.expected) << c.path;
    }
}

// Any ".." part is refused, even where it would cancel out: "a/../b" would end at "b", still
// inside the folder.
TEST(ResolveAssetPath, RefusesPathsThatCouldLeave) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the null byte in the last path; from a plain literal the view would end
    // after "a".
    const std::string_view paths[] = {
        "..", "../x", "a/../b", "a/..", "a\\..\\..\\etc", "/../x", "C:/x", "c:x", "C:", "/C:\\x", "\\\\..\\x",
        "a\0/b"sv,
    };
    for (auto p : paths) {
        auto r = resolve_asset_path("/opt/app/assets", p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), refused(p)) << p;
    }
    // The loop builds its expected errors with the same helper, so the wording is pinned once as a
    // literal.
    EXPECT_EQ(to_string(refused("../x")),
              "Invalid parameter: asset path must be relative and stay inside assets: ../x");
}

class AssetFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ostrel::testing::write_file(assets / "app.json", R"({"name":"x"})");
        ostrel::testing::write_file(assets / "pages" / "index.html", "<p>hi</p>");
        ostrel::testing::write_file(dir / "outside" / "secret.txt", "secret");
    }
    // Must be declared before `assets`, whose initialiser uses it.
    TempDir dir;
    fs::path assets = dir / "assets";
};

TEST_F(AssetFolder, OpensAndReadsToTheEnd) {
    for (std::string_view p : {"app.json", "/app.json", "\\app.json", "./app.json"}) {
        auto r = open_asset_reader(assets, p);
        ASSERT_TRUE(r) << p << ": " << to_string(r.error());
        EXPECT_EQ(r->read_all().value(), R"({"name":"x"})");
    }
    auto r = open_asset_reader(assets, "pages\\index.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value(), "<p>hi</p>");
}

// The content is 12 bytes long: a cap of 12 returns all of it, a cap of 11 gives an error instead
// of a shortened text. The second attempt opens a new reader because the first has been read to
// its end.
TEST_F(AssetFolder, ReadAllRefusesOneByteOverItsCap) {
    const std::size_t size = std::string_view(R"({"name":"x"})").size();
    auto exact = open_asset_reader(assets, "app.json");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->read_all(size).value(), R"({"name":"x"})");
    auto over = open_asset_reader(assets, "app.json");
    ASSERT_TRUE(over);
    auto refused = over->read_all(size - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_too_large);
}

TEST_F(AssetFolder, ReadExactStopsAtTheEndOfTheFile) {
    auto r = open_asset_reader(assets, "app.json");
    ASSERT_TRUE(r);
    std::string head(7, '\0');
    ASSERT_TRUE(r->read_exact(head));
    EXPECT_EQ(head, R"({"name")");
    std::string rest(100, '\0');
    // After the first 7 of 12 bytes only 5 are left, too few for 100. The failed call still uses
    // them up, which is why read_all then returns an empty string.
    auto e = r->read_exact(rest);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), AssetReadErrc::UnexpectedEof);
    EXPECT_EQ(e.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(r->read_all().value(), "");
}

TEST_F(AssetFolder, ReportsMissingFilesAndOtherFailures) {
    auto r = open_asset_reader(assets, "missing.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PlatformError::asset_not_found((assets / "missing.json").string()));

    // A folder on the way that is missing or is a file: still "not found".
    r = open_asset_reader(assets, "nope/ui.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PlatformError::Kind::AssetNotFound);
    r = open_asset_reader(assets, "app.json/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PlatformError::Kind::AssetNotFound);

    // A folder exists but cannot be read as a file, so it is reported as a platform error with the
    // system's text, not as a missing asset.
    r = open_asset_reader(assets, "pages");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PlatformError::platform("failed to open asset " + (assets / "pages").string() +
                                                 ": Is a directory"));

    // This file does exist, so the refusal comes from the path and not from a failed lookup.
    r = open_asset_reader(assets, "../outside/secret.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused("../outside/secret.txt"));
}

// Any file, read in parts; missing and folder told apart from other failures.
TEST_F(AssetFolder, OpenFileReaderReadsAnyFileInParts) {
    // Unlike open_asset_reader, this takes one complete path with no base folder to stay inside,
    // and its errors compare with std::errc values.
    auto r = open_file_reader(dir / "outside" / "secret.txt");
    ASSERT_TRUE(r);
    std::string part(4, '\0');
    ASSERT_TRUE(r->read_exact(part));
    EXPECT_EQ(part, "secr");
    // read_all continues from the current position: "secr" is already taken from "secret", leaving
    // "et".
    EXPECT_EQ(r->read_all().value(), "et");
    EXPECT_EQ(open_file_reader(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(open_file_reader(dir / "missing" / "x").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(open_file_reader(assets / "pages").error(), std::errc::is_a_directory);
}

TEST_F(AssetFolder, LinksMustNotLeadOutside) {
    fs::create_symlink(dir / "outside" / "secret.txt", assets / "file-link");
    fs::create_symlink(dir / "outside", assets / "dir-link");
    // A link's relative target is resolved from the folder holding the link, so this one leads
    // from pages to assets/app.json and stays inside.
    fs::create_symlink("../app.json", assets / "pages" / "inside-link");

    // Covers a link as the last component and a link in the middle of the path. The error names
    // the requested path, not the link's target.
    for (std::string_view p : {"file-link", "dir-link/secret.txt"}) {
        auto r = open_asset_reader(assets, p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), refused(p));
    }
    auto r = open_asset_reader(assets, "pages/inside-link");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value(), R"({"name":"x"})");
}

// The base folder itself may be a link; the refusals above concern links below it.
TEST_F(AssetFolder, AssetsFolderReachedThroughALinkStillWorks) {
    fs::create_symlink(assets, dir / "assets-link");
    auto r = open_asset_reader(dir / "assets-link", "pages/index.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value(), "<p>hi</p>");
}

// Reads every reader to its end, so a listing can be passed through only once. A failed entry
// becomes an "error" row and shows up in the comparison instead of being skipped.
std::vector<std::pair<std::string, std::string>> read_listing(std::vector<AssetEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : entries) {
        if (e) out.emplace_back(e->path, e->reader.read_all().value());
        else out.emplace_back("error", e.error().text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(AssetFolder, ListsEveryFileRecursivelyWithForwardSlashes) {
    ostrel::testing::write_file(assets / "pages" / "deep" / "a.js", "a");
    // The byte 0xFF is not valid UTF-8. The listing shows U+FFFD (EF BF BD) in its place, yet the
    // content "b" is still read, so the reader was opened under the real name.
    ostrel::testing::write_file(assets / std::string("bad-\xff-name.txt"), "b");
    fs::create_symlink(dir / "outside" / "secret.txt", assets / "file-link");
    fs::create_symlink(dir / "outside", assets / "dir-link");
    // Points at its own folder, so a listing that followed links would enter pages again and
    // again. None of the three links has a row in the expected result.
    fs::create_symlink(".", assets / "pages" / "loop");

    std::vector<AssetEntry> entries;
    list_asset_tree(assets, assets, entries);
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(read_listing(entries), (std::vector<Row>{
                                         {"app.json", R"({"name":"x"})"},
                                         {"bad-\xEF\xBF\xBD-name.txt", "b"},
                                         {"pages/deep/a.js", "a"},
                                         {"pages/index.html", "<p>hi</p>"},
                                     }));
}

TEST_F(AssetFolder, ListingKeepsPathsRelativeToTheBase) {
    // The three calls append to one vector. The same file is "pages/index.html" relative to assets
    // and "index.html" relative to "pages/", where the trailing slash makes no difference; a base
    // that does not contain it leaves the full path.
    std::vector<AssetEntry> entries;
    list_asset_tree(assets / "pages", assets, entries);
    list_asset_tree(assets / "pages", assets / "pages/", entries);
    list_asset_tree(assets / "pages", dir / "elsewhere", entries);
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ(read_listing(entries), (std::vector<Row>{
                                         {(assets / "pages" / "index.html").string(), "<p>hi</p>"},
                                         {"index.html", "<p>hi</p>"},
                                         {"pages/index.html", "<p>hi</p>"},
                                     }));
}

// A folder that cannot be read yields one entry holding the error, so callers must check entries
// before using them.
TEST_F(AssetFolder, ListingFailureBecomesAnEntry) {
    std::vector<AssetEntry> entries;
    list_asset_tree(assets / "missing", assets / "missing", entries);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_FALSE(entries[0]);
    EXPECT_EQ(entries[0].error(), PlatformError::platform("failed to read asset directory " +
                                                          (assets / "missing").string() +
                                                          ": No such file or directory"));
}

}  // namespace
