// Placing finished script downloads: names and extensions in temp, userdata
// confinement and existing targets, the Downloads target, full disks.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/download/place_download.h"
#include "orvane/transfer/download_names.h"
#include "scratch_files.h"

namespace orvane::logic::fs::placement_tests {
namespace {

namespace stdfs = std::filesystem;

using scratch::read_file;
using scratch::write_file;

// Gives "<bizCode> <detail>", with 0 and an empty text for missing keys. An error without an
// object in data yields its message behind "no data:", so it cannot pass for a coded one.
std::string detail_of(const ApiError& error) {
    if (!error.data || !error.data->is_object()) return "no data: " + error.message;
    return std::to_string(error.data->value("bizCode", 0)) + " " + error.data->value("detail", std::string());
}

TEST(DownloadExtension, TakesTheUrlPathFirstAndTheMediaTypeOtherwise) {
    struct Case {
        const char* url;
        std::optional<std::string_view> type;
        std::optional<std::string> expected;
    };
    // The extension comes from the last path component, after query and fragment are cut off, and
    // is lower-cased. With "Report.PDF?x=1" the path gives "pdf" and image/png is not consulted. A
    // name inside the query does not count, so "get?name=a.pdf" falls to the media type, whose
    // parameters are cut but whose case must match. ".part" is passed over in favour of the type,
    // and the lone leading dot of ".hidden" starts no extension.
    const Case cases[] = {
        {"https://h/files/Report.PDF?x=1", "image/png", "pdf"},
        {"https://h/get?name=a.pdf", "application/pdf; charset=utf-8", "pdf"},
        {"https://h/get?name=a.pdf", "Application/PDF", std::nullopt},
        {"https://h/get", std::nullopt, std::nullopt},
        {"https://h/file.part", "image/jpeg", "jpg"},
        {"https://h/archive.zip/", std::nullopt, "zip"},
        {"https://h/.hidden", std::nullopt, std::nullopt},
        {"https://h/..zip", std::nullopt, "zip"},
        {"https://h/a. txt", std::nullopt, "txt"},
        {"https://h/a.b#frag.png", std::nullopt, "b"},
        {"https://h/dir\\pic.GIF", std::nullopt, "gif"},
    };
    for (const auto& c : cases) {
        // The trace adds the URL and type to a failure, because the compared values alone do not
        // tell which row failed.
        SCOPED_TRACE(std::string(c.url) + " | " + std::string(c.type.value_or("-")));
        EXPECT_EQ(download_extension(c.url, c.type), c.expected);
    }
}

TEST(TempDownloadName, HashesUrlPathSizeAndTimeWithFnv1a) {
    // Reference values: url, 0xFF, path, 0xFF, size (8 bytes LE), time (16 bytes LE).
    EXPECT_EQ(temp_download_hash("", "", 0, 0), 0xbfbbe5b1cf2c8a83ULL);
    const auto base = temp_download_hash("https://h/a", "/t/s", 5, 1);
    EXPECT_EQ(base, 0x6897d731e7ca7f5fULL);
    // Only the time differs here, and that is enough to change the hash.
    EXPECT_NE(base, temp_download_hash("https://h/a", "/t/s", 5, 2));
    const auto name = temp_download_name("https://h/a", "/t/s", 5, "pdf");
    // The name is 16 hash digits followed by ".pdf", 20 characters in all.
    ASSERT_EQ(name.size(), 16u + 4u);
    EXPECT_TRUE(name.ends_with(".pdf"));
    // The first character outside the lower-case hex digits is at index 16, the dot. This shows
    // that the hash is padded to full width.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
}

// Every test starts from a finished download waiting in a staging folder below temp, with its part
// file beside it. Tests change in_ before calling place_download.
class PlaceDownload : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch::fresh_test_dir("ostrel-place");
        in_.userdata_dir = root_ / "userdata";
        in_.usercache_dir = root_ / "usercache";
        in_.temp_dir = root_ / "temp";
        for (const auto& dir : {in_.userdata_dir, in_.usercache_dir, in_.temp_dir}) stdfs::create_directories(dir);
        in_.staged = in_.temp_dir / ".download-staging" / "job.bin";
        write_file(in_.staged, "payload");
        // The part file exists as well, so staged_gone can tell whether a refusal cleans up both
        // files.
        write_file(transfer::download_part_path(in_.staged), "");
        // The size matches the 7 bytes of "payload" and has to change with that text.
        in_.size = 7;
        in_.url = "https://h/files/report.pdf";
    }
    void TearDown() override { stdfs::remove_all(root_); }

    // Both files must be gone. One left behind would stay in the staging folder after the failure.
    bool staged_gone() const {
        return !stdfs::exists(in_.staged) && !stdfs::exists(transfer::download_part_path(in_.staged));
    }

    stdfs::path root_;
    PlacementInputs in_;
};

TEST_F(PlaceDownload, TempDownloadsGetDistinctNamesUnderTheDownloadFolder) {
    in_.content_type = "application/pdf";
    auto first = place_download(in_);
    ASSERT_TRUE(first.has_value());
    // With no output set, the file goes to the "download" folder below temp, which the fixture
    // does not create.
    EXPECT_EQ(first->path.parent_path(), in_.temp_dir / "download");
    EXPECT_TRUE(first->path.filename().string().ends_with(".pdf"));
    EXPECT_EQ(first->storage, DownloadStorage::Temp);
    EXPECT_EQ(first->mime_type, "application/pdf");
    EXPECT_EQ(read_file(first->path), "payload");

    // The first call moved the staged file away, so it is written again. URL, staging path and
    // size are the same as before, yet the two results must not share a path.
    write_file(in_.staged, "payload");
    auto second = place_download(in_);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->path, second->path);
}

TEST_F(PlaceDownload, ATempDownloadWithoutAnyExtensionFailsWith5003AndRemovesTheStagedFile) {
    // Both sources of an extension fail: the path component "get" has none, and the media type
    // does not match in this case.
    in_.url = "https://h/get?name=a.pdf";
    in_.content_type = "Application/PDF";
    auto placed = place_download(in_);
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(detail_of(download_task_error_to_js(placed.error())),
              "5003 download response requires Content-Type or a URL file extension");
    EXPECT_TRUE(staged_gone());
}

TEST_F(PlaceDownload, UserdataTargetsAreConfinedAndNeverReplaced) {
    const auto target = in_.userdata_dir / "docs" / "r.pdf";
    // The docs folder does not exist yet, so placing the file also has to create the missing
    // parent.
    in_.output = DownloadOutput{target, DownloadStorage::Userdata};
    auto placed = place_download(in_);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->path, target);
    EXPECT_EQ(placed->storage, DownloadStorage::Userdata);
    EXPECT_EQ(read_file(target), "payload");

    struct Case {
        stdfs::path target;
        const char* detail;
    };
    stdfs::create_directories(root_ / "elsewhere");
    // The link itself lies inside userdata but leads out of it, so comparing path prefixes alone
    // would let its target through.
    stdfs::create_directory_symlink(root_ / "elsewhere", in_.userdata_dir / "link");
    const Case cases[] = {
        {target, "1002 DESTINATION_ALREADY_EXISTS"},
        {root_ / "outside.pdf", "1005 download failed: download output must stay inside userdata"},
        {in_.userdata_dir / "link" / "x.pdf", "1005 download failed: download output must not pass through a symlink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        // Each refusal removes the staged file, so every round needs a new one. Its text differs
        // from the first download, which lets the check after the loop notice a replaced target.
        write_file(in_.staged, "other");
        in_.output = DownloadOutput{c.target, DownloadStorage::Userdata};
        auto refused = place_download(in_);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(detail_of(download_task_error_to_js(refused.error())), c.detail);
        EXPECT_TRUE(staged_gone());
    }
    EXPECT_EQ(read_file(target), "payload");
    // Nothing was written through the link before the refusal.
    EXPECT_FALSE(stdfs::exists(root_ / "elsewhere" / "x.pdf"));
}

TEST_F(PlaceDownload, AnAppWithoutStorageFoldersGetsAMessageNotTheWorkingDirectory) {
    in_.content_type = "application/pdf";
    // An empty folder path joined with "download" would be relative and land in the working
    // directory. The call has to fail instead, and the exists checks look for such a stray folder.
    in_.temp_dir.clear();
    auto temp = place_download(in_);
    ASSERT_FALSE(temp.has_value());
    EXPECT_TRUE(std::holds_alternative<DownloadMessageFailure>(temp.error()));
    EXPECT_FALSE(stdfs::exists("download"));

    write_file(in_.staged, "payload");
    in_.userdata_dir.clear();
    // With userdata_dir empty, no target can count as inside it, and this relative one is refused
    // with the same detail as a path outside the folder.
    in_.output = DownloadOutput{"docs/r.pdf", DownloadStorage::Userdata};
    auto data = place_download(in_);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(detail_of(download_task_error_to_js(data.error())),
              "1005 download failed: download output must stay inside userdata");
    EXPECT_FALSE(stdfs::exists("docs"));
}

TEST_F(PlaceDownload, ADownloadsTargetWrittenInPlaceIsNotMoved) {
    const auto target = root_ / "Downloads" / "report.pdf";
    write_file(target, "payload");
    // Staged file and target are the same path, as when a download was written straight to its
    // place. It must be reported as placed and left where it is, with no clash against itself.
    in_.staged = target;
    in_.output = DownloadOutput{target, DownloadStorage::Downloads};
    auto placed = place_download(in_);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->path, target);
    EXPECT_EQ(placed->storage, DownloadStorage::Downloads);
    EXPECT_EQ(read_file(target), "payload");
}

// Another program writes the target between the check and the rename.
TEST_F(PlaceDownload, ATargetTakenAtTheLastMomentIsNeverReplaced) {
    // The real steps are taken first and one is swapped, so the rest of the move works on the
    // actual file system.
    MoveSteps steps = system_move_steps();
    // The other program's file appears right before the real rename, after any earlier check has
    // passed. Only "report.pdf" is taken this way, so "report (1).pdf" stays free.
    steps.rename_no_replace = [](const stdfs::path& from, const stdfs::path& to) {
        if (to.filename() == "report.pdf") write_file(to, "theirs");
        return system_move_steps().rename_no_replace(from, to);
    };
    const auto downloads = root_ / "Downloads";
    int asked = 0;
    in_.next_downloads_candidate = [&] {
        ++asked;
        return downloads / "report (1).pdf";
    };
    struct Case {
        stdfs::path target;
        DownloadStorage storage;
        std::optional<stdfs::path> placed;  // none: refused with DESTINATION_ALREADY_EXISTS
    };
    // The same clash ends differently by storage: Downloads moves on to the next candidate name,
    // while userdata refuses because the script chose that exact path.
    const Case cases[] = {
        {downloads / "report.pdf", DownloadStorage::Downloads, downloads / "report (1).pdf"},
        {in_.userdata_dir / "report.pdf", DownloadStorage::Userdata, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        write_file(in_.staged, "payload");
        in_.output = DownloadOutput{c.target, c.storage};
        auto placed = place_download(in_, steps);
        if (c.placed) {
            ASSERT_TRUE(placed.has_value()) << detail_of(download_task_error_to_js(placed.error()));
            EXPECT_EQ(placed->path, *c.placed);
            EXPECT_EQ(read_file(*c.placed), "payload");
        } else {
            ASSERT_FALSE(placed.has_value());
            EXPECT_EQ(detail_of(download_task_error_to_js(placed.error())), "1002 DESTINATION_ALREADY_EXISTS");
            EXPECT_TRUE(staged_gone());
        }
        // Whatever the outcome, the other program's file keeps its content.
        EXPECT_EQ(read_file(c.target), "theirs");
    }
    // Only the Downloads case asks for another name, and its first candidate is free, so the count
    // over both rounds is 1.
    EXPECT_EQ(asked, 1);
}

TEST_F(PlaceDownload, AFullDiskEvictsCacheFilesAndTriesTheMoveOnceMore) {
    in_.content_type = "application/pdf";
    int attempts = 0;
    MoveSteps steps = system_move_steps();
    steps.rename_no_replace = [&attempts](const stdfs::path& from, const stdfs::path& to) {
        // Only the first rename reports the full disk. The next one is the real rename, so the
        // call succeeds only if the move is tried again.
        if (++attempts == 1) return std::error_code(28, std::system_category());
        return system_move_steps().rename_no_replace(from, to);
    };
    // Copying fails in the same way, so it cannot stand in for the failed rename and hide a
    // missing retry.
    steps.copy = [](const stdfs::path&, const stdfs::path&) { return std::error_code(28, std::system_category()); };
    auto placed = place_download(in_, steps);
    ASSERT_TRUE(placed.has_value()) << detail_of(download_task_error_to_js(placed.error()));
    // The usercache folder is empty in this fixture, so the second attempt does not depend on
    // finding a file there to evict.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(read_file(placed->path), "payload");

    // A move that keeps failing for another reason is not retried.
    write_file(in_.staged, "payload");
    // The counter is shared with the new step below and must start again from zero.
    attempts = 0;
    steps.rename_no_replace = [&attempts](const stdfs::path&, const stdfs::path&) {
        ++attempts;
        return std::make_error_code(std::errc::permission_denied);
    };
    steps.copy = [](const stdfs::path&, const stdfs::path&) { return std::make_error_code(std::errc::permission_denied); };
    auto failed = place_download(in_, steps);
    ASSERT_FALSE(failed.has_value());
    // One attempt shows that the retry is tied to the full disk and not to failure in general.
    EXPECT_EQ(attempts, 1);
    // Only the start is compared, because the system's own error text follows it.
    EXPECT_TRUE(detail_of(download_task_error_to_js(failed.error())).starts_with("1005 download failed: move download to temp failed: "));
    EXPECT_EQ(download_task_error_to_js(failed.error()).code, "E_IO") << "the file system's failure";
    EXPECT_TRUE(staged_gone());
}

}  // namespace
}  // namespace orvane::logic::fs::placement_tests
