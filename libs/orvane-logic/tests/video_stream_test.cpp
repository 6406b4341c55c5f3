// Stream sessions and the player events that steer them, against a fake
// provider, session and decoder: the flag changes of every event, one start
// for racing resumes, stale reports, seeks and the spacing of live recovery.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/video/events.h"
#include "media/video/stream.h"

namespace orvane::logic::media::video {
namespace video_stream_cases {

// Shared by the test and its fakes, which hold it by shared_ptr, so it lives as long as any
// session or decoder that a worker still uses. The counters are atomic because stops and resets
// run on worker threads; the mutex covers hold, released and last_start.
struct Counts {
    std::atomic<int> starts{0}, stops{0}, pauses{0}, resumes{0}, seeks{0}, resets{0}, decoders{0}, decoder_stops{0};
    std::atomic<bool> reuse{true};
    std::atomic<int> reset_failures{0};  // the next resets that fail
    std::optional<StreamStartContext> last_start;
    std::mutex mutex;
    // When set, start waits until `release` is raised.
    bool hold = false;
    bool released = false;
    std::condition_variable changed;
};

class FakeSession : public StreamSession {
public:
    explicit FakeSession(std::shared_ptr<Counts> c) : c_(std::move(c)) {}
    // The comma operator counts the call and then yields success; the other session methods do the
    // same.
    std::expected<void, std::string> stop() override { return ++c_->stops, std::expected<void, std::string>{}; }
    std::expected<void, std::string> pause() override { return ++c_->pauses, std::expected<void, std::string>{}; }
    std::expected<void, std::string> resume() override { return ++c_->resumes, std::expected<void, std::string>{}; }
    std::expected<void, std::string> seek(double) override { return ++c_->seeks, std::expected<void, std::string>{}; }

private:
    std::shared_ptr<Counts> c_;
};

class FakeProvider : public StreamProvider {
public:
    explicit FakeProvider(std::shared_ptr<Counts> c) : c_(std::move(c)) {}
    std::expected<std::unique_ptr<StreamSession>, std::string> start(const std::string&,
                                                                    StreamStartContext context) override {
        // The wait gives up the mutex, so a test can see the start counted and raise released
        // while this call is still blocked. Counting comes before the notify, so a test that wakes
        // up finds the new number. With hold false the call passes straight through.
        std::unique_lock lock(c_->mutex);
        ++c_->starts;
        c_->changed.notify_all();
        c_->changed.wait(lock, [&] { return !c_->hold || c_->released; });
        // Overwritten by each start, so a test that wants the reports of an older session has to
        // copy the context first.
        c_->last_start = std::move(context);
        return std::make_unique<FakeSession>(c_);
    }
    bool identity_changed(const std::string&, const std::string&) override { return false; }

private:
    std::shared_ptr<Counts> c_;
};

class FakeDecoder : public StreamDecoder {
public:
    explicit FakeDecoder(std::shared_ptr<Counts> c) : c_(std::move(c)) {}
    // The one answer of this decoder that a test can change; it decides whether the decoder is
    // kept for the next source or replaced.
    bool can_reuse() override { return c_->reuse; }
    bool supports_hard_reset_in_place() override { return false; }
    // Failed attempts count as well: with reset_failures at 3, success comes on the fourth call
    // and resets ends at 4.
    std::expected<void, platform::PlatformError> reset_stream(bool) override {
        ++c_->resets;
        if (c_->reset_failures > 0) {
            --c_->reset_failures;
            return std::unexpected(platform::PlatformError{platform::PlatformError::Kind::Platform, "busy"});
        }
        return {};
    }
    std::expected<void, platform::PlatformError> stop() override { return ++c_->decoder_stops, std::expected<void, platform::PlatformError>{}; }
    std::expected<void, platform::PlatformError> notify_seek() override { return {}; }

private:
    std::shared_ptr<Counts> c_;
};

class VideoStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is not part of the fixture, so TearDown has to take the entry out again.
        register_stream_provider("fake", std::make_shared<FakeProvider>(counts_));
        fresh();
    }
    // A new state with the fakes in its seams.
    void fresh() {
        s_ = std::make_shared<VideoContextState>();
        // Counts the pauses between retries instead of waiting, so the retry test takes no time.
        // It runs on the worker, hence the atomic counter.
        s_->sleep_for = [this](std::chrono::milliseconds) { ++sleeps_; };
        s_->create_decoder = [c = counts_]() -> std::expected<std::shared_ptr<StreamDecoder>, platform::PlatformError> {
            ++c->decoders;
            return std::make_shared<FakeDecoder>(c);
        };
        // Commands can come from the reset worker as well as from the test, so the list is locked.
        // The component id is not kept.
        s_->send_command = [this](std::string_view, std::uint32_t kind, double value) {
            std::lock_guard lock(commands_mutex_);
            commands_.push_back({kind, value});
            return std::expected<void, platform::PlatformError>{};
        };
        // Time moves only when a test changes clock_ms_, which makes the spacing of recoveries
        // exact.
        s_->wall_clock_ms = [this] { return clock_ms_.load(); };
    }
    void TearDown() override {
        // The workers come first: their jobs call lambdas that point into this fixture and may
        // still need the provider removed on the next line.
        drain_stream_stops();
        register_stream_provider("fake", nullptr);
    }
    // Writes the source straight into the state. Unlike set_stream_source, this sends no command,
    // resets no decoder and starts no session, so a test begins with all counts at zero.
    void with_source(bool live) {
        std::lock_guard lock(s_->source_mutex);
        s_->source = StreamSource{"fake", "{}"};
        s_->live = live;
    }
    void event(const std::string& json) { on_video_player_event("cam", *s_, json); }
    bool has_session() {
        std::lock_guard lock(s_->session_mutex);
        return s_->session != nullptr;
    }

    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::shared_ptr<VideoContextState> s_;
    std::atomic<int> sleeps_{0};
    std::mutex commands_mutex_;
    std::vector<std::pair<std::uint32_t, double>> commands_;
    std::atomic<std::uint64_t> clock_ms_{100000};
};

struct Flags {
    bool paused, play_intent, playing;
    friend bool operator==(const Flags&, const Flags&) = default;
};
// Lets a failed comparison print the flags by name.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "paused=" << f.paused << " play_intent=" << f.play_intent << " playing=" << f.playing;
}

TEST_F(VideoStream, EachEventChangesTheFlagsItShould) {
    // The three flags in front describe the setup: is there a source, is it live, and is a session
    // started before the event. epoch_advanced says whether the epoch moved, not by how much.
    struct Row {
        bool source, live, session;
        Flags before;
        const char* message;
        Flags after;
        bool epoch_advanced;
    };
    const Flags idle{false, false, false}, playing{false, true, true}, paused{true, false, false};
    // The live rows differ where a stream is expected to go on. A pause for "buffer" turns a
    // playing stream that is not live into paused, but for a live one it clears playing alone and
    // leaves the epoch. A pause for "user", or without a reason, does stop a live stream. "stuck"
    // moves the epoch while playing, not while paused. Event names are case-sensitive: "Pause"
    // does nothing.
    const Row rows[] = {
        // without a stream source
        {false, false, false, paused, R"({"event":"playrequest"})", {false, true, false}, false},
        {false, false, false, playing, R"({"event":"pause"})", paused, false},
        {false, false, false, {false, false, true}, R"({"event":"ended"})", {false, false, true}, false},
        {false, false, false, playing, R"({"event":"unmount"})", paused, false},
        // with one
        {true, false, false, paused, R"({"event":"playrequest"})", {false, true, false}, true},
        {true, false, true, idle, R"({"event":"playing"})", {false, false, true}, false},
        {true, false, true, playing, R"({"event":"pause","detail":{"reason":"buffer"}})", paused, false},
        {true, true, true, playing, R"({"event":"pause","detail":{"reason":"buffer"}})", {false, true, false}, false},
        {true, true, true, playing, R"({"event":"pause","detail":{"reason":"user"}})", paused, true},
        {true, true, true, playing, R"({"event":"pause"})", paused, true},
        {true, false, true, playing, R"({"event":"stop"})", idle, false},
        {true, true, true, playing, R"({"event":"stop"})", idle, true},
        {true, false, true, playing, R"({"event":"ended"})", paused, false},
        {true, true, true, playing, R"({"event":"ended"})", idle, false},
        {true, false, true, playing, R"({"event":"unmount"})", paused, false},
        {true, true, true, playing, R"({"event":"unmount"})", paused, true},
        {true, true, true, playing, R"({"event":"waiting","detail":{"reason":"stuck"}})", playing, true},
        {true, true, true, paused, R"({"event":"waiting","detail":{"reason":"stuck"}})", paused, false},
        // what is not an event changes nothing
        {true, false, true, playing, "not json", playing, false},
        {true, false, true, playing, R"({"event":5})", playing, false},
        {true, false, true, playing, R"({"event":"Pause"})", playing, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        fresh();
        if (row.source) with_source(row.live);
        if (row.session) {
            ASSERT_TRUE(resume_stream_session(*s_, "cam"));
            ASSERT_TRUE(has_session());
        }
        // Set after the session start, with the epoch read last, so nothing the setup did can show
        // up in the comparison.
        s_->paused = row.before.paused;
        s_->play_intent = row.before.play_intent;
        s_->playing = row.before.playing;
        const auto epoch = s_->epoch->load();
        event(row.message);
        EXPECT_EQ((Flags{s_->paused, s_->play_intent, s_->playing}), row.after);
        EXPECT_EQ(s_->epoch->load() != epoch, row.epoch_advanced);
        // Finishes this row's stop jobs before fresh() puts a new state in place for the next row.
        drain_stream_stops();
    }
}

TEST_F(VideoStream, TwoRacingResumesStartOneSession) {
    with_source(false);
    {
        // Makes the provider block inside start, which keeps the first resume in flight for as
        // long as the test needs.
        std::lock_guard lock(counts_->mutex);
        counts_->hold = true;
    }
    std::thread first([&] { EXPECT_TRUE(resume_stream_session(*s_, "cam")); });
    {
        // Waits until the first thread is inside the provider; otherwise the second resume might
        // run first and there would be no race. A second start would block in the provider as
        // well, and as released is raised only later, the test would hang rather than miscount.
        std::unique_lock lock(counts_->mutex);
        counts_->changed.wait(lock, [&] { return counts_->starts.load() == 1; });
    }
    // The first start is in flight: the second returns at once.
    EXPECT_TRUE(resume_stream_session(*s_, "cam"));
    {
        // Raised under the lock, so the blocked start cannot miss it between checking its
        // condition and going to sleep. released stays true, which lets the later resume through
        // although hold is still set.
        std::lock_guard lock(counts_->mutex);
        counts_->released = true;
        counts_->changed.notify_all();
    }
    first.join();
    EXPECT_EQ(counts_->starts.load(), 1);
    EXPECT_TRUE(has_session());
    // If the flag stayed up after the start, the next resume would take itself for a duplicate and
    // return without starting.
    EXPECT_FALSE(s_->resume_in_flight.load());
    // A later resume starts again, dropping the old session without stop.
    EXPECT_TRUE(resume_stream_session(*s_, "cam"));
    EXPECT_EQ(counts_->starts.load(), 2);
    EXPECT_EQ(counts_->stops.load(), 0);
}

TEST_F(VideoStream, ReportsOfAnOlderStartAreIgnored) {
    with_source(false);
    s_->play_intent = true;
    ASSERT_TRUE(resume_stream_session(*s_, "cam"));
    // A copy, because the second start replaces last_start.
    auto old = *counts_->last_start;
    old.on_duration(0);       // zero is never reported
    // Reported in milliseconds but sent in seconds: 90500 becomes 90.5.
    old.on_duration(90500);
    old.on_duration(90500);   // the same value once
    old.on_ended();
    old.on_ended();
    ASSERT_TRUE(resume_stream_session(*s_, "cam"));
    old.on_duration(1000);    // a replaced session's reports go nowhere
    old.on_ended();
    std::lock_guard lock(commands_mutex_);
    // Each of the two resumes sends a play. Between them stand one duration and one end, although
    // both were reported twice. Nothing follows the second play, since the reports after it belong
    // to the replaced session.
    const std::vector<std::pair<std::uint32_t, double>> expected{
        {kCommandPlay, 0}, {kCommandSetDuration, 90.5}, {kCommandReportEnded, 0}, {kCommandPlay, 0}};
    EXPECT_EQ(commands_, expected);
}

TEST_F(VideoStream, NoProviderAndBadSeeksAreRefused) {
    {
        std::lock_guard lock(s_->source_mutex);
        s_->source = StreamSource{"missing", "null"};
    }
    const auto missing = resume_stream_session(*s_, "cam");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().data->value("detail", ""), "Stream provider not found: missing");
    // A start that fails must lower the flag too, or no later resume would get through.
    EXPECT_FALSE(s_->resume_in_flight.load());

    with_source(false);
    EXPECT_FALSE(seek_stream_session(*s_, "cam", 3)) << "no session";
    ASSERT_TRUE(resume_stream_session(*s_, "cam"));
    // Refused before the session sees them: the seek count further down includes neither this one
    // nor the NaN.
    EXPECT_FALSE(seek_stream_session(*s_, "cam", -2));
    EXPECT_FALSE(seek_stream_session(*s_, "cam", std::nan("")));
    EXPECT_TRUE(seek_stream_session(*s_, "cam", 7.5));
    // Seconds go in and milliseconds are stored: 7.5 becomes 7500.
    EXPECT_EQ(s_->resume_position_ms.load(), 7500u);
    // A pause of a paused-at position stores the first of its position keys.
    event(R"({"event":"pause","detail":{"currentTime":2.25,"position":3}})");
    // The value of currentTime, 2.25 s, was taken; position would have given 3000.
    EXPECT_EQ(s_->resume_position_ms.load(), 2250u);
    event(R"({"event":"playrequest"})");  // resumes where it paused: a seek there
    // One seek from the 7.5 above and one from the play request, which moves the kept session back
    // to 2250 ms.
    EXPECT_EQ(counts_->seeks.load(), 2);
    EXPECT_EQ(s_->resume_position_ms.load(), 2250u);
}

TEST_F(VideoStream, LiveRecoveryIsSpacedByTheStatesClock) {
    with_source(true);
    ASSERT_TRUE(resume_stream_session(*s_, "cam"));
    const auto stuck = R"({"event":"waiting","detail":{"reason":"stuck"}})";
    // The first recovery has nothing to keep its distance from, so it restarts at once and starts
    // goes from 1 to 2. The clock stands at 100000.
    event(stuck);
    EXPECT_EQ(counts_->starts.load(), 2);
    clock_ms_ += 1999;
    event(stuck);
    EXPECT_EQ(counts_->starts.load(), 2) << "within 2000 ms";
    // Now exactly 2000 ms after the last recovery: the limit itself is already enough. The refused
    // attempt at 1999 ms did not begin a new wait, or this one would be refused too.
    clock_ms_ += 1;
    event(stuck);
    EXPECT_EQ(counts_->starts.load(), 3);
    drain_stream_stops();
    // Three starts replace two sessions; the third is still in use. The count is read after the
    // drain because the stops run on a worker.
    EXPECT_EQ(counts_->stops.load(), 2) << "each replaced session stopped on the stop worker";
}

TEST_F(VideoStream, UnmountReleasesTheComponent) {
    int seeks = 0;
    // The callback counts its calls and returns true, so a request that still reached it would
    // show in both checks below.
    register_stream_seek_callback("cam", [&](double) { return ++seeks, true; });
    // Set by hand, because the callback was registered directly and not through the state.
    s_->seek_callback_registered = true;
    event(R"({"event":"unmount"})");
    EXPECT_FALSE(request_stream_seek("cam", 1));
    EXPECT_EQ(seeks, 0);
    EXPECT_FALSE(s_->seek_callback_registered.load());
    // The second part unmounts with a source and a running session: both have to be gone from the
    // state afterwards.
    with_source(false);
    ASSERT_TRUE(resume_stream_session(*s_, "cam"));
    event(R"({"event":"unmount"})");
    EXPECT_FALSE(has_stream_source(*s_));
    EXPECT_FALSE(has_session());
}

TEST_F(VideoStream, ASourceSetsItsDurationOrNone) {
    // fixed_ms is what the state keeps, in milliseconds; sent is the value of the command, in
    // seconds.
    struct Row {
        bool live;
        std::optional<double> duration;
        std::uint64_t fixed_ms;
        double sent;
    };
    // A duration counts if it is finite, above zero and not for a live source: 12.5 is kept as
    // 12500. Zero, negative, NaN, infinite and absent values all become 0, and so does the 5.0 of
    // the live row.
    const Row rows[] = {
        {false, 12.5, 12500, 12.5}, {false, 0.0, 0, 0},       {false, -1.0, 0, 0},
        {false, std::nan(""), 0, 0}, {false, INFINITY, 0, 0}, {true, 5.0, 0, 0},
        {false, std::nullopt, 0, 0},
    };
    for (const auto& row : rows) {
        fresh();
        {
            std::lock_guard lock(commands_mutex_);
            // The list belongs to the fixture and outlives fresh(), so without this front() would
            // show the first row's command each time.
            commands_.clear();
        }
        ASSERT_TRUE(set_stream_source(s_, "cam", {"fake", row.live, row.duration, "{}"}));
        EXPECT_EQ(s_->fixed_duration_ms, row.fixed_ms);
        std::lock_guard lock(commands_mutex_);
        ASSERT_FALSE(commands_.empty());
        // The duration has to be the first command, and it is sent even when it is 0.
        EXPECT_EQ(commands_.front(), (std::pair<std::uint32_t, double>{kCommandSetDuration, row.sent}));
        drain_stream_stops();
    }
    // A name of blanks alone counts as no name at all and is refused before any lookup.
    const auto blank = set_stream_source(s_, "cam", {"  ", false, std::nullopt, "null"});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().data->value("detail", ""), "provider is required");
    // Blanks around a name are not removed for the lookup, so " fake " does not find the provider
    // "fake".
    const auto padded = set_stream_source(s_, "cam", {" fake ", false, std::nullopt, "null"});
    ASSERT_FALSE(padded);
    // Looked up with its blanks (the error's detail is trimmed at its end).
    EXPECT_EQ(padded.error().data->value("detail", ""), "Stream provider not found:  fake");
}

TEST_F(VideoStream, AKeptDecoderIsResetOnTheWorkerWhichThenStartsTheSession) {
    // Without the wish to play, the worker would reset the decoder but start no session.
    s_->play_intent = true;
    counts_->reset_failures = 3;
    ASSERT_TRUE(set_stream_source(s_, "cam", {"fake", false, std::nullopt, "{}"}));
    drain_stream_stops();
    // Three failures and one success make four resets, with one pause after each failure, hence
    // the three sleeps below.
    EXPECT_EQ(counts_->resets.load(), 4) << "the failed reset is tried again until it succeeds";
    EXPECT_EQ(sleeps_.load(), 3);
    // Lowered once the reset has succeeded.
    EXPECT_FALSE(s_->reset_in_progress.load());
    EXPECT_EQ(counts_->starts.load(), 1);
    EXPECT_TRUE(has_session());
    // A paused component keeps the new source but starts nothing.
    s_->paused = true;
    // play_intent is still true, so it is paused that keeps the worker from starting a session.
    ASSERT_TRUE(set_stream_source(s_, "cam", {"fake", false, std::nullopt, R"({"n":2})"}));
    drain_stream_stops();
    EXPECT_EQ(counts_->starts.load(), 1);
    EXPECT_FALSE(has_session()) << "the old session was stopped";
    EXPECT_EQ(counts_->stops.load(), 1);
}

TEST_F(VideoStream, ADecoderThatCannotStayIsStoppedAndReplaced) {
    s_->play_intent = true;
    ASSERT_TRUE(set_stream_source(s_, "cam", {"fake", false, std::nullopt, "{}"}));
    drain_stream_stops();
    // Changed after the first source, so its decoder is in place when the second source finds that
    // it cannot be reused.
    counts_->reuse = false;
    ASSERT_TRUE(set_stream_source(s_, "cam", {"fake", false, std::nullopt, "{}"}));
    drain_stream_stops();
    EXPECT_EQ(counts_->decoders.load(), 2);
    // One stop for two decoders: the old one is stopped, the new one stays in use.
    EXPECT_EQ(counts_->decoder_stops.load(), 1);
    EXPECT_EQ(counts_->starts.load(), 2) << "started at once, no reset worker";
    EXPECT_FALSE(s_->reset_in_progress.load());
}

}  // namespace video_stream_cases
}  // namespace orvane::logic::media::video
