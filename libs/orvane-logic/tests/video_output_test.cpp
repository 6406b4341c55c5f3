// Output files of video operations: where they go before the job and what is
// accepted of the file the runtime reports after it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "english_app_fixture.h"
#include "fs/fs_api.h"
#include "fs/storage_quota.h"
#include "fs/video_output.h"
#include "orvane/logic/script_api.h"
#include "scratch_files.h"

namespace orvane::logic::fs {
namespace video_output_cases {

namespace stdfs = std::filesystem;
using scratch::write_file;

// Flattens a result into one string so that a table row can compare code and message together:
// "ok", or the bizCode, a blank and the detail, as in "1002 USERDATA_QUOTA_EXCEEDED". The error
// has to carry a JSON object as its data; a key absent from it shows as 0 or as empty text.
std::string outcome(const std::expected<void, ApiError>& done) {
    if (done) return "ok";
    return std::to_string(done.error().data->value("bizCode", 0)) + " " + done.error().data->value("detail", std::string());
}

class VideoOutput : public testing::EnglishAppTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    VideoOutput() : EnglishAppTest("app.videoout") {}
    void SetUp() override {
        EnglishAppTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the lines below would run on an app_ that may not be set up.
        if (HasFatalFailure()) return;
        data_ = app_->user_data_dir();
        cache_ = app_->user_cache_dir();
        temp_ = app_->session_temp_dir();
        write_file(data_ / "in.mp4", "source");
        write_file(data_ / "out.mp4", "old");
        stdfs::create_directories(data_ / "folder");
        // The target is a regular file, so a check that follows links would accept this name; it
        // is refused only if the link itself is looked at.
        stdfs::create_symlink(data_ / "out.mp4", data_ / "link.mp4");
        write_file(cache_ / "real" / "v.mp4", "video");
        // The target stays inside the cache directory, so a path through this link can be refused
        // for the link but not for leaving the app's storage.
        stdfs::create_directory_symlink(cache_ / "real", cache_ / "via");
        write_file(dir_.path() / "elsewhere" / "v.mp4", "video");
        // The counterpart of "via": this link leads out of the cache directory, which the runtime
        // check reports with a different message.
        stdfs::create_directory_symlink(dir_.path() / "elsewhere", cache_ / "away");
    }
    stdfs::path data_, cache_, temp_;
};

TEST_F(VideoOutput, GivenPathsAndDefaultNames) {
    EXPECT_EQ(ov_uri_output_text(std::string("ov://userdata/a.mp4")), "ov://userdata/a.mp4");
    EXPECT_EQ(ov_uri_output_text(std::string("a.mp4")), std::nullopt);
    EXPECT_EQ(ov_uri_output_text(std::nullopt), std::nullopt);
    // Plain names are resolved against the user data directory. An existing file may be the
    // target, and so may "new/x.mp4", although SetUp makes no directory "new".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"out.mp4", "ok " + (data_ / "out.mp4").string()},
        {"new/x.mp4", "ok " + (data_ / "new" / "x.mp4").string()},
        {"folder", "1002 compressVideo outputPath must target a regular file"},
        {"link.mp4", "1002 compressVideo outputPath must not target a symlink"},
        {"ov://userdata", "1002 compressVideo outputPath must reference a path under ov://userdata"},
        {"ov://usercache/via/v.mp4", "1002 compressVideo outputPath must not pass through a symlink"},
    };
    for (const auto& [text, expected] : rows) {
        auto got = resolve_given_output_path(*app_, text, "compressVideo");
        // A resolved path gets the same "ok " form as the rows. The error is wrapped again because
        // outcome takes a result without a value, while got holds a path.
        EXPECT_EQ(got ? "ok " + got->string() : outcome(std::unexpected(got.error())), expected) << text;
    }
    // Both calls share the counter. Starting at 7, the names must end in _7 and _8: the value
    // before the increment goes into the name.
    std::atomic<std::uint64_t> counter{7};
    auto first = default_video_output_path(temp_ / "video-thumbnail", "vx", "jpg", counter);
    auto second = default_video_output_path(temp_ / "video-thumbnail", "vx", "jpg", counter);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(stdfs::is_directory(temp_ / "video-thumbnail"));
    EXPECT_TRUE(first->filename().string().starts_with("vx_") && first->filename().string().ends_with("_7.jpg"));
    EXPECT_TRUE(second->filename().string().ends_with("_8.jpg"));
    // A regular file now stands where a parent directory is needed, so "blocked/sub" cannot be
    // created and the call has to report it.
    write_file(data_ / "blocked", "file");
    auto blocked = default_video_output_path(data_ / "blocked" / "sub", "vc", "mp4", counter);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(outcome(std::unexpected(blocked.error())).starts_with("1005 Failed to prepare directory "));
}

TEST_F(VideoOutput, TheOutputMustNotBeTheSource) {
    // A hard link is a second name for the same file and no symlink, so resolving paths cannot
    // reveal it; the check has to compare file identity. Were the link missing, its row below
    // would test an absent file, hence the ASSERT.
    ASSERT_EQ(::link((data_ / "in.mp4").c_str(), (data_ / "hard.mp4").c_str()), 0);
    const std::string same = "1002 compressVideo outputPath must be different from source path";
    // "IN.MP4" counts as the source even where the file system tells letter case apart, so the
    // comparison ignores case. "missing/in.mp4" shares the name but not the directory, and a
    // directory that does not exist is no error here.
    const std::vector<std::pair<stdfs::path, std::string>> rows = {
        {data_ / "IN.MP4", same},
        {data_ / "folder" / ".." / "in.mp4", same},
        {data_ / "." / "in.mp4", same},
        {data_ / "hard.mp4", same},  // the same file under another name
        {data_ / "out.mp4", "ok"},
        {data_ / "missing" / "in.mp4", "ok"},
    };
    for (const auto& [output, expected] : rows)
        EXPECT_EQ(outcome(check_output_differs_from_source(data_ / "in.mp4", output, "compressVideo")), expected)
            << output;
    // One form for a path that may not exist yet.
    EXPECT_EQ(canonicalize_output_path(data_ / "folder" / "new.mp4"), stdfs::canonical(data_ / "folder") / "new.mp4");
    // With the parent missing as well there is nothing to resolve, so the path comes back
    // unchanged.
    EXPECT_EQ(canonicalize_output_path(data_ / "nope" / "new.mp4"), data_ / "nope" / "new.mp4");
    EXPECT_EQ(outcome(std::unexpected(quota_error_to_js_error(transfer::StorageQuotaErrorKind::DestinationAlreadyExists))),
              "1002 DESTINATION_ALREADY_EXISTS");
}

TEST_F(VideoOutput, WhatTheRuntimeReportsIsChecked) {
    const auto out = data_ / "out.mp4";
    // In each pair the first path is the one asked for, the second the one reported. "link.mp4" is
    // judged as a link, not by the file behind it. "via" and "away" are both directory links, but
    // for "away" the answer is that it lies outside storage. The file behind "via" passes under
    // its direct name "real/v.mp4".
    const std::vector<std::pair<std::pair<stdfs::path, stdfs::path>, std::string>> rows = {
        {{out, out}, "ok"},
        {{out, stdfs::path(data_.string() + "//out.mp4")}, "ok"},  // other separators, same file
        {{out, data_ / "in.mp4"},
         "1005 video runtime returned unexpected output path: expected " + out.string() + ", got " +
             (data_ / "in.mp4").string()},
        {{data_ / "gone.mp4", data_ / "gone.mp4"},
         "1005 video runtime output is missing or unreadable at " + (data_ / "gone.mp4").string() +
             ": No such file or directory"},
        {{data_ / "folder", data_ / "folder"}, "1005 video runtime output is not a regular file: " + (data_ / "folder").string()},
        {{data_ / "link.mp4", data_ / "link.mp4"},
         "1005 video runtime output is not a regular file: " + (data_ / "link.mp4").string()},
        {{cache_ / "via" / "v.mp4", cache_ / "via" / "v.mp4"},
         "1005 video output path must not pass through a symlink: " + (cache_ / "via").string()},
        {{cache_ / "away" / "v.mp4", cache_ / "away" / "v.mp4"}, "1005 video output path is outside Orvane-managed storage"},
        {{cache_ / "real" / "v.mp4", cache_ / "real" / "v.mp4"}, "ok"},
    };
    for (const auto& [paths, expected] : rows)
        EXPECT_EQ(outcome(check_video_runtime_output(*app_, paths.first, paths.second)), expected) << paths.second;

    // Over the area's limit: refused and deleted.
    set_fs_storage_limits_for_testing(transfer::StorageLimits{0, 0, 4, 0});
    // The same pair was accepted in the first row, so the new limits alone cause the refusal. This
    // has to stay last, since it deletes out.mp4.
    EXPECT_EQ(outcome(check_video_runtime_output(*app_, out, out)), "1002 USERDATA_QUOTA_EXCEEDED");
    EXPECT_FALSE(stdfs::exists(out));
}

}  // namespace video_output_cases
}  // namespace orvane::logic::fs
