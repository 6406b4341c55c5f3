// The "url" stream source played by the GStreamer decoder inside a running
// mini-app: a clip made here by ffmpeg from its test source plays to its end
// with its player events in order, its pictures reach the component and its
// duration and end reach the player; pause, a move while paused and play
// again go on from the new place; refused and undecodable sources fail as
// the stream's rules say.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_script_fixture.h"
#include "i18n/error_text.h"
#include "media/stream_decoder.h"
#include "media/url_stream_provider.h"
#include "media/video/context.h"
#include "media/video/events.h"
#include "media/video/stream.h"
#include "orvane/logic/video_player_events.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/messaging_registry.h"
#include "ostrel/testing/eventually.h"

namespace orvane::logic::media {
namespace stream_playback_cases {

using ostrel::testing::eventually_that;
using video::VideoContextState;

// A VP8 WebM clip of `seconds` of ffmpeg's test picture at 15 frames a second, 160 × 120.
bool make_clip(const std::filesystem::path& path, int seconds) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15:duration=" +
                                std::to_string(seconds) + " -c:v libvpx -b:v 200k '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;        // names, in arrival order
    std::vector<nlohmann::json> details;
    std::vector<std::pair<std::uint32_t, double>> commands;
    int frames = 0;
    std::pair<int, int> frame_size;
};

class StreamPlayback : public testing::AppScriptTest {
protected:
    StreamPlayback() : AppScriptTest("app.streamplay") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();  // installs `ov`, and with it the "url" provider
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(app_->user_data_dir());
        // The registry's state of the component, as ov.createVideoContext finds it.
        state_ = video::video_context_state(app_.get(), "cam");
        state_->send_command = [seen = seen_](std::string_view, std::uint32_t kind, double value) {
            std::lock_guard lock(seen->mutex);
            seen->commands.emplace_back(kind, value);
            return std::expected<void, platform::PlatformError>{};
        };
        use_app_stream_decoder(state_, app_id_, [seen = seen_](std::string_view id, std::shared_ptr<platform::StreamFrame> f) {
            std::lock_guard lock(seen->mutex);
            if (id != "cam") return;
            ++seen->frames;
            seen->frame_size = {f->width, f->height};
        });
        // As the video context subscribes: every event steers the state.
        const auto subscription = messaging::messaging_subscribe_callback(
            [seen = seen_, weak = std::weak_ptr<VideoContextState>(state_)](messaging::MessagePayload payload) {
                const auto json = nlohmann::json::parse(payload.json, nullptr, false);
                {
                    std::lock_guard lock(seen->mutex);
                    seen->events.push_back(json.value("event", "?"));
                    seen->details.push_back(json.value("detail", nlohmann::json::object()));
                }
                if (auto s = weak.lock()) video::on_video_player_event("cam", *s, payload.json);
            });
        std::lock_guard lock(state_->subscription_mutex);
        state_->subscription = subscription;
    }
    void TearDown() override {
        if (state_) {
            std::optional<std::uint64_t> subscription;
            {
                std::lock_guard lock(state_->subscription_mutex);
                subscription = state_->subscription;
            }
            if (subscription) messaging::messaging_unsubscribe(*subscription);
            video::drain_stream_stops();
            state_.reset();
        }
        AppScriptTest::TearDown();
    }

    std::string clip(const std::string& name, int seconds) {
        const auto path = app_->user_data_dir() / name;
        EXPECT_TRUE(make_clip(path, seconds)) << "ffmpeg could not make the test clip";
        return "ov://userdata/" + name;
    }
    std::expected<void, ApiError> set_source(const std::string& url, bool live = false) {
        video::StreamSourceRequest request{std::string(kUrlStreamProvider), live, std::nullopt,
                                           nlohmann::json{{"url", url}}.dump()};
        return video::set_stream_source(state_, "cam", request);
    }
    // A new clip of `seconds` as the stream source, played until `awaited` arrives.
    void play_clip(const std::string& name, int seconds, const std::string& awaited) {
        const auto url = clip(name, seconds);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(set_source(url));
        play();
        ASSERT_TRUE(eventually_that(awaited, [&] { return got(awaited); }, seen_events()));
    }
    // What play() does with a stream source, then its command.
    void play() {
        video::stream_play_request("cam", *state_);
        (void)state_->send_command("cam", video::kCommandPlay, 0);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(seen_->mutex);
        return seen_->events;
    }
    std::function<std::string()> seen_events() {
        return [this] {
            std::string all;
            for (const auto& e : events()) all += e + " ";
            return all;
        };
    }
    bool got(const std::string& name, std::size_t count = 1) {
        const auto all = events();
        return std::size_t(std::count(all.begin(), all.end(), name)) >= count;
    }
    bool commanded(std::uint32_t kind) {
        std::lock_guard lock(seen_->mutex);
        return std::any_of(seen_->commands.begin(), seen_->commands.end(), [&](auto& c) { return c.first == kind; });
    }
    bool has_session() {
        std::lock_guard lock(state_->session_mutex);
        return state_->session != nullptr;
    }

    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::shared_ptr<VideoContextState> state_;
    // Where the page's video events are handled.
    messaging::BlockingPool pool_;
};

TEST_F(StreamPlayback, AClipPlaysToItsEndWithItsEventsInOrder) {
    play_clip("short.webm", 1, "ended");
    if (HasFatalFailure()) return;
    EXPECT_EQ(events(), (std::vector<std::string>{"playing", "ended"}));
    ASSERT_TRUE(eventually_that("the ended report", [&] { return commanded(video::kCommandReportEnded); }, [] { return ""; }));
    {
        std::lock_guard lock(seen_->mutex);
        EXPECT_GT(seen_->frames, 0);
        EXPECT_EQ(seen_->frame_size, std::make_pair(160, 120));
        // setStreamSource announces no duration, the stream its own once it is ready.
        std::vector<double> durations;
        for (const auto& [kind, value] : seen_->commands)
            if (kind == video::kCommandSetDuration) durations.push_back(value);
        ASSERT_EQ(durations.size(), 2u);
        EXPECT_EQ(durations[0], 0);
        EXPECT_NEAR(durations[1], 1.0, 0.1);
    }
    // The end leaves the stream paused, without a session.
    EXPECT_TRUE(state_->paused.load());
    EXPECT_FALSE(state_->playing.load());
    EXPECT_FALSE(has_session());
}

TEST_F(StreamPlayback, APausedStreamMovedWhilePausedGoesOnFromThere) {
    play_clip("long.webm", 4, "playing");
    if (HasFatalFailure()) return;
    // What pause() does for a stream that is not live.
    state_->play_intent = false;
    ASSERT_FALSE(state_->paused.exchange(true));
    video::set_session_paused(*state_, "cam", true);
    ASSERT_TRUE(eventually_that("the pause", [&] { return got("pause"); }, seen_events()));
    ASSERT_TRUE(video::seek_stream_session(*state_, "cam", 3.5));
    ASSERT_TRUE(eventually_that("the seek landing", [&] { return got("seeked"); }, seen_events()));
    EXPECT_EQ(state_->resume_position_ms.load(), 3500u);
    play();
    ASSERT_TRUE(eventually_that("the end", [&] { return got("ended"); }, seen_events()));
    // Play again goes to the stored place first (the second landing), then plays.
    EXPECT_EQ(events(), (std::vector<std::string>{"playing", "pause", "seeked", "seeked", "playing", "ended"}));
    std::lock_guard lock(seen_->mutex);
    ASSERT_EQ(seen_->details.size(), 6u);
    EXPECT_EQ(seen_->details[2].value("time", -1.0), 3.5);
    EXPECT_EQ(seen_->details[3].value("time", -1.0), 3.5);
}

TEST_F(StreamPlayback, AVideoThePageTakesAwayEndsItsStreamAndReleasesTheComponent) {
    play_clip("long.webm", 4, "playing");
    if (HasFatalFailure()) return;
    // Another app's component of that id, and another component, are not this one.
    publish_video_player_event("app.other", "cam", R"({"event":"unmount"})");
    publish_video_player_event(app_id_, "elsewhere", R"({"event":"unmount"})");
    publish_video_player_event(app_id_, "cam", R"({"event":"unmount"})");
    ASSERT_TRUE(eventually_that("the release", [&] {
        std::lock_guard lock(state_->subscription_mutex);
        return !state_->subscription.has_value();
    }, seen_events()));
    EXPECT_EQ(events(), (std::vector<std::string>{"playing", "unmount"}));
    EXPECT_FALSE(video::has_stream_source(*state_));
    EXPECT_FALSE(has_session());
    EXPECT_TRUE(state_->paused.load());
    // The decoder shows nothing more.
    video::drain_stream_stops();
    const auto frames = [&] {
        std::lock_guard lock(seen_->mutex);
        return seen_->frames;
    };
    const int after = frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames(), after);
    EXPECT_FALSE(commanded(video::kCommandReportEnded));
}

TEST_F(StreamPlayback, AStreamPausesWhileItsPageIsHiddenAndGoesOnWhenShown) {
    play_clip("long.webm", 4, "playing");
    if (HasFatalFailure()) return;
    publish_video_player_event(app_id_, "cam", R"({"event":"pause","detail":{"reason":"hidden"}})");
    // The page's pause, then the decoder's own.
    ASSERT_TRUE(eventually_that("the decoder pausing", [&] { return got("pause", 2); }, seen_events()));
    EXPECT_TRUE(state_->paused.load());
    EXPECT_FALSE(state_->play_intent.load());
    publish_video_player_event(app_id_, "cam", R"({"event":"playrequest","detail":{}})");
    ASSERT_TRUE(eventually_that("the end", [&] { return got("ended"); }, seen_events()));
    // Going on may first move to where the decoder paused ("seeked").
    auto seen = events();
    std::erase(seen, "seeked");
    EXPECT_EQ(seen, (std::vector<std::string>{"playing", "pause", "pause", "playrequest", "playing", "ended"}));
}

TEST_F(StreamPlayback, RefusedSourcesFailTheStart) {
    (void)clip("present.webm", 1);
    ASSERT_FALSE(HasFailure());
    struct Case {
        std::string params;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {R"({})", "Stream provider start failed: params.url must be a non-empty text"},
        {R"({"url": 5})", "Stream provider start failed: params.url must be a non-empty text"},
        {R"({"url": "ov://userdata/missing.webm"})", "Stream provider start failed: stream source not found: ov://userdata/missing.webm"},
        {R"({"url": "http://localhost:8080/live.webm"})", "Stream provider start failed: network access to localhost is not allowed"},
        {R"({"url": "HTTPS://10.1.2.3/live.webm"})", "Stream provider start failed: network access to 10.1.2.3 is not allowed"},
        {R"({"url": "file:///etc/hostname"})", "Stream provider start failed: the file is outside the app's locations"},
        {R"({"url": "ov://userdata/../../present.webm"})", ""},  // any refusal: the path leaves the app's files
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(state_->source_mutex);
            state_->source = video::StreamSource{std::string(kUrlStreamProvider), c.params};
        }
        auto started = video::resume_stream_session(*state_, "cam");
        ASSERT_FALSE(started) << c.params;
        const auto detail = started.error().data ? started.error().data->value("detail", "") : "";
        if (c.detail.empty()) EXPECT_TRUE(detail.starts_with("Stream provider start failed: ")) << detail;
        else EXPECT_EQ(detail, c.detail) << c.params;
        EXPECT_FALSE(has_session());
    }
}

TEST_F(StreamPlayback, AnUndecodableSourceReportsADecodingFailure) {
    {
        std::ofstream out(app_->user_data_dir() / "noise.webm", std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(char((i * 7919) & 0xFF));
    }
    ASSERT_TRUE(set_source("ov://userdata/noise.webm"));
    play();
    ASSERT_TRUE(eventually_that("the failure", [&] { return got("waiting"); }, seen_events()));
    EXPECT_EQ(events(), std::vector<std::string>{"waiting"});
    std::lock_guard lock(seen_->mutex);
    EXPECT_EQ(seen_->details[0].value("reason", ""), "decode_failed");
    EXPECT_FALSE(seen_->details[0].value("errMsg", "").empty());
    EXPECT_EQ(seen_->frames, 0);
}

}  // namespace stream_playback_cases
}  // namespace orvane::logic::media
