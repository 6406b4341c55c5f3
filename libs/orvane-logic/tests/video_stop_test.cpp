// A video context's stop() and exitFullScreen() over recording fakes of the
// native component, its stream session and its decoder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <orvane/log/logging.h>
#include <orvane/log/testing/log_capture.h>
#include <vector>

#include "media/video_stop.h"

namespace orvane::logic::media {
namespace {

using platform::PlatformError;

// The code is recorded before the failure is decided, so a refused command still appears in codes.
// The value argument is dropped.
struct RecordedCommands final : VideoCommands {
    std::expected<void, PlatformError> send_command(std::uint32_t code, double) override {
        codes.push_back(code);
        if (fail) return std::unexpected(PlatformError::platform("component gone"));
        return {};
    }
    std::vector<std::uint32_t> codes;
    bool fail = false;
};

// A promise can be fulfilled once, so a second stop() on the same session would throw. The error
// it returns lets a test look for the warning.
struct RecordedSession final : StreamSession {
    std::expected<void, std::string> stop() override {
        stopped.set_value();
        return std::unexpected(std::string("pipe closed"));
    }
    std::promise<void> stopped;
};

struct RecordedDecoder final : StreamDecoder {
    std::expected<void, PlatformError> reset_stream() override {
        ++resets;
        if (fail) return std::unexpected(PlatformError::platform("decoder busy"));
        return {};
    }
    int resets = 0;
    bool fail = false;
};

class VideoStop : public ::testing::Test {
protected:
    VideoStop() {
        record_.component_id = "video-1";
        record_.commands = commands_;
        // Counts the calls but hands out the same decoder, so a test can tell a new decoder from
        // another reset of the kept one.
        record_.create_decoder = [this]() -> std::expected<std::shared_ptr<StreamDecoder>, PlatformError> {
            ++decoders_made_;
            return decoder_;
        };
    }
    // Both flags start true, so a stop that forgets to clear either one is noticed.
    void stream(bool live) {
        record_.stream->source = "stream://camera";
        record_.stream->live = live;
        record_.stream->play_intent = true;
        record_.stream->paused = true;
    }

    std::shared_ptr<RecordedCommands> commands_ = std::make_shared<RecordedCommands>();
    std::shared_ptr<RecordedDecoder> decoder_ = std::make_shared<RecordedDecoder>();
    int decoders_made_ = 0;
    VideoContextRecord record_;
};

TEST_F(VideoStop, WithoutAStreamSourceOnlyTheStopCommandIsSent) {
    ASSERT_TRUE(video_context_stop(record_));
    EXPECT_EQ(commands_->codes, std::vector<std::uint32_t>{kVideoStop});
    EXPECT_EQ(decoders_made_, 0);
}

TEST_F(VideoStop, AStreamIsTornDownAndStoppingTwiceResetsAgain) {
    // Capturing has to begin before the stop, because the warning is logged from another thread.
    log::testing::LogCapture logs;
    stream(true);
    auto session = std::make_shared<RecordedSession>();
    // Taken while the test still holds the session; the future stays valid after the session is
    // gone.
    auto stopped = session->stopped.get_future();
    record_.stream->session = session;
    // Leaves the record as the sole owner, so the code that stops the session must itself keep it
    // alive until stop() has returned.
    session.reset();

    ASSERT_TRUE(video_context_stop(record_));
    stopped.wait();  // on its own thread
    EXPECT_FALSE(record_.stream->session);
    EXPECT_FALSE(record_.stream->play_intent);
    EXPECT_FALSE(record_.stream->paused);
    EXPECT_TRUE(record_.stream->source) << "a later play() may start again";
    EXPECT_EQ(*record_.stream->generation, 1u);
    EXPECT_EQ(decoder_->resets, 1);

    ASSERT_TRUE(video_context_stop(record_));
    EXPECT_EQ(*record_.stream->generation, 2u) << "once per call of a live stream";
    EXPECT_EQ(decoder_->resets, 2);
    EXPECT_EQ(decoders_made_, 1) << "the decoder is kept";
    EXPECT_EQ(commands_->codes, (std::vector<std::uint32_t>{kVideoStop, kVideoStop}));
    // stop() fulfils the promise before it returns its error, so stopped.wait() does not prove
    // that the warning is written yet. It has to be waited for separately.
    logs.wait_for("Failed to stop stream session: pipe closed");
}

TEST_F(VideoStop, FailuresOfTheResetWarnAndOfTheCommandAreTheResult) {
    log::testing::LogCapture logs;
    stream(false);
    decoder_->fail = true;
    // A decoder that fails to reset costs a warning, not the result: the stop still succeeds.
    ASSERT_TRUE(video_context_stop(record_));
    EXPECT_EQ(logs.count_containing("stop reset_stream failed component_id=video-1 err=Internal error (decoder busy)"), 1u);
    EXPECT_EQ(*record_.stream->generation, 0u) << "not live";

    // The decoder still fails too, yet the error returned carries the command's text, "component
    // gone".
    commands_->fail = true;
    auto failed = video_context_stop(record_);
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().data);
    EXPECT_EQ((*failed.error().data)["bizCode"], 1005);
    EXPECT_EQ((*failed.error().data)["detail"], "component gone");
}

TEST_F(VideoStop, ExitFullScreenSendsOnlyItsCommand) {
    stream(true);
    auto session = std::make_shared<RecordedSession>();
    // This session must come through untouched: still in the record, with paused still true and no
    // decoder made.
    record_.stream->session = session;
    ASSERT_TRUE(video_context_exit_full_screen(record_));
    EXPECT_EQ(commands_->codes, std::vector<std::uint32_t>{kVideoExitFullScreen});
    EXPECT_EQ(record_.stream->session, session);
    EXPECT_TRUE(record_.stream->paused);
    EXPECT_EQ(decoders_made_, 0);
    commands_->fail = true;
    EXPECT_FALSE(video_context_exit_full_screen(record_));
}

}  // namespace
}  // namespace orvane::logic::media
