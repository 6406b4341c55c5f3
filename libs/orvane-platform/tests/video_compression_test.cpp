// Video compression and information over ffmpeg and ffprobe: the size, rate
// and bitrate rules as tables, and real clips compressed with each preset,
// cancelled, and refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/video_compression.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(VideoPlan, SizesRatesAndBitrates) {
    struct Case {
        VideoPreset preset;
        VideoSize source;
        double fps;
        std::optional<std::uint32_t> source_bitrate, bitrate_kbps, wanted_fps;
        std::optional<float> resolution;
        VideoEncodePlan expected;
    };
    using P = VideoPreset;
    const Case cases[] = {
        {P::Low, {1920, 1080}, 30, {}, {}, {}, {}, {{640, 360}, {}, 552960}},
        {P::Medium, {1920, 1080}, 30, 5'000'000, {}, {}, {}, {{960, 540}, {}, 1555200}},
        {P::High, {1920, 1080}, 30, {}, {}, {}, {}, {{1280, 720}, {}, 3870720}},
        {P::High, {500, 300}, 30, {}, {}, {}, {}, {{500, 300}, {}, 630000}},
        {P::Custom, {1001, 601}, 30, {}, {}, {}, {}, {{1002, 602}, {}, 1809612}},
        {P::Custom, {1280, 720}, 30, {}, {}, {}, 0.5f, {{640, 360}, {}, 691200}},
        {P::Custom, {1280, 720}, 30, {}, {}, {}, 1.5f, {{1280, 720}, {}, 2764800}},
        {P::Custom, {1280, 720}, 30, {}, 100, {}, {}, {{1280, 720}, {}, 200000}},
        {P::Medium, {1920, 1080}, 30, 150'000, {}, {}, {}, {{960, 540}, {}, 200000}},
        {P::Low, {1920, 1080}, 30, {}, {}, 60, {}, {{640, 360}, {}, 552960}},
        {P::Low, {1920, 1080}, 30, {}, {}, 15, {}, {{640, 360}, 15.0, 276480}},
    };
    for (const auto& c : cases) {
        CompressVideoRequest r;
        r.preset = c.preset;
        r.bitrate_kbps = c.bitrate_kbps;
        r.fps = c.wanted_fps;
        r.resolution = c.resolution;
        const auto plan = plan_video_encode(r, {c.source, c.fps, c.source_bitrate});
        EXPECT_EQ(plan.size, c.expected.size) << c.source.width << "x" << c.source.height;
        EXPECT_EQ(plan.fps, c.expected.fps) << c.source.width;
        EXPECT_EQ(plan.bitrate, c.expected.bitrate) << c.source.width << " preset " << int(c.preset);
    }
    EXPECT_EQ(fit_video_size({3, 3}, 1280), (VideoSize{4, 4}));
}

TEST(VideoPlan, ProgressAndMimeTables) {
    EXPECT_EQ(compress_progress_percent(500'000, 1000), 50);
    EXPECT_EQ(compress_progress_percent(5'000'000, 1000), 100);
    EXPECT_EQ(compress_progress_percent(~0ull, ~0ull), 0) << "no overflow";
    EXPECT_EQ(compress_progress_percent(100, 0), std::nullopt);
    EXPECT_EQ(video_codec_mime("h264"), "video/avc");
    EXPECT_EQ(video_codec_mime("vp9"), "video/x-vnd.on2.vp9");
    EXPECT_EQ(video_codec_mime("theora"), std::nullopt);
    EXPECT_EQ(audio_codec_mime("aac"), "audio/mp4a-latm");
    EXPECT_EQ(audio_codec_mime("pcm_s16le"), "audio/raw");
    EXPECT_EQ(container_mime_for("a/b.M4V"), "video/mp4");
    EXPECT_EQ(container_mime_for("a/b.webm"), "video/webm");
    EXPECT_EQ(container_mime_for("a/b"), std::nullopt);
}

// What one compression published.
struct Published {
    std::mutex mutex;
    std::vector<int> progress;
    std::vector<std::string> completions;
};

struct VideoJob : ::testing::Test {
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_FAIL() << "ffmpeg is not installed (scripts/setup installs it)";
        source = dir.path() / "source.mp4";
        // Each test makes its own source; the encoder's fastest preset makes
        // the same 1080p clip at 20 Mbit/s in a fifth of the time.
        const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 "
                                 "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -b:v 20M "
                                 "-c:a aac -shortest '" +
                                 source.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    CompressVideoRequest request(VideoPreset preset, const fs::path& output) {
        CompressVideoRequest r;
        r.source = source;
        r.output = output;
        r.preset = preset;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        r.cancel = cancel;
        r.progress_id = messaging::messaging_subscribe_callback([this, cancel](messaging::MessagePayload m) {
            const auto json = nlohmann::json::parse(m.json);
            std::lock_guard lock(published.mutex);
            published.progress.push_back(json.at("progress").get<int>());
            if (cancel_at_first) cancel->store(true);
        });
        r.completion_id = messaging::messaging_subscribe_callback([this](messaging::MessagePayload m) {
            std::lock_guard lock(published.mutex);
            published.completions.push_back(m.json);
        });
        return r;
    }
    ostrel::testing::TempDir dir;
    fs::path source;
    Published published;
    bool cancel_at_first = false;
};

TEST_F(VideoJob, EachPresetGivesAnMp4OfItsSizeWithRisingProgressAndOneCompletion) {
    const std::pair<VideoPreset, VideoSize> presets[] = {
        {VideoPreset::Low, {640, 360}}, {VideoPreset::Medium, {960, 540}}, {VideoPreset::High, {1280, 720}}};
    for (const auto& [preset, size] : presets) {
        SCOPED_TRACE(int(preset));
        {
            std::lock_guard lock(published.mutex);
            published.progress.clear();
            published.completions.clear();
        }
        const fs::path out = dir.path() / "out" / (std::to_string(int(preset)) + ".mp4");
        auto r = request(preset, out);
        compress_video(r);
        std::lock_guard lock(published.mutex);
        ASSERT_EQ(published.completions.size(), 1u);
        const auto done = nlohmann::ordered_json::parse(published.completions[0]);
        ASSERT_TRUE(done.at("success").get<bool>()) << published.completions[0];
        std::vector<std::string> keys;
        for (const auto& [k, v] : done.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "path", "width", "height", "durationMs", "size", "mimeType"}));
        EXPECT_EQ(done["width"], size.width);
        EXPECT_EQ(done["height"], size.height);
        EXPECT_NEAR(done["durationMs"].get<double>(), 2000, 100);
        EXPECT_EQ(done["mimeType"], "video/mp4");
        ASSERT_FALSE(published.progress.empty());
        EXPECT_TRUE(std::is_sorted(published.progress.begin(), published.progress.end()));
        EXPECT_EQ(std::adjacent_find(published.progress.begin(), published.progress.end()), published.progress.end())
            << "each value once";
        EXPECT_LE(published.progress.back(), 100);
        auto info = read_video_info(out);
        ASSERT_TRUE(info) << to_string(info.error());
        EXPECT_EQ(info->width, size.width);
        EXPECT_EQ(info->height, size.height);
        EXPECT_EQ(info->video_mime, "video/avc");
        EXPECT_EQ(info->audio_mime, "audio/mp4a-latm");
        EXPECT_EQ(done["size"], info->size);
        // The bitrate follows the preset's rule: bits per pixel × pixels × 30 fps, here below the source's.
        auto plan = plan_video_encode(r, {{1920, 1080}, 30, std::nullopt});
        ASSERT_TRUE(info->bitrate);
        EXPECT_LE(*info->bitrate, plan.bitrate * 1.3) << "target " << plan.bitrate;
        messaging::messaging_unsubscribe(r.progress_id);
        messaging::messaging_unsubscribe(r.completion_id);
    }
}

TEST_F(VideoJob, ACancelLeavesNoFileAndNoCompletion) {
    cancel_at_first = true;
    const fs::path out = dir.path() / "cancelled.mp4";
    auto r = request(VideoPreset::High, out);
    compress_video(r);
    std::lock_guard lock(published.mutex);
    EXPECT_TRUE(published.completions.empty());
    EXPECT_FALSE(fs::exists(out));
    messaging::messaging_unsubscribe(r.progress_id);
    messaging::messaging_unsubscribe(r.completion_id);
}

TEST_F(VideoJob, TheSameFileAndAFileWithoutVideoFail) {
    auto same = request(VideoPreset::Low, dir.path() / "." / "source.mp4");
    compress_video(same);
    {
        std::lock_guard lock(published.mutex);
        ASSERT_EQ(published.completions.size(), 1u);
        EXPECT_EQ(published.completions[0],
                  R"({"success":false,"error":"Invalid parameter: compress_video output path must be different from source path"})");
        published.completions.clear();
    }
    const fs::path text = dir.path() / "notes.txt";
    std::ofstream(text) << "not a video";
    auto none = request(VideoPreset::Low, dir.path() / "copy.mp4");
    none.source = text;
    compress_video(none);
    std::lock_guard lock(published.mutex);
    ASSERT_EQ(published.completions.size(), 1u);
    const auto done = nlohmann::json::parse(published.completions[0]);
    EXPECT_FALSE(done["success"].get<bool>());
    EXPECT_TRUE(done["error"].get<std::string>().find("failed to open") != std::string::npos) << done.dump();
}

}  // namespace
}  // namespace orvane::platform
