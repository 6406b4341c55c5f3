// Download file names: sanitising, the order of the naming inputs, unique
// reservations beside existing files and in-progress files, and the default
// download folder.
#include "orvane/transfer/download_names.h"

#include <gtest/gtest.h>

#include "orvane/base/text.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;

// Whitespace is trimmed from both ends first, then trailing dots go, with no second trim: "name ."
// keeps its inner space and becomes "name ". A name left empty, such as "..." or "", turns into
// the fallback "download.bin".
TEST(DownloadNamesTest, SanitisingReplacesUnsafeCharactersAndControls) {
    struct Case {
        // A string_view with an explicit length carries the embedded NUL through; a plain literal
        // would end at "evil".
        std::string_view in, out;
    };
    const Case cases[] = {
        {"  a:b?.txt. ", "a_b_.txt"},
        {"...", "download.bin"},
        {"..", "download.bin"},
        {"", "download.bin"},
        {"a\"*/<>\\|b", "a_______b"},
        {{"evil\0.exe.pdf", 13}, "evil_.exe.pdf"},  // NUL would cut the name short
        {"tab\there\x7f", "tab_here_"},
        {"name .", "name "},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_download_file_name(c.in), c.out) << c.in;
}

// The first input present wins, and the sanitiser runs on whichever was picked, after
// percent-decoding. That is why %00 in a header ends up as an underscore.
TEST(DownloadNamesTest, NamesComeFromSuggestionThenDispositionThenUrl) {
    const std::string url = "https://e.test/dir/file%20name.zip?q=1";
    struct Case {
        std::optional<std::string> disposition, suggested;
        std::string out;
    };
    // filename* beats filename whether it comes before or after it, and is decoded even without a
    // charset prefix. Once picked it is final: ".." sanitises to the fallback rather than giving
    // way to late.pdf. In "%zz%+41%4", %zz is not hex and stays, %+4 becomes a control byte and
    // then "_", "1" is plain text, and the cut-off %4 stays. The name taken from the URL loses its
    // query but is not percent-decoded.
    const Case cases[] = {
        {"attachment; filename=x.pdf", "  mine.txt ", "mine.txt"},
        {"attachment; filename=x.pdf; filename*=UTF-8''%E6%96%87.pdf", std::nullopt, "\xe6\x96\x87.pdf"},
        {"attachment; FILENAME=\"\"up.pdf\"\"", std::nullopt, "up.pdf"},
        {"attachment; filename*=plain%20name.txt", std::nullopt, "plain name.txt"},
        {"attachment; filename*=UTF-8''a%00b.txt", std::nullopt, "a_b.txt"},
        {"attachment; filename*=UTF-8''%zz%+41%4", std::nullopt, "%zz_1%4"},  // %+4 is the byte 4
        {"attachment; filename*=UTF-8''..; filename=late.pdf", std::nullopt, "download.bin"},
        {"inline", std::nullopt, "file%20name.zip"},
        {std::nullopt, std::nullopt, "file%20name.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition.value_or("-"));
        EXPECT_EQ(download_file_name({url, c.disposition, c.suggested}), c.out);
    }
    // A path ending in a slash has no last segment to use, and text that does not parse as a URL
    // ends at the same fallback.
    EXPECT_EQ(download_file_name({"https://e.test/dir/", std::nullopt, std::nullopt}), "download.bin");
    EXPECT_EQ(download_file_name({"not a url", std::nullopt, std::nullopt}), "download.bin");
}

TEST(DownloadNamesTest, ExtensionsAndInProgressNames) {
    using Split = std::pair<std::string, std::optional<std::string>>;
    // The split is at the last dot, and the extension comes back without it. A leading or a
    // trailing dot does not separate anything, so the whole name is the stem.
    EXPECT_EQ(split_file_extension("archive.tar.gz"), (Split{"archive.tar", "gz"}));
    EXPECT_EQ(split_file_extension(".bashrc"), (Split{".bashrc", std::nullopt}));
    EXPECT_EQ(split_file_extension("name."), (Split{"name.", std::nullopt}));
    // Each target has its own: report.pdf and report.docx never share one.
    EXPECT_EQ(download_part_path("/d/report.pdf"), fs::path("/d/report.pdf.part"));
    EXPECT_NE(download_part_path("/d/report.pdf"), download_part_path("/d/report.docx"));
}

TEST(DownloadNamesTest, ReservationsSkipTakenNamesAndInProgressFiles) {
    ostrel::testing::TempDir dir;
    const fs::path folder = dir / "picked";
    fs::create_directories(folder);
    ostrel::testing::write_file(folder / "report.pdf", "x");
    ostrel::testing::write_file(folder / "report (1).pdf", "y");
    // Only the in-progress file exists here, not data.csv itself, yet the name counts as taken.
    ostrel::testing::write_file(download_part_path(folder / "data.csv"), "");
    struct Case {
        const char* name;
        const char* reserved;
    };
    // Row order matters: nothing is released between rows, so each repeated name meets the
    // reservations made above it. The suffix goes before the last extension, or at the end when
    // there is none.
    const Case cases[] = {{"report.pdf", "report (2).pdf"},   {"data.csv", "data (1).csv"},
                          {".bashrc", ".bashrc"},             {".bashrc", ".bashrc (1)"},
                          {".bashrc", ".bashrc (2)"},         {"README", "README"},
                          {"README", "README (1)"},           {"archive.tar.gz", "archive.tar.gz"},
                          {"archive.tar.gz", "archive.tar (1).gz"}, {"a:b", "a_b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reserved = reserve_download_path(folder, c.name);
        ASSERT_TRUE(reserved) << reserved.error().message;
        EXPECT_EQ(reserved->filename(), c.reserved);
        // Reserving creates just the empty in-progress file; the target itself must not appear
        // yet.
        EXPECT_FALSE(fs::exists(*reserved));
        ASSERT_TRUE(fs::exists(download_part_path(*reserved))) << "the in-progress file holds the name";
        EXPECT_EQ(fs::file_size(download_part_path(*reserved)), 0u);
    }
    // A link standing at a candidate's in-progress name is a taken name, never followed.
    fs::create_symlink(dir / "elsewhere", download_part_path(folder / "linked.bin"));
    // The link dangles, so an existence check that follows links would call this name free, and
    // opening it for writing could create "elsewhere".
    auto linked = reserve_download_path(folder, "linked.bin");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->filename(), "linked (1).bin");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    ostrel::testing::write_file(folder / "full (4294967295).txt", "z");
    // The count starts at the largest 32-bit unsigned value, and that name is taken. The next
    // number would wrap to 0, so the call fails instead, even though plain full.txt is free.
    auto overflow = reserve_download_path_from(folder, "full.txt", 4294967295u);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), (TransferError{TransferError::Kind::Runtime, "download filename suffix overflow"}));
    // A folder that is not there: the file system's own refusal.
    auto missing = reserve_download_path(dir / "absent", "a.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, TransferError::Kind::Io);
}

// A name longer than the file system allows is cut, whole characters only,
// before its extension: the download lands instead of failing.
TEST(DownloadNamesTest, LongNamesAreCutToTheFileSystemsLimit) {
    ostrel::testing::TempDir dir;
    std::string report;
    for (int i = 0; i < 43; ++i) report += "\xe6\x8a\xa5\xe5\x91\x8a";  // 262 bytes with ".pdf"
    struct Case {
        std::string name, extension;
    };
    // The in-progress name adds ".part", so 250 of the 255 bytes remain. For the first row, ".pdf"
    // leaves 246, exactly 82 three-byte characters; with " (1)" only 242 are left, so 80
    // characters fit and two bytes go unused. Just the last extension is kept, ".gz" and not
    // ".tar.gz". In the last row the extension alone is over the limit, and the result ends in
    // ".bin" instead.
    const Case cases[] = {{report + ".pdf", ".pdf"},
                          {std::string(300, 'a') + ".tar.gz", ".gz"},
                          {std::string(300, 'b'), ""},
                          {"c." + std::string(300, 'x'), ".bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 8));
        for (int round = 0; round < 2; ++round) {  // the second takes a suffix
            auto reserved = reserve_download_path(dir.path(), c.name);
            ASSERT_TRUE(reserved) << reserved.error().message;
            const auto name = reserved->filename().string();
            // The limit is checked on the in-progress name because it is the longer of the two.
            EXPECT_LE(download_part_path(*reserved).filename().string().size(), 255u);
            // In the second round ")" must sit right before the extension, which shows that the
            // cut makes room for the suffix rather than losing it.
            EXPECT_TRUE(name.ends_with((round ? ")" : "") + c.extension)) << name;
            EXPECT_TRUE(orvane::base::is_valid_utf8(name)) << name;
            EXPECT_TRUE(fs::exists(download_part_path(*reserved)));
        }
    }
}

TEST(DownloadNamesTest, DefaultFolderIsTheStoredSettingAsStored) {
    ostrel::testing::TempDir dir;
    const fs::path base = dir / "base";
    fs::create_directories(base / "app_state");
    const fs::path settings = base / "app_state" / "settings.json";
    ostrel::testing::write_file(settings, R"({"downloadDir":"  /srv/my downloads  "})");
    // The spaces around the stored path survive, unlike those around a file name.
    EXPECT_EQ(default_download_dir(base), fs::path("  /srv/my downloads  "));
    // A blank setting counts as unset. The folder used instead is not pinned down here, just that
    // it is neither the blank text nor empty. The same base is asked again after the rewrite, so
    // the setting has to be read afresh.
    ostrel::testing::write_file(settings, R"({"downloadDir":"   "})");
    EXPECT_NE(default_download_dir(base), fs::path("   "));
    EXPECT_FALSE(default_download_dir(base).empty());
}

}  // namespace
}  // namespace orvane::transfer
