// The video player over GStreamer: a generated clip opens, plays to its end,
// pauses, seeks and changes rate; sources pass the app's path and network rules.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include "video_player.h"
#include "video_test_clip.h"

namespace orvane::windows::components {
namespace player_tests {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;
using Kind = PlayerEvent::Kind;

// Stands in for the app: it has no page geometry, takes each page as current and reports each post
// as delivered. Only the path and network questions get a real answer, from `rules`, whose fields
// a test must set before it resolves a source.
class Services final : public ComponentServices {
public:
    std::optional<PageGeometry> page_geometry(std::string_view) override { return std::nullopt; }
    bool page_is_current(const NativeComponentPage&) override { return true; }
    std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage&, std::string) override {
        return PostOutcome::Posted;
    }
    std::expected<std::filesystem::path, ComponentError> resolve_media_file(std::string_view,
                                                                        std::string_view source) override {
        return rules.resolve(source);
    }
    bool media_url_allowed(std::string_view, std::string_view url) override { return rules.allowed(url); }
    video_testing::MediaRules rules;
};

class PlayerTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // Two seconds at 15 frames a second make 30 frames. The file stays on disk, so later tests
        // in the same process get the same path back without encoding again.
        clip = video_testing::make_test_clip(2);
        ASSERT_FALSE(clip.empty()) << "no clip";
        // Must come before the source is resolved: with an empty root, an absolute path has no
        // relative form and is refused.
        services.rules.root = clip.parent_path();
        window = make_window(ws::Rect::from_xywh(0, 0, 320, 240));
        // The callback holds `this` and keeps only the kind of each event, in order of arrival, so
        // the tests can compare whole sequences.
        player = VideoPlayer::create(window, [this](const PlayerEvent& e) { events.push_back(e.kind); });
        ASSERT_TRUE(player);
        auto uri = resolve_video_source(services, "app", clip.string());
        ASSERT_TRUE(uri) << uri.error();
        player->set_source(*uri);
    }
    void TearDown() override {
        // The player goes first, while its window and `events` still exist. Left to member
        // destruction, `events`, declared after `player`, would be gone before it.
        player.reset();
        WinsysTest::TearDown();
    }
    // Searches everything recorded so far, so a kind that came earlier satisfies it at once. It
    // cannot wait for a second event of the same kind; the looping test counts instead.
    bool wait_for(Kind k) {
        return ws::pump_until([&] { return std::ranges::find(events, k) != events.end(); }, ostrel::testing::kWaitLimit);
    }

    std::filesystem::path clip;
    Services services;
    ws::Hwnd window = ws::Hwnd::Null;
    std::optional<VideoPlayer> player;
    std::vector<Kind> events;
};

TEST_F(PlayerTest, APlayRequestedBeforeTheMediaIsReadyPlaysTheClipToItsEnd) {
    // Nothing has pumped messages since `set_source`, so this request precedes MetadataLoaded. The
    // exact list below also shows that it yields a single Playing.
    player->play();
    ASSERT_TRUE(wait_for(Kind::Ended));
    EXPECT_EQ(events, (std::vector{Kind::MetadataLoaded, Kind::Playing, Kind::Ended}));
    EXPECT_TRUE(player->has_frame());
}

TEST_F(PlayerTest, PausesSeeksAndChangesRate) {
    ASSERT_TRUE(wait_for(Kind::MetadataLoaded));
    EXPECT_NEAR(player->duration(), 2.0, 0.2);
    player->seek(1.5);
    ASSERT_TRUE(ws::pump_until([&] { return std::abs(player->position() - 1.5) < 0.2; }, ostrel::testing::kWaitLimit));
    player->set_rate(20);  // clamped to 8
    ASSERT_TRUE(ws::pump_until([&] { return player->applied_rate() == 8.0; }, ostrel::testing::kWaitLimit));
    // Slowed down before playing so that the pause arrives in time: from 1.5 the remaining half
    // second lasts about one second at rate 0.5, but about 0.06 seconds at rate 8, where Ended
    // could slip into the exact list below.
    player->set_rate(0.5);
    ASSERT_TRUE(ws::pump_until([&] { return player->applied_rate() == 0.5; }, ostrel::testing::kWaitLimit));
    player->play();
    ASSERT_TRUE(wait_for(Kind::Playing));
    player->pause();
    ASSERT_TRUE(wait_for(Kind::Paused));
    EXPECT_EQ(events, (std::vector{Kind::MetadataLoaded, Kind::Playing, Kind::Paused}));
    const double at = player->position();
    // Playback began near 1.5, so a lower position would mean that play or a rate change lost the
    // seek; 0.1 is slack.
    EXPECT_GE(at, 1.4);
    player->stop();
    ASSERT_TRUE(wait_for(Kind::Stopped));
    EXPECT_EQ(player->position(), 0);
}

TEST_F(PlayerTest, LoopingRestartsInsteadOfEnding) {
    player->set_loop(true);
    player->seek(0);  // ignored: not ready yet
    player->play();
    // The second Playing is the sign of a restart, as the first one comes from the `play` call.
    ASSERT_TRUE(ws::pump_until([&] { return std::ranges::count(events, Kind::Playing) >= 2; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(std::ranges::count(events, Kind::Ended), 0);
}

TEST_F(PlayerTest, AnUnreadableFileGivesOneError) {
    // Placed in the clip's folder so that the path rules accept it and the failure has to come
    // from reading the media.
    const auto bad = clip.parent_path() / "not-a-video.webm";
    { std::ofstream(bad) << "plain text"; }
    events.clear();
    player->set_source(*resolve_video_source(services, "app", bad.string()));
    player->play();
    ASSERT_TRUE(wait_for(Kind::Error));
    // The condition is never true, so this pumps for the whole 200 ms and a second Error would be
    // recorded.
    ws::pump_until([] { return false; }, 200ms);  // later messages of the same failure
    EXPECT_EQ(events, (std::vector{Kind::Error}));
}

TEST(VideoSourceTest, SourcesPassTheAppsPathAndNetworkRules) {
    Services services;
    services.rules.root = std::filesystem::temp_directory_path();
    services.rules.allowed_host = "media.example";
    // The space in the name checks that the resulting URI is percent-encoded, as `a%20b.webm`.
    const auto inside = (std::filesystem::temp_directory_path() / "a b.webm").string();
    struct Row {
        std::string src;
        std::optional<std::string> uri;
    };
    const std::vector<Row> rows{
        {"https://media.example/v.mp4?t=1", "https://media.example/v.mp4?t=1"},
        {"https://other.example/v.mp4", std::nullopt},
        {"  " + inside + " ", "file://" + std::filesystem::temp_directory_path().string() + "/a%20b.webm"},
        {"file://" + inside, "file://" + std::filesystem::temp_directory_path().string() + "/a%20b.webm"},
        {"file:///etc/hostname", std::nullopt},
        {"/etc/hostname", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = resolve_video_source(services, "app", row.src);
        if (row.uri) EXPECT_EQ(got.value_or("refused: " + got.error()), *row.uri) << row.src;
        else EXPECT_FALSE(got) << row.src;
    }
}

}  // namespace player_tests
}  // namespace orvane::windows::components
