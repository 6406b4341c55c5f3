// ov.pickMedia, ov.compressImage and the photo-album calls from scripts of a
// running app, with a scripted file dialog in place of the portal.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "app_script_fixture.h"
#include "device/pooled_promise.h"
#include "fs/fs_api.h"
#include "media/picker.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/platform/image_compress.h"

namespace orvane::logic::media {
namespace {

namespace stdfs = std::filesystem;
using platform::MediaSource;

// Gives the text a test should compare: the detail in the error's data when there is one,
// otherwise the plain message. Business errors carry the first, other errors may have only the
// second.
std::string detail_of(const ApiError& error) {
    if (error.data && error.data->contains("detail")) return (*error.data)["detail"].get<std::string>();
    return error.message;
}

// The dialog the picker shows: records each job and answers with `paths`
// (none: cancelled).
struct ScriptedDialog {
    // Guards both the jobs and the paths, which the runner and the test code share.
    std::mutex mutex;
    std::vector<platform::FileDialogJob> jobs;
    // Empty until a test fills it, so a dialog counts as cancelled by default.
    platform::DialogPaths paths;
    ScriptedDialog() {
        // The installed runner keeps a pointer to this object, which is why the destructor has to
        // take it out again.
        platform::set_file_dialog_runner_for_tests([this](const platform::FileDialogJob& job) {
            std::lock_guard lock(mutex);
            jobs.push_back(job);
            return std::expected<platform::DialogPaths, platform::PlatformError>(paths);
        });
    }
    ~ScriptedDialog() { platform::set_file_dialog_runner_for_tests({}); }
    // Returns a copy made under the lock, so a test can look through the jobs without holding it.
    std::vector<platform::FileDialogJob> shown() {
        std::lock_guard lock(mutex);
        return jobs;
    }
};

class MediaPicking : public testing::AppScriptTest {
protected:
    MediaPicking() : AppScriptTest("app.mediapick") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function. Without this check the
        // script would be started on a half-built app.
        if (HasFatalFailure()) return;
        start_script();
    }
    // Creates the missing parent folders first. The stream is a temporary that closes at the end
    // of its statement, so the bytes are written when the path is returned. The default content is
    // no real image and suits only tests that never decode it.
    stdfs::path write(const stdfs::path& path, std::string_view bytes = "pixels") {
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    ScriptedDialog dialog_;
};

TEST_F(MediaPicking, OptionsAndTokensAreCheckedBeforeAnyDialog) {
    // Three stages in order: a field of the wrong type is a TypeError that names the field in
    // snake case, an unknown token is 1002, and a camera-only pick is 6000. Tokens are lowercased,
    // also outside ASCII ("Ünder" is reported as "ünder"), but not trimmed, so " image" fails.
    // With both lists wrong, mediaType is reported first.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.pickMedia(null)", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.pickMedia({count: '3'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'count': "},
        {"ov.pickMedia({mediaType: 'image'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'media_type': "},
        {"ov.pickMedia({sourceType: 'album'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'source_type': "},
        {"ov.pickMedia({maxDurationSeconds: '2'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'max_duration': "},
        {"ov.pickMedia({mediaType: [' image']})", "err:Error:1002:pickMedia invalid mediaType token \" image\""},
        {"ov.pickMedia({mediaType: ['IMAGE', 'GIF']})", "err:Error:1002:pickMedia invalid mediaType token \"gif\""},
        {"ov.pickMedia({mediaType: ['x'], sourceType: ['y']})", "err:Error:1002:pickMedia invalid mediaType token \"x\""},
        {"ov.pickMedia({sourceType: ['album', 'Ünder']})", "err:Error:1002:pickMedia invalid sourceType token \"ünder\""},
        {"ov.pickMedia({sourceType: ['CAMERA']})",
         "err:Error:6000:pick_media camera capture is not supported on Linux yet"},
    };
    for (const auto& [call, expected] : cases) {
        // Only the start is compared, because the converter adds its own wording after the colon.
        const auto out = settle(call);
        EXPECT_TRUE(out.starts_with(expected)) << call << ": " << out;
    }
    // None of the refused calls may have opened a dialog on the way to its error.
    EXPECT_TRUE(dialog_.shown().empty());
}

TEST_F(MediaPicking, KindsAndSourcesAreReadAsTheRulesSay) {
    using platform::MediaKind;
    // A missing list and an empty one both mean Mixed. Tokens that differ only in case count once,
    // so "video" with "Video" is still a pure video pick.
    const std::pair<std::optional<std::vector<std::string>>, MediaKind> kinds[] = {
        {std::nullopt, MediaKind::Mixed}, {std::vector<std::string>{}, MediaKind::Mixed},
        {std::vector<std::string>{"IMAGE"}, MediaKind::Image}, {std::vector<std::string>{"video", "Video"}, MediaKind::Video},
        {std::vector<std::string>{"image", "video"}, MediaKind::Mixed}};
    for (const auto& [tokens, kind] : kinds) EXPECT_EQ(pick_media_kind(tokens).value(), kind);
    // Repeats are dropped before the platform filter, which keeps only the album.
    EXPECT_EQ(pick_media_sources(std::vector<std::string>{"camera", "album", "camera"}).value(),
              (std::vector<MediaSource>{MediaSource::Album}));
    // A list with nothing but the camera is not emptied or turned into an album pick. It stays, so
    // the pick can fail with the 6000 error checked above.
    EXPECT_EQ(pick_media_sources(std::vector<std::string>{"camera", "Camera"}).value(),
              (std::vector<MediaSource>{MediaSource::Camera}));
    // An empty source list falls back to the album.
    EXPECT_EQ(pick_media_sources(std::vector<std::string>{}).value(), (std::vector<MediaSource>{MediaSource::Album}));

    std::vector<std::string> labels;
    const std::vector<MediaSource> both{MediaSource::Camera, MediaSource::Album};
    // Builds a source sheet that notes the labels it was shown and answers with a fixed index. The
    // index is captured by value because the inner function is used after the outer one has
    // returned.
    const auto sheet = [&](std::optional<std::size_t> index) {
        return [&labels, index](const std::vector<std::string>& shown) -> SourceSheetAnswer {
            labels = shown;
            return index;
        };
    };
    // Index 1 is the second label shown, the album. The labels keep the order of the source list.
    EXPECT_EQ(choose_media_source(both, sheet(1)).value(), std::optional<MediaSource>(MediaSource::Album));
    EXPECT_EQ(labels, (std::vector<std::string>{"Camera", "Album"}));
    // A dismissed sheet is a success holding no source, not an error.
    EXPECT_EQ(choose_media_source(both, sheet(std::nullopt)).value(), std::optional<MediaSource>());
    // Two sources allow only the indexes 0 and 1, so 2 is refused and not clamped.
    EXPECT_EQ(detail_of(choose_media_source(both, sheet(2)).error()), "pickMedia source picker returned invalid index");

    PickMediaOptions options;
    // A fraction goes up to whole seconds (2.5 becomes 3), a negative value means no limit, and
    // 1e12 is held at the largest 32-bit value. Zero stays 0 and does not turn into "no limit".
    for (const auto& [given, expected] : std::vector<std::pair<double, std::optional<std::uint32_t>>>{
             {2.5, 3u}, {-1, std::nullopt}, {1e12, 4294967295u}, {0, 0u}}) {
        options.max_duration_seconds = given;
        EXPECT_EQ(build_media_pick_request(options, MediaKind::Video, MediaSource::Album, std::nullopt).max_duration_seconds,
                  expected)
            << given;
    }
    // The camera name is matched without regard to case. An unknown one such as "side" falls back
    // to the back camera without an error, unlike an unknown media or source token.
    options.camera = "FRONT";
    EXPECT_EQ(build_media_pick_request(options, MediaKind::Video, MediaSource::Album, std::nullopt).camera,
              platform::CameraFacing::Front);
    options.camera = "side";
    EXPECT_EQ(build_media_pick_request(options, MediaKind::Video, MediaSource::Album, std::nullopt).camera,
              platform::CameraFacing::Back);
    // Nine is the count used when the script gives none.
    EXPECT_EQ(build_media_pick_request({}, MediaKind::Video, MediaSource::Album, std::nullopt).count, 9u);
}

TEST_F(MediaPicking, TheDialogShowsTheFiltersOfTheKindAndCancelIsAStatus) {
    // Cancelling resolves the promise with a status and without an entries key, so scripts need no
    // catch for it.
    EXPECT_EQ(settle("ov.pickMedia().then(JSON.stringify)"), R"(ok:{"status":"canceled"})");
    EXPECT_EQ(settle("ov.pickMedia({mediaType: ['IMAGE'], count: 1}).then(JSON.stringify)"), R"(ok:{"status":"canceled"})");
    // A count of -1 is not refused either. The camera is dropped from the sources because the
    // album is there too, so this call reaches the dialog and not the 6000 error.
    EXPECT_EQ(settle("ov.pickMedia({mediaType: ['video'], count: -1, sourceType: ['camera', 'album', 'camera']})"
                     ".then(JSON.stringify)"),
              R"(ok:{"status":"canceled"})");
    // Each call was settled before the next one began, so the jobs stand in call order.
    const auto jobs = dialog_.shown();
    ASSERT_EQ(jobs.size(), 3u);
    // A mixed pick offers three filters with the combined one first, while a pick of one kind
    // offers just its own.
    ASSERT_EQ(jobs[0].filters.size(), 3u);
    EXPECT_EQ(jobs[0].title, "Choose Media");
    EXPECT_EQ(jobs[0].filters[0].name, "Media");
    // No count was given, so the default of 9 allows several files; only the count of 1 in the
    // next job gives Single.
    EXPECT_EQ(jobs[0].mode, platform::FileDialogMode::Multiple);
    ASSERT_EQ(jobs[1].filters.size(), 1u);
    EXPECT_EQ(jobs[1].filters[0].name, "Images");
    EXPECT_EQ(jobs[1].mode, platform::FileDialogMode::Single);
    ASSERT_EQ(jobs[2].filters.size(), 1u);
    EXPECT_EQ(jobs[2].filters[0].name, "Videos");
    // The count of -1 ends up as a multiple choice, not as a single one.
    EXPECT_EQ(jobs[2].mode, platform::FileDialogMode::Multiple);
}

TEST_F(MediaPicking, PicksAreCutToTheCountAndReferencedInPlace) {
    // One file lies inside the app's own data folder and one outside the app's folders, as the two
    // are addressed differently in the result.
    const auto own = write(app_->user_data_dir() / "album" / "mine.png");
    const auto outside = write(dir_.path() / "Pictures" / "holiday.MOV");
    // Eleven times the outside file with the app's own file put in front: twelve picks, of which
    // the default count keeps the first nine.
    std::vector<std::string> twelve(11, outside.string());
    twelve.insert(twelve.begin(), own.string());
    {
        // The lock has to be gone before the pick starts, since the runner takes the same mutex to
        // answer.
        std::lock_guard lock(dialog_.mutex);
        dialog_.paths = twelve;
    }
    // The result goes into a global because settle() gives back only a string, and many checks
    // below read the same object.
    ASSERT_TRUE(context_.eval("globalThis.first = undefined; ov.pickMedia().then((r) => { globalThis.first = r; }); 0"));
    // An evaluation that fails counts as "not yet there", so the wait then ends at its time limit
    // with a failed assertion.
    ASSERT_TRUE(runtime_->run_until([&] { return !context_.eval("first === undefined")->as_bool().value_or(true); },
                                    ostrel::testing::kWaitLimit));
    auto text = [&](const std::string& source) { return context_.eval(source)->to_string().value_or("?"); };
    EXPECT_EQ(text("Object.keys(first).join()"), "status,entries");
    EXPECT_EQ(text("first.status"), "ok");
    EXPECT_EQ(text("first.entries.length"), "9");
    // A file in the app's data folder gets its lasting userdata address. Its type comes from the
    // extension.
    EXPECT_EQ(text("JSON.stringify(first.entries[0])"),
              R"({"uri":"ov://userdata/album/mine.png","fileType":"image","isOriginal":true})");
    // The upper-case .MOV is recognised as a video.
    EXPECT_EQ(text("Object.keys(first.entries[1]).join() + ' ' + first.entries[1].fileType"),
              "uri,fileType,isOriginal video");
    // The form of a random UUID: the third group starts with the version 4, the fourth with 8, 9,
    // a or b.
    const std::regex grant("ov://temp/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto second_uri = text("first.entries[1].uri");
    EXPECT_TRUE(std::regex_match(second_uri, grant)) << second_uri;
    // The same file picked twice receives a separate grant for each entry.
    EXPECT_NE(second_uri, text("first.entries[2].uri"));
    // The grant reads the file where it is: nothing was copied.
    EXPECT_FALSE(stdfs::exists(app_->session_temp_dir() / "media-video"));
}

TEST_F(MediaPicking, PayloadsAreReadAndUnusableEntriesRefused) {
    // The payload is checked from the outside in: JSON, array, the shape of an entry, then the uri
    // itself. Blank uris are skipped, and it is an error when nothing remains. "[object Object]",
    // the text JavaScript makes of a plain object, is caught in any case. A bare file name and a
    // file uri with a host both count as having no path.
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "pickMedia invalid payload: [json.exception.parse_error"},
        {R"({"uri":"/a"})", "pickMedia invalid payload: expected array"},
        {R"([{"fileType":"image"}])", "pickMedia invalid media array payload: entry 0: missing field `uri`"},
        {R"([{"uri":7}])", "pickMedia invalid media array payload: entry 0: `uri` must be a string"},
        {R"([{"uri":"   "}])", "pickMedia invalid payload: every selected entry was unusable"},
        {R"([{"uri":"[OBJECT object]"}])", "pickMedia invalid payload: media uri must be string path, got [object Object]"},
        {R"([{"uri":"holiday.png"}])", "file uri has no path: holiday.png"},
        {R"([{"uri":"file://host/x.png"}])", "file uri has no path: file://host/x.png"},
    };
    for (const auto& [payload, detail] : cases) {
        auto entries = import_picked_media(*app_, payload);
        ASSERT_FALSE(entries) << payload;
        const auto shown = detail_of(entries.error());
        EXPECT_TRUE(shown.starts_with(detail)) << payload << ": " << shown;
    }
    // An empty array is an empty pick and succeeds, unlike a list in which every entry was
    // unusable.
    auto none = import_picked_media(*app_, "[]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    const auto own = write(app_->user_data_dir() / "v.mp4");
    // Blanks around the uri are cut off and the file scheme is removed before the path is looked
    // at.
    auto defaults = import_picked_media(*app_, R"([{"uri":"  file://)" + own.string() + R"(  "}])");
    ASSERT_TRUE(defaults);
    ASSERT_EQ(defaults->size(), 1u);
    EXPECT_EQ((*defaults)[0].uri, "ov://userdata/v.mp4");
    // Without a fileType the entry counts as an image, even for v.mp4: this step does not look at
    // the extension.
    EXPECT_EQ((*defaults)[0].file_type, "image");
    EXPECT_TRUE((*defaults)[0].is_original);
}

TEST_F(MediaPicking, AnEntryThatIsNoLocalPathIsCopiedAndAFailedCopyLeavesNothing) {
    // A slash before a drive letter is no local path here: the copy branch.
    auto copied = import_picked_media(*app_, R"([{"uri":"file:///C:/clip.MOV","fileType":"video","fileExt":".MOV"}])");
    ASSERT_FALSE(copied);
    const auto shown = detail_of(copied.error());
    // The given ".MOV" becomes ".mov" with a single dot, after a fresh 36-character name. The end
    // of the message is the system's own reason and is left open.
    const std::regex form("failed to copy media /C:/clip\\.MOV -> .*/media-video/[0-9a-f-]{36}\\.mov: .*");
    EXPECT_TRUE(std::regex_match(shown, form)) << shown;
    // The target folder is created before the copy and stays after the failure; only the
    // unfinished file must not remain in it.
    ASSERT_TRUE(stdfs::is_directory(app_->session_temp_dir() / "media-video"));
    EXPECT_TRUE(stdfs::is_empty(app_->session_temp_dir() / "media-video"));
}

TEST_F(MediaPicking, CompressImageWritesAJpegIntoTheTempFolder) {
    // A plain grey picture of 80 by 60 pixels with three bytes each, 14400 bytes in all.
    std::vector<std::uint8_t> rgb(std::size_t(80) * 60 * 3, 128);
    auto jpeg = platform::encode_jpeg(rgb.data(), 80, 60, 3, 90);
    ASSERT_TRUE(jpeg);
    write(app_->user_data_dir() / "photo.jpg", *jpeg);
    // The quality of 150 is accepted here and not refused. The script gets an object with a single
    // key, the temp address.
    const auto out = settle("ov.compressImage({path: 'ov://userdata/photo.jpg', compressedWidth: 40, quality: 150})"
                            ".then((r) => Object.keys(r).join() + ' ' + r.uri)");
    EXPECT_TRUE(std::regex_match(out, std::regex("ok:uri ov://temp/[0-9a-f-]{36}"))) << out;
    std::vector<stdfs::path> written;
    for (const auto& entry : stdfs::directory_iterator(app_->session_temp_dir() / "image-compress"))
        written.push_back(entry.path());
    // One call leaves exactly one file. Its real name is a number behind "ov_", which the script
    // does not see in the address it receives.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0].filename().string(), std::regex("ov_[0-9]+\\.jpg")));
    // The file a.png does not exist, yet the first rows fail on their options: these are read
    // before any file is opened. A web address is refused as an argument with 1002, while a
    // missing file is a failed operation with 1005.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.compressImage({})", "err:TypeError:E_MISSING_PROPERTY:Required field 'path' is missing"},
        {"ov.compressImage({path: 'a.png', quality: '9'})",
         "err:TypeError:E_INVALID_ARG:Failed to convert field 'quality': "},
        {"ov.compressImage({path: 'a.png', compressedHeight: true})",
         "err:TypeError:E_INVALID_ARG:Failed to convert field 'compressed_height': "},
        {"ov.compressImage({path: 'https://example.com/a.png'})", "err:Error:1002:"},
        {"ov.compressImage({path: 'ov://userdata/missing.png'})", "err:Error:1005:Failed to open image: "},
    };
    for (const auto& [call, expected] : cases) {
        const auto got = settle(call);
        EXPECT_TRUE(got.starts_with(expected)) << call << ": " << got;
    }
    // A temp limit the new file cannot fit in: refused, and the file is gone.
    stdfs::remove(written[0]);
    // The limits apply beyond this call, so they are reset right after it; otherwise later checks
    // would run under them too.
    fs::set_fs_storage_limits_for_testing(transfer::StorageLimits{1, 0, 0, 0});
    EXPECT_EQ(settle("ov.compressImage({path: 'ov://userdata/photo.jpg'})"), "err:Error:1002:TEMP_QUOTA_EXCEEDED");
    fs::set_fs_storage_limits_for_testing(std::nullopt);
    // The first result was deleted above, so an empty folder proves that the refused output was
    // removed as well.
    EXPECT_TRUE(stdfs::is_empty(app_->session_temp_dir() / "image-compress"));
}

// GIF, BMP and TIFF go through the system's image loaders, picked by the
// extension like the others.
TEST_F(MediaPicking, CompressImageDecodesGifBmpAndTiff) {
    // Turns each pair of hex digits into one byte, so "0a" gives 10. A single digit left at the
    // end would be ignored.
    const auto bytes = [](std::string_view hex) {
        std::string out;
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
            out.push_back(char(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
        return out;
    };
    const auto gif = bytes("47494638396101000100800000ffffff0000002c00000000010001000002024401003b");
    const auto bmp = bytes(
        "424d5a00000000000000360000002800000004000000030000000100180000000000240000000000000000000000000000000000000064"
        "a00064a03c64a07864a0b464500064503c6450786450b464000064003c6400786400b4");
    const auto tiff = bytes(
        "49492a0030000000789c05c1810000000cc3b0821d62108538ce200ef8041c5c3c244edc78913a75ebd507c1440ca9000b000001030001"
        "000000040000000101030001000000030000000201030003000000ba0000000301030001000000080000000601030001000000020000000a"
        "01030001000000010000001101040001000000080000001501030001000000030000001601030001000000030000001701040001000000"
        "270000001c010300010000000100000000000000080008000800");
    // The TIFF bytes are used under two names to show that the extension is matched without regard
    // to case.
    const std::pair<const char*, const std::string*> files[] = {
        {"dot.gif", &gif}, {"grid.bmp", &bmp}, {"grid.tiff", &tiff}, {"grid.TIF", &tiff}};
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        write(app_->user_data_dir() / name, *content);
        // Only the path is given: size and quality are optional.
        const auto out = settle(std::string("ov.compressImage({path: 'ov://userdata/") + name + "'}).then((r) => r.uri)");
        EXPECT_TRUE(std::regex_match(out, std::regex("ok:ov://temp/[0-9a-f-]{36}"))) << out;
    }
    // The extension picks the decoder: a BMP named .gif is not one.
    write(app_->user_data_dir() / "bmp.gif", bmp);
    // The message says "decode" and not "open", so the file was found and read, and the wrong
    // decoder turned it down.
    EXPECT_TRUE(settle("ov.compressImage({path: 'ov://userdata/bmp.gif'})").starts_with("err:Error:1005:Failed to decode image: "));
}

TEST_F(MediaPicking, ThePhotoAlbumChecksThePathThenRefuses) {
    write(app_->user_data_dir() / "a.png");
    // For images the path is checked first: a web address gives 1002, and only a usable path
    // reaches the 6000 answer. The video call answers 6000 even for the number 42, so it does not
    // check its path before refusing.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.saveImageToPhotosAlbum({})", "err:TypeError:E_MISSING_PROPERTY:Required field 'file_path' is missing"},
        {"ov.saveImageToPhotosAlbum({filePath: 'https://example.com/a.png'})", "err:Error:1002:"},
        {"ov.saveImageToPhotosAlbum({filePath: 'ov://userdata/a.png'})",
         "err:Error:6000:save_image_to_photos_album is not supported on Linux yet"},
        {"ov.saveVideoToPhotosAlbum({filePath: 42})",
         "err:Error:6000:save_video_to_photos_album is not supported on Linux yet"},
    };
    for (const auto& [call, expected] : cases) {
        const auto got = settle(call);
        EXPECT_TRUE(got.starts_with(expected)) << call << ": " << got;
    }
}

TEST_F(MediaPicking, SupportRoutinesJoinJobsMapErrorsAndReadFilters) {
    // A job that throws on the pool fails its own call only.
    auto capability = context_.new_promise();
    ASSERT_TRUE(capability);
    // The job throws before it has a result to hand on, so the promise is rejected with a fixed
    // text. The message of the exception does not reach the script.
    device::run_pooled<int>(
        context_, *capability, []() -> int { throw std::runtime_error("job failed inside"); },
        [](const vesk::Context& context, int) { return vesk::Result<vesk::Value>(context.undefined()); });
    // Stored as a global so that settle() can await the promise by its name.
    ASSERT_TRUE(context_.set_global("pooled", capability->promise));
    EXPECT_EQ(settle("pooled"), "err:Error:1005:blocking task panicked");

    // Code and message come from the platform error, while the kind of surface error goes
    // separately into the data as a snake-case string.
    const auto mapped = surface_error_to_js_display(SurfaceErrorKind::UnsupportedPlacement,
                                                    platform::PlatformError::not_supported("tabs are not here"));
    EXPECT_EQ(mapped.code, "E_NOT_SUPPORTED");
    EXPECT_EQ(mapped.message, platform::to_string(platform::PlatformError::not_supported("tabs are not here")));
    EXPECT_EQ(mapped.data, (nlohmann::ordered_json{{"code", "unsupported_placement"}}));

    // A null and an empty filter list both mean no restriction: the dialog opens and is answered
    // as cancelled.
    EXPECT_EQ(settle("ov.pickFile({filters: null}).then(JSON.stringify)"), R"(ok:{"status":"canceled"})");
    EXPECT_EQ(settle("ov.pickFile({filters: []}).then(JSON.stringify)"), R"(ok:{"status":"canceled"})");
    EXPECT_TRUE(settle("ov.pickFile({filters: {}})").starts_with("err:TypeError:E_INVALID_ARG:Failed to convert field 'filters': "));
    // A mistake deep inside an entry, here a string where a list of extensions belongs, is
    // reported for the whole filters field.
    EXPECT_TRUE(settle("ov.pickFile({filters: [{name: 'A', extensions: 'png'}]})")
                    .starts_with("err:TypeError:E_INVALID_ARG:Failed to convert field 'filters': "));
}

}  // namespace
}  // namespace orvane::logic::media
