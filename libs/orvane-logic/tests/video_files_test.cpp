// ov.extractVideoThumbnail, ov.getVideoInfo and ov.host.screenshot from
// scripts of a running app. The clips are made by ffmpeg in each test.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "fs/fs_api.h"
#include "media/app_screenshot.h"
#include "media/video_file.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/logic/script_api.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/testing/running_app.h"
#include "orvane/platform/image_codec.h"

// POSIX leaves this declaration to the program. make_clip hands it to the child, so ffmpeg runs
// with the environment of the test.
extern char** environ;

namespace orvane::logic::media {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Creates the parent folders and replaces any old content. The stream is a temporary, so the file
// is closed and complete when the statement ends.
void write_all(const stdfs::path& p, std::string_view text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// ffmpeg with `args`; whether it wrote the clip.
bool make_clip(const std::vector<std::string>& args, const stdfs::path& out) {
    // -nostdin keeps ffmpeg off the input of the test run, and -y lets it overwrite without
    // asking. The output goes last because ffmpeg applies options to the file that follows them.
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out.string());
    // The pointers refer into the strings of `all`, so that vector must not change after this
    // point. The null entry added below marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so anything but zero means that no child was
    // started.
    if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, hence the order of the tests. The
    // file is checked as well as the status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stdfs::exists(out);
}

class VideoFiles : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    VideoFiles() : AppScriptTest("app.videofiles") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
        // Checked once more because start_script can fail too, and the clips are of no use without
        // a running app.
        if (HasFatalFailure()) return;
        data_ = app_->user_data_dir();
        // VP8 in WebM without sound, red for half a second and then blue.
        ASSERT_TRUE(make_clip({"-f", "lavfi", "-i",
                               "color=c=red:s=320x240:r=10:d=1,drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:"
                               "enable='gte(t,0.5)'",
                               "-c:v", "libvpx", "-b:v", "300k"},
                              data_ / "clip.webm"));
        // MPEG-4 video with AAC sound in MP4.
        ASSERT_TRUE(make_clip({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                               "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"},
                              data_ / "clip.mp4"));
    }
    // The centre pixel of a written picture as "r,g,b".
    static std::string centre_of(const stdfs::path& file) {
        const auto bytes = read_all(file);
        auto image = platform::decode_image_rgba(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // The error text goes back as the colour, so a failed comparison prints the reason.
        if (!image) return "undecodable: " + image.error().text;
        // Four bytes per pixel, row by row. For 320×240 the index is (120 × 320 + 160) × 4 =
        // 154240. The cast makes the product a std::size_t from the start.
        const auto* p = &image->pixels[(std::size_t(image->height / 2) * image->width + image->width / 2) * 4];
        // Gives two characters, R or - for red above 200 and B or - for blue above 200: a red
        // frame is "R-", a blue one "-B". The threshold leaves room for the losses of video and
        // JPEG coding, which shift pure colours a little.
        return (p[0] > 200 ? "R" : "-") + std::string(p[2] > 200 ? "B" : "-");
    }
    // A folder that does not exist counts as empty. The order of the entries is not defined, so
    // callers should not rely on it when there are several.
    std::vector<stdfs::path> files_in(const stdfs::path& folder) {
        std::vector<stdfs::path> out;
        if (stdfs::exists(folder))
            for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path());
        return out;
    }
    // Looks at the entries directly in the user data folder, not in its subfolders, for a
    // temporary file left beside an output.
    bool no_sibling_left() {
        for (const auto& e : stdfs::directory_iterator(data_))
            if (e.path().filename().string().find(".orvane-tmp-") != std::string::npos) return false;
        return true;
    }
    stdfs::path data_;
};

// Appended to a call to turn its result into one line: the keys in their order, then uri, width,
// height and type.
constexpr const char* kShape = ".then((r) => [Object.keys(r).join(), r.uri, r.width, r.height, r.type].join(' '))";

TEST_F(VideoFiles, ADefaultThumbnailIsAJpegOfTheFirstFrameInTheTempFolder) {
    // The spaces around the path are part of the test: they are trimmed before the URI is read.
    const auto out = settle(std::string("ov.extractVideoThumbnail({path: ' ov://userdata/clip.webm '})") + kShape);
    EXPECT_TRUE(std::regex_match(out, std::regex("ok:uri,width,height,type ov://temp/[0-9a-f-]{36} 320 240 image/jpeg")))
        << out;
    // The URI shows just an id, so the file itself is looked for in the folder of the session.
    // There has to be exactly one before written[0] is read.
    const auto written = files_in(app_->session_temp_dir() / "video-thumbnail");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0].filename().string(), std::regex("vx_[0-9]{13}_[0-9]+\\.jpg")));
    // The opening bytes of a JPEG, so the content agrees with the type that was reported.
    EXPECT_EQ(read_all(written[0]).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(centre_of(written[0]), "R-");

    struct Row {
        std::string options, expected;
    };
    // The clip is 320×240, and a limit keeps its 4:3 shape: width 100 gives 75 lines, height 60
    // gives 80 columns, width 32 gives 24. A limit of zero or less counts as none, and 1000 does
    // not enlarge the picture. A quality outside the usual range is accepted. The ending .PNG
    // selects the format in either case of letters, and the folder shots is created on the way.
    const Row rows[] = {
        {"maxWidth: 100", "ok:uri,width,height,type ov://temp/ 100 75 image/jpeg"},
        {"maxHeight: 60, maxWidth: 0", "ok:uri,width,height,type ov://temp/ 80 60 image/jpeg"},
        {"maxWidth: -1, quality: 150", "ok:uri,width,height,type ov://temp/ 320 240 image/jpeg"},
        {"maxWidth: 1000, quality: -3, outputPath: ''", "ok:uri,width,height,type ov://temp/ 320 240 image/jpeg"},
        {"outputPath: 'ov://userdata/shots/still.PNG', maxWidth: 32",
         "ok:uri,width,height,type ov://userdata/shots/still.PNG 32 24 image/png"},
    };
    for (const auto& row : rows) {
        auto got = settle("ov.extractVideoThumbnail({path: 'ov://userdata/clip.webm', " + row.options + "})" + kShape);
        // The id in a temp URI differs from run to run, so it is cut out before the comparison.
        // The userdata row is left as it is.
        got = std::regex_replace(got, std::regex("ov://temp/[0-9a-f-]{36}"), "ov://temp/");
        EXPECT_EQ(got, row.expected) << row.options;
    }
    // Bytes 1 to 3 of the PNG signature.
    EXPECT_EQ(read_all(data_ / "shots" / "still.PNG").substr(1, 3), "PNG");
    EXPECT_TRUE(no_sibling_left());
}

TEST_F(VideoFiles, TheFrameAtTheTimeIsTakenAndATimePastTheEndGivesTheLast) {
    // At 450 ms the frame from 400 ms is showing, so the picture is red. 500 ms still counts
    // towards that frame, and 560 ms falls into the first blue one. A negative time is taken as
    // the start, and 99000 ms gives the last frame.
    const std::pair<std::string, std::string> rows[] = {
        // Frames every 100 ms, blue from 500 ms: the frame at 400 ms lasts until 500 ms.
        {"timeMs: -5", "R-"}, {"timeMs: 0", "R-"}, {"timeMs: 200", "R-"}, {"timeMs: 450", "R-"},
        {"timeMs: 500", "R-"}, {"timeMs: 560", "-B"}, {"timeMs: 700", "-B"}, {"timeMs: 99000", "-B"},
    };
    int n = 0;
    for (const auto& [options, colour] : rows) {
        // Each row writes a file of its own, so a picture left by an earlier row cannot satisfy
        // the colour check.
        const auto name = "t" + std::to_string(n++) + ".png";
        const auto got = settle("ov.extractVideoThumbnail({path: 'ov://userdata/clip.webm', outputPath: 'ov://userdata/" +
                                name + "', " + options + "}).then((r) => r.uri)");
        EXPECT_EQ(got, "ok:ov://userdata/" + name) << options;
        EXPECT_EQ(centre_of(data_ / name), colour) << options;
    }
}

TEST_F(VideoFiles, AnExistingOutputSurvivesEveryFailureAndTheArgumentsAreChecked) {
    // Plain text instead of a picture, so any write to the file, even of a valid image, would be
    // noticed.
    write_all(data_ / "keep.jpg", "the old picture");
    write_all(data_ / "notvideo.mp4", "no video in here");
    // Headers that claim huge frames: 60000×60000 the probe itself refuses;
    // 12000×12000 (549 MiB of RGBA) is refused by our limit before any frame is read.
    write_all(data_ / "huge.y4m", "YUV4MPEG2 W60000 H60000 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
    write_all(data_ / "large.y4m", "YUV4MPEG2 W12000 H12000 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
    // The first three rows fail while reading the source, with the existing keep.jpg as their
    // output. CLIP.webm differs from the source only in case and is still treated as the same
    // file. The string '100' is not converted to a number, and the messages name the fields in
    // snake case.
    const std::pair<std::string, std::string> rows[] = {
        {"{path: 'ov://userdata/notvideo.mp4', outputPath: 'ov://userdata/keep.jpg'}", "err:Error:1005:failed to open "},
        {"{path: 'ov://userdata/huge.y4m', outputPath: 'ov://userdata/keep.jpg'}", "err:Error:1005:failed to open "},
        {"{path: 'ov://userdata/large.y4m', outputPath: 'ov://userdata/keep.jpg'}", "err:Error:1005:frame conversion failed"},
        {"{path: 'ov://userdata/clip.webm', outputPath: 'ov://userdata/CLIP.webm'}",
         "err:Error:1002:extractVideoThumbnail outputPath must be different from source path"},
        {"{path: 'ov://userdata/clip.webm', maxWidth: '100'}",
         "err:TypeError:E_INVALID_ARG:Failed to convert field 'max_width': "},
        {"{path: 'ov://userdata/clip.webm', timeMs: 'x'}", "err:TypeError:E_INVALID_ARG:Failed to convert field 'time_ms': "},
        {"{}", "err:TypeError:E_MISSING_PROPERTY:Required field 'path' is missing"},
        {"5", "err:TypeError:E_TYPE:Not JS Object"},
        {"{path: 'https://example.com/a.mp4'}", "err:Error:1002:"},
    };
    for (const auto& [options, expected] : rows) {
        // Compared by prefix, because some of the messages go on with details that are not fixed
        // here.
        const auto got = settle("ov.extractVideoThumbnail(" + options + ")");
        EXPECT_TRUE(got.starts_with(expected)) << options << ": " << got;
    }
    EXPECT_EQ(read_all(data_ / "keep.jpg"), "the old picture");
    // A userdata limit the new picture cannot fit in.
    logic::fs::set_fs_storage_limits_for_testing(transfer::StorageLimits{0, 0, 1, 0});
    // The source is fine this time, so the failure belongs to storing the result: the old file
    // must still be there when the new one is turned away for its size.
    EXPECT_EQ(settle("ov.extractVideoThumbnail({path: 'ov://userdata/clip.webm', outputPath: 'ov://userdata/keep.jpg'})"),
              "err:Error:1002:USERDATA_QUOTA_EXCEEDED");
    EXPECT_EQ(read_all(data_ / "keep.jpg"), "the old picture");
    // Lifts the test limit again, or the successful call below would be refused too. The checks in
    // between are EXPECTs, so this line is reached even when one of them fails.
    logic::fs::set_fs_storage_limits_for_testing(std::nullopt);
    // Covers all the failed calls above, including the one stopped by the quota.
    EXPECT_TRUE(no_sibling_left());
    // With room, the same call replaces it.
    EXPECT_EQ(settle("ov.extractVideoThumbnail({path: 'ov://userdata/clip.webm', outputPath: 'ov://userdata/keep.jpg'})"
                     ".then((r) => r.type)"),
              "ok:image/jpeg");
    EXPECT_EQ(read_all(data_ / "keep.jpg").substr(0, 2), "\xFF\xD8");
}

TEST_F(VideoFiles, VideoInformationOfBothClips) {
    // The path is inserted as script source, so callers bring their own quotes. Entries come out
    // as key=value in the order of the object, which makes that order part of the expectation.
    const auto info = [&](const std::string& path) {
        return settle("ov.getVideoInfo({path: " + path +
                      "}).then((r) => Object.entries(r).map(([k, v]) => k + '=' + v).join(' '))");
    };
    // The answer has no bitrate and no audioCodec: a value that is not known is left out instead
    // of being given as null. The MP4 clip below has both.
    EXPECT_EQ(info("'ov://userdata/clip.webm'"),
              "ok:width=320 height=240 durationMs=1000 size=" + std::to_string(stdfs::file_size(data_ / "clip.webm")) +
                  " fps=10 type=video/webm videoCodec=video/x-vnd.on2.vp8 hasAudio=false path=ov://userdata/clip.webm");
    const auto mp4 = info("' " + (data_ / "clip.mp4").string() + " '");
    // The duration may be anything from 1000 to 1099 ms, since the AAC sound need not end exactly
    // on the second.
    EXPECT_TRUE(std::regex_match(mp4, std::regex("ok:width=160 height=120 durationMs=10[0-9][0-9] size=[0-9]+ bitrate=[0-9]+ "
                                                 "fps=10 type=video/mp4 videoCodec=video/mp4v-es hasAudio=true "
                                                 "audioCodec=audio/mp4a-latm path=ov://userdata/clip.mp4")))
        << mp4;
    // The same clip in the cache folder with an upper-case ending: type and URI must still be
    // found.
    write_all(app_->user_cache_dir() / "c.MP4", read_all(data_ / "clip.mp4"));
    EXPECT_TRUE(info("'ov://usercache/c.MP4'").ends_with("type=video/mp4 videoCodec=video/mp4v-es hasAudio=true "
                                                         "audioCodec=audio/mp4a-latm path=ov://usercache/c.MP4"));
    write_all(data_ / "notvideo.webm", "text");
    EXPECT_TRUE(info("'ov://userdata/notvideo.webm'").starts_with("err:Error:1005:failed to open ")) << info("'ov://userdata/notvideo.webm'");
    EXPECT_EQ(settle("ov.getVideoInfo({})"), "err:TypeError:E_MISSING_PROPERTY:Required field 'path' is missing");
    EXPECT_EQ(settle("ov.getVideoInfo(null)"), "err:TypeError:E_TYPE:Not JS Object");
    // A path outside the app's folders is refused. The code is left open, and the answer is
    // printed if the check fails.
    EXPECT_TRUE(info("'/etc/passwd'").starts_with("err:Error:")) << info("'/etc/passwd'");
}

TEST(VideoCodecNames, AreBroughtIntoOneForm) {
    // Names are trimmed and compared without regard to case, and aliases lead to one MIME type: "
    // H.264 " and "video/x-h264" both give video/avc. An unknown name is kept if it already has
    // the video/ form, while the bare "theora" gives nothing. White space inside the subtype, the
    // no-break space included, makes the name invalid.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {" H.264 ", "video/avc"},     {"video/x-h264", "video/avc"},  {"HVC1", "video/hevc"},
        {"vp08", "video/x-vnd.on2.vp8"}, {"video/vp9", "video/x-vnd.on2.vp9"}, {"av1", "video/av01"},
        {"mp4v", "video/mp4v-es"},   {"mpeg-2", "video/mpeg2"},      {"MJPEG", "video/mjpeg"},
        {"video/x-custom", "video/x-custom"}, {"video/", std::nullopt}, {"video/ x", std::nullopt},
        {"video/a\u00a0b", std::nullopt}, {"theora", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [name, canonical] : rows) EXPECT_EQ(normalize_video_codec(name), canonical) << name;
}

// The host's windows: "7" gives a PNG, "9" bytes without a PNG header.
class FakeWindows : public control_runtime::WindowBackend {
public:
    // Window "7" comes first with 30×20, the size of the picture that capture_png makes for it.
    std::vector<control_runtime::BackendWindow> windows() override {
        return {{"7", "Ostrel", true, true, false, 30, 20}, {"9", "Other", true, false, false, 5, 5}};
    }
    std::expected<std::vector<std::uint8_t>, platform::PlatformError> capture_png(const std::string& id) override {
        // Four bytes that are no picture, yet a successful capture, so the caller has to cope with
        // content it cannot measure.
        if (id == "9") return std::vector<std::uint8_t>{'n', 'o', 'p', 'e'};
        // 30 × 20 pixels of 4 bytes make 2400 bytes, all set to 200.
        platform::RgbaImage image{30, 20, std::vector<std::uint8_t>(30 * 20 * 4, 200)};
        auto png = platform::encode_png_rgba(image);
        // The codec's error type differs from the one this method returns, so its text is carried
        // over.
        if (!png) return std::unexpected(platform::PlatformError::platform(png.error().text));
        return std::move(*png);
    }
    // Reports the window itself with the point unchanged, as if it had no child windows.
    std::pair<std::string, control_runtime::ClientPoint> child_at(const std::string& id,
                                                                  control_runtime::ClientPoint p) override {
        return {id, p};
    }
    control_runtime::ClientPoint client_to_screen(const std::string&, control_runtime::ClientPoint p) override { return p; }
    std::string focus_window(const std::string& id) override { return id; }
    // Accepts the message and drops it; the tests here do not look at posted input.
    std::expected<void, platform::PlatformError> post(const control_runtime::PostedMessage&) override { return {}; }
};

class Screenshot : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    // This id is for the app that the base class sets up. SetUp then points app_ to a second one,
    // which runs the scripts.
    Screenshot() : AppScriptTest("app.shothome") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        // The Control app: the home app, installed like any app.
        const std::string id = "app.shotcontrol";
        // The folder is named by the fingermark of the id and must hold the manifest before
        // create_home_ovapp is called for that id.
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(id, false);
        stdfs::create_directories(bundle);
        std::ofstream(bundle / "ovapp.json") << ovapp::test::shop_manifest(id);
        auto created = ovapp::create_home_ovapp(id, platform_, pool_, false);
        // Fatal, because the lines below dereference the created app.
        ASSERT_TRUE(created);
        (*created)->set_shutdown_gate(manager_->gate);
        // The services start once the shutdown gate is set, and the app enters the instance map
        // after that. app_ has to be replaced before start_script, so that the script runs in the
        // Control app.
        ovapp::start_instance_services(*created);
        ovapp::insert_instance_if_absent(manager_->instances, id, *created);
        app_ = *created;
        start_script();
    }
    // The backend is installed for the whole process, so it is taken away here, or later tests
    // would find the fake windows.
    void TearDown() override {
        control_runtime::install_window_backend(nullptr);
        AppScriptTest::TearDown();
    }

    control_runtime::ControlServer control_;
};

TEST_F(Screenshot, AWindowBecomesAPngInTheTempFolderAndTwoInOneMillisecondStayApart) {
    // Clears any backend first, so that the next call shows the answer for a host without one.
    control_runtime::install_window_backend(nullptr);
    EXPECT_EQ(settle("ov.host.screenshot()"), "err:Error:4000:platform is not initialized");
    control_runtime::install_window_backend(std::make_shared<FakeWindows>());
    // A clock that stands still puts every screenshot of this test into the same millisecond,
    // which forces the name clash examined below.
    set_screenshot_clock_for_testing([] { return std::uint64_t(1735689600000); });
    const std::string shape = ".then((r) => [Object.keys(r).join(), r.uri, r.width, r.height].join(' '))";
    const auto first = settle("ov.host.screenshot()" + shape);
    EXPECT_TRUE(std::regex_match(first, std::regex("ok:uri,width,height ov://temp/[0-9a-f-]{36} 30 20"))) << first;
    // null as the options works like no options at all.
    const auto second = settle("ov.host.screenshot(null)" + shape);
    EXPECT_TRUE(std::regex_match(second, std::regex("ok:uri,width,height ov://temp/[0-9a-f-]{36} 30 20"))) << second;
    EXPECT_NE(first, second);
    const auto folder = app_->session_temp_dir() / "app-screenshot";
    EXPECT_TRUE(stdfs::exists(folder / "ov_1735689600000.png"));
    // The name of the first picture is taken, so the second one moves on by a single millisecond,
    // from …000 to …001, instead of overwriting it.
    EXPECT_TRUE(stdfs::exists(folder / "ov_1735689600001.png"));
    EXPECT_EQ(read_all(folder / "ov_1735689600000.png").substr(1, 3), "PNG");
    // The number 9 is accepted for the window "9". Its bytes have no PNG header to read a size
    // from, so width and height are left out and the call still succeeds.
    EXPECT_EQ(settle("ov.host.screenshot({windowId: 9}).then((r) => Object.keys(r).join())"), "ok:uri");
    EXPECT_TRUE(settle("ov.host.screenshot({windowId: 'x'})").starts_with("err:Error:1002:window id must be a numeric"));
    // The id is turned into text by the script engine. When toString throws, the call reports a
    // field that could not be converted, not a window id that is not numeric.
    EXPECT_TRUE(settle("ov.host.screenshot({windowId: {toString() { throw 1; }}})")
                    .starts_with("err:TypeError:E_INVALID_ARG:Failed to convert field 'window_id': "));
}

}  // namespace
}  // namespace orvane::logic::media
