// The video component over a generated clip: page events in order, the
// container hidden until playback, the script API's commands, a refused
// source, fullscreen, and the control bar's actions.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <orvane/log/testing/log_capture.h>
#include <ostrel/testing/loopback_http_server.h>
#include <orvane/windows/components/host.h>
#include <orvane/windows/components/video_host.h>

#include "video_component.h"
#include "video_controls.h"
#include "video_test_clip.h"

#include <condition_variable>
#include <fstream>

namespace orvane::windows::components {
namespace video_tests {

namespace ws = ostrel::winsys;
using nlohmann::json;
using namespace std::chrono_literals;

class Services final : public ComponentServices {
public:
    std::optional<PageGeometry> page_geometry(std::string_view) override {
        std::lock_guard lock(mutex);
        return geometry;
    }
    bool page_is_current(const NativeComponentPage&) override { return true; }
    std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage&, std::string message) override {
        {
            std::lock_guard lock(mutex);
            posted.push_back(json::parse(message)["payload"]);
        }
        changed.notify_all();
        return PostOutcome::Posted;
    }
    std::expected<std::filesystem::path, ComponentError> resolve_media_file(std::string_view,
                                                                        std::string_view source) override {
        return rules.resolve(source);
    }
    bool media_url_allowed(std::string_view, std::string_view url) override { return rules.allowed(url); }
    void video_player_event(std::string_view app_id, std::string_view id, std::string event_json) override {
        std::lock_guard lock(mutex);
        player_events.push_back(std::string(app_id) + " " + std::string(id) + " " + event_json);
    }

    // The names of the events posted so far.
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(p["event"].get<std::string>());
        return out;
    }
    std::optional<json> last(std::string_view name) {
        std::lock_guard lock(mutex);
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if ((*it)["event"] == name) return (*it)["detail"];
        return std::nullopt;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PageGeometry> geometry;
    std::vector<json> posted;
    std::vector<std::string> player_events;
    video_testing::MediaRules rules;
};

const NativeComponentPage kPage{"app:pages/v#1", "app", "pages/v", "3"};

class VideoTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        clip = video_testing::make_test_clip(2);
        ASSERT_FALSE(clip.empty()) << "no clip";
        window = make_window(ws::Rect::from_xywh(0, 0, 800, 600));
        services = std::make_shared<Services>();
        services->geometry = PageGeometry{window, 1.0, {0, 40, 800, 600}};
        services->rules.root = clip.parent_path();
        host = make_native_component_host(services);
        state = host_state_of(*host);
        videos = make_video_host(host);
    }
    void TearDown() override {
        set_menu_picker(nullptr);
        send({{"action", "component.unmount"}, {"id", "v"}});
        videos.reset();
        host.reset();
        state.reset();
        WinsysTest::TearDown();
    }
    void send(const json& message) {
        host->handle_component_message(kPage, message.dump());
        ws::pump_pending();
    }
    void mount(json props) {
        send({{"action", "component.mount"},
              {"id", "v"},
              {"type", "video.native"},
              {"rect", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}}},
              {"props", props}});
        send({{"action", "component.ready"}, {"id", "v"}});
    }
    // Pumps (moving the window system's clock a time-update step each round)
    // until the page got `name`.
    bool wait_event(std::string_view name) {
        const auto deadline = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::ranges::count(services->names(), name) > 0) return true;
            clock->advance(250ms);
            ws::pump_until([] { return false; }, 20ms);
        }
        return false;
    }
    std::shared_ptr<VideoState> video() { return video_of(*state, component_key(kPage.webtag, "v")); }
    ws::Hwnd container() {
        std::lock_guard lock(state->components.mutex);
        return state->components.value.at(component_key(kPage.webtag, "v")).container;
    }
    std::string key() const { return component_key(kPage.webtag, "v"); }

    std::filesystem::path clip;
    ws::Hwnd window = ws::Hwnd::Null;
    std::shared_ptr<Services> services;
    std::shared_ptr<NativeComponentHost> host;
    StatePtr state;
    std::shared_ptr<VideoHost> videos;
};

// Consecutive repeats folded: "timeupdate" ticks as many times as the clip lasts.
std::vector<std::string> folded(std::vector<std::string> names) {
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST_F(VideoTest, AnAutoplayedClipReportsItsEventsInOrderAndShowsOnlyOncePlaying) {
    mount({{"src", clip.string()}, {"autoplay", true}});
    ASSERT_TRUE(video());
    EXPECT_FALSE(ws::is_window_visible(container()));
    ASSERT_TRUE(wait_event("ended"));
    EXPECT_EQ(folded(services->names()),
              (std::vector<std::string>{"loadedmetadata", "play", "playing", "timeupdate", "ended"}));
    EXPECT_NEAR(services->last("loadedmetadata")->at("duration").get<double>(), 2.0, 0.2);
    const auto tick = services->last("timeupdate");
    EXPECT_GT(tick->at("currentTime").get<double>(), 0);
    EXPECT_NEAR(tick->at("duration").get<double>(), 2.0, 0.2);
    EXPECT_TRUE(ws::is_window_visible(container()));
    EXPECT_TRUE(video()->player.has_frame());
    EXPECT_EQ(ws::window_rect(container()), ws::Rect::from_xywh(0, 40, 320, 240));
    EXPECT_EQ(ws::window_rect(video()->surface), ws::Rect::from_xywh(0, 40, 320, 240));
}

TEST_F(VideoTest, TheScriptApiPlaysPausesSeeksAndStopsOnlyItsOwnAppsVideo) {
    mount({{"src", clip.string()}});
    ASSERT_TRUE(wait_event("loadedmetadata"));
    EXPECT_FALSE(ws::is_window_visible(container()));  // no autoplay: stays hidden

    // Another app's call finds no video.
    EXPECT_TRUE(videos->control_video("other", "v", VideoCommand::Play, 0));
    const auto missing = videos->control_video("other", "v", VideoCommand::Seek, 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ComponentError::Kind::NoComponent);
    EXPECT_EQ(to_string(missing.error()), "no native video component 'v'");

    ASSERT_TRUE(videos->control_video("app", "v", VideoCommand::Play, 0));
    ASSERT_TRUE(wait_event("timeupdate"));
    EXPECT_TRUE(ws::is_window_visible(container()));
    ASSERT_TRUE(videos->control_video("app", "v", VideoCommand::Pause, 0));
    ASSERT_TRUE(wait_event("pause"));
    ASSERT_TRUE(videos->control_video("app", "v", VideoCommand::Seek, 1.25));
    ASSERT_TRUE(ws::pump_until([&] { return std::abs(video()->player.position() - 1.25) < 0.15; }, ostrel::testing::kWaitLimit));
    ASSERT_TRUE(videos->control_video("app", "v", VideoCommand::StopAndEnd, 0));
    ASSERT_TRUE(wait_event("stop"));
    EXPECT_EQ(folded(services->names()), (std::vector<std::string>{"loadedmetadata", "play", "playing", "timeupdate",
                                                                   "pause", "ended", "stop"}));
    EXPECT_FALSE(ws::is_window_visible(container()));
}

TEST_F(VideoTest, AStreamsPicturesShowOnlyOnTheAppsOwnVideoAndItsPageTellsItsStream) {
    mount(json::object());  // a stream source's component has no src of its own
    ASSERT_TRUE(video());
    auto red = std::make_shared<ws::Image>();
    red->width = red->height = 4;
    red->pixels.assign(16, 0xFFFF0000u);
    videos->show_stream_frame("other", "v", red);
    videos->show_stream_frame("app", "elsewhere", red);
    ws::pump_pending();
    EXPECT_FALSE(video()->player.has_frame());
    EXPECT_FALSE(ws::is_window_visible(container()));

    videos->show_stream_frame("app", "v", red);
    ASSERT_TRUE(ws::pump_until([&] { return ws::is_window_visible(container()); }, ostrel::testing::kWaitLimit));
    EXPECT_TRUE(ws::is_window_visible(video()->surface));
    ws::Image painted = ws::Image::blank(32, 24);
    {
        ws::Canvas canvas(painted);
        video()->player.paint(canvas, ws::Rect::from_xywh(0, 0, 32, 24));
    }
    EXPECT_EQ(painted.at(16, 12), 0xFFFF0000u);
    EXPECT_EQ(painted.at(1, 12), 0xFF000000u);  // a square picture in a wide surface: bars at the sides

    // The stream pauses while its page is hidden, goes on when it shows, and ends with the video.
    host->set_page_components_visible(kPage.webtag, false);
    ws::pump_pending();
    host->set_page_components_visible(kPage.webtag, true);
    ws::pump_pending();
    send({{"action", "component.unmount"}, {"id", "v"}});
    std::lock_guard lock(services->mutex);
    EXPECT_EQ(services->player_events, (std::vector<std::string>{R"(app v {"event":"pause","detail":{"reason":"hidden"}})",
                                                                 R"(app v {"event":"playrequest","detail":{}})",
                                                                 R"(app v {"event":"unmount","detail":{}})"}));
}

TEST_F(VideoTest, AStreamVideoThatShowedNothingTellsNoPauseWhenHidden) {
    mount(json::object());
    ASSERT_TRUE(video());
    host->set_page_components_visible(kPage.webtag, false);
    ws::pump_pending();
    host->set_page_components_visible(kPage.webtag, true);
    ws::pump_pending();
    std::lock_guard lock(services->mutex);
    EXPECT_TRUE(services->player_events.empty());
}

TEST_F(VideoTest, ASourceOutsideTheAppsLocationsIsAnError) {
    for (const char* src : {"file:///etc/hostname", "/etc/hostname", "https://elsewhere.example/v.webm"}) {
        {
            std::lock_guard lock(services->mutex);
            services->posted.clear();
        }
        mount({{"src", src}, {"autoplay", true}});
        ASSERT_TRUE(wait_event("error")) << src;
        EXPECT_EQ(services->names(), std::vector<std::string>{"error"}) << src;
        EXPECT_FALSE(ws::is_window_visible(container()));
        EXPECT_FALSE(video()->player.has_source());
    }
}

TEST_F(VideoTest, ANetworkSourceThatFailsNamesNoQueryOrCredentials) {
    orvane::log::testing::LogCapture logs;
    services->rules.allowed_host = "127.0.0.1:9";  // the discard port: nothing answers
    mount({{"src", "http://user:pw@127.0.0.1:9/v.webm?token=secret"}, {"autoplay", true}});
    ASSERT_TRUE(wait_event("error"));
    const std::string message = services->last("error")->at("errMsg").get<std::string>();
    EXPECT_TRUE(message.starts_with("playback failed: ")) << message;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message().find("secret"), std::string::npos) << r.message();
        EXPECT_EQ(r.message().find("pw@"), std::string::npos) << r.message();
    }
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_GE(logs.count_containing("http://127.0.0.1:9/v.webm"), 1u);
}

TEST_F(VideoTest, ANetworkClipPlaysFromAnAllowedHostButARedirectIsNotFollowed) {
    std::string bytes;
    {
        std::ifstream in(clip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::uint16_t port = 0;
    ostrel::testing::LoopbackHttpServer server([&](const std::string& head) -> std::string {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/moved.webm")
            return "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(port) +
                   "/clip.webm\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nContent-Length: " + std::to_string(bytes.size()) +
               "\r\nConnection: close\r\n\r\n" + bytes;
    });
    port = server.port();
    services->rules.allowed_host = "127.0.0.1:" + std::to_string(port);
    mount({{"src", server.origin() + "/clip.webm"}, {"autoplay", true}});
    ASSERT_TRUE(wait_event("playing"));

    mount({{"src", server.origin() + "/moved.webm"}, {"autoplay", true}});
    ASSERT_TRUE(wait_event("error"));
    for (const auto& r : server.requests()) EXPECT_EQ(r.head.headers.at("host"), services->rules.allowed_host);
}

TEST_F(VideoTest, UpdatesChangeTheSourceOnlyWhenItDiffers) {
    mount({{"src", clip.string()}, {"autoplay", true}, {"volume", 1.7}});
    ASSERT_TRUE(wait_event("playing"));
    EXPECT_EQ(video()->volume, 1.0);
    send({{"action", "component.update"}, {"id", "v"}, {"props", {{"src", clip.string()}, {"volume", -0.5}}}});
    EXPECT_EQ(video()->volume, 0.0);
    send({{"action", "component.update"}, {"id", "v"}, {"props", {{"src", ""}}}});
    ASSERT_TRUE(wait_event("stop"));
    EXPECT_EQ(std::ranges::count(services->names(), "loadedmetadata"), 1);
    EXPECT_FALSE(ws::is_window_visible(container()));
}

TEST_F(VideoTest, DoubleClickEntersFullscreenAndEscapeOrCloseLeavesIt) {
    mount({{"src", clip.string()}, {"autoplay", true}});
    ASSERT_TRUE(wait_event("playing"));
    const ws::Hwnd surface = video()->surface;
    ws::send_message(surface, ws::WM_LBUTTONDBLCLK, 0, ws::make_lparam(5, 5));
    ASSERT_TRUE(video()->fullscreen);
    const ws::Hwnd popup = video()->fullscreen_host;
    EXPECT_EQ(ws::parent(container()), popup);
    EXPECT_EQ(ws::window_rect(container()), ws::Rect::from_xywh(0, 0, 1920, 1080));
    EXPECT_EQ(ws::focus(), surface);
    ws::send_message(surface, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    EXPECT_FALSE(video()->fullscreen);
    EXPECT_FALSE(ws::is_window(popup));
    EXPECT_EQ(ws::parent(container()), window);
    EXPECT_EQ(ws::focus(), window);

    ASSERT_TRUE(videos->control_video("app", "v", VideoCommand::EnterFullscreen, 0));
    ASSERT_TRUE(video()->fullscreen);
    ws::send_message(video()->fullscreen_host, ws::WM_CLOSE, 0, 0);
    EXPECT_FALSE(video()->fullscreen);
    ASSERT_TRUE(ws::pump_until([&] { return std::ranges::count(services->names(), "fullscreenchange") == 4; }, ostrel::testing::kWaitLimit));
    std::vector<bool> changes;
    for (const auto& p : services->posted)
        if (p["event"] == "fullscreenchange") changes.push_back(p["detail"]["fullScreen"].get<bool>());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST_F(VideoTest, HidingThePagePausesAndShowingItResumes) {
    mount({{"src", clip.string()}, {"autoplay", true}, {"loop", true}});
    ASSERT_TRUE(wait_event("playing"));
    host->set_page_components_visible(kPage.webtag, false);
    ws::pump_pending();
    ASSERT_TRUE(wait_event("pause"));
    EXPECT_FALSE(ws::is_window_visible(container()));
    host->set_page_components_visible(kPage.webtag, true);
    ws::pump_pending();
    ASSERT_TRUE(ws::pump_until([&] { return std::ranges::count(services->names(), "playing") == 2; }, ostrel::testing::kWaitLimit));
    EXPECT_TRUE(ws::is_window_visible(container()));
}

TEST_F(VideoTest, TheBarsRateAndQualityMenusChangeThePlayer) {
    std::vector<std::vector<std::string>> menus;
    std::optional<std::size_t> checked_seen;
    std::size_t pick = 2;
    const auto hd = video_testing::make_test_clip(3);
    set_menu_picker([&](ws::Hwnd, ws::Point, const std::vector<std::string>& labels, std::optional<std::size_t> checked) {
        menus.push_back(labels);
        checked_seen = checked;
        return std::optional(pick);
    });
    mount({{"src", clip.string()},
           {"controls", true},
           {"playbackRates", {0.5, 1, 1.5}},
           {"qualities", {{{"label", "SD"}}, {{"label", "HD"}, {"url", hd.string()}}, {{"label", "Low"}}}}});
    ASSERT_TRUE(wait_event("loadedmetadata"));
    const ws::Hwnd bar = video()->controls;
    ASSERT_NE(bar, ws::Hwnd::Null);
    EXPECT_EQ(video()->current_quality, "SD");  // no entry's url is the source: the first

    video_bar_action(*state, key(), {BarAction::Kind::RateMenu, 0, {}});
    EXPECT_EQ(menus.back(), (std::vector<std::string>{"0.5x", "1x", "1.5x"}));
    EXPECT_EQ(checked_seen, 1u);
    ASSERT_TRUE(wait_event("ratechange"));
    EXPECT_EQ(services->last("ratechange")->at("rate"), 1.5);
    EXPECT_EQ(bar_snapshot(bar)->rate, 1.5);
    ASSERT_TRUE(ws::pump_until([&] { return video()->player.applied_rate() == 1.5; }, ostrel::testing::kWaitLimit));

    video_bar_action(*state, key(), {BarAction::Kind::QualityMenu, 0, {}});  // "Low" has no url: label only
    ASSERT_TRUE(wait_event("qualitychange"));
    EXPECT_EQ(video()->current_quality, "Low");
    pick = 1;  // "HD" switches the source, keeping the rate
    video_bar_action(*state, key(), {BarAction::Kind::QualityMenu, 0, {}});
    ASSERT_TRUE(ws::pump_until([&] { return std::ranges::count(services->names(), "loadedmetadata") == 2; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(services->last("qualitychange")->at("quality"), "HD");
    EXPECT_NEAR(services->last("loadedmetadata")->at("duration").get<double>(), 3.0, 0.2);
    ASSERT_TRUE(ws::pump_until([&] { return video()->player.applied_rate() == 1.5; }, ostrel::testing::kWaitLimit));

    video_bar_action(*state, key(), {BarAction::Kind::ToggleMute, 0, {}});
    EXPECT_TRUE(bar_snapshot(bar)->muted);
    video_bar_action(*state, key(), {BarAction::Kind::SetVolume, 0.25, {}});
    EXPECT_EQ(bar_snapshot(bar)->volume, 0.25);
}

TEST_F(VideoTest, TheBarShowsOnPointerActivityAndHidesWhilePlaying) {
    mount({{"src", clip.string()}, {"controls", true}, {"autoplay", true}, {"loop", true}});
    ASSERT_TRUE(wait_event("playing"));
    const ws::Hwnd bar = video()->controls;
    EXPECT_TRUE(ws::is_window_visible(bar));
    EXPECT_EQ(ws::window_rect(bar), ws::Rect::from_xywh(0, 40 + 240 - 48, 320, 48));
    clock->advance(2600ms);
    ws::pump_until([&] { return !ws::is_window_visible(bar); }, ostrel::testing::kWaitLimit);
    EXPECT_FALSE(ws::is_window_visible(bar));
    ws::send_message(video()->surface, ws::WM_MOUSEMOVE, 0, ws::make_lparam(10, 10));
    EXPECT_TRUE(ws::is_window_visible(bar));
    // A click on the play part pauses; a paused bar stays.
    ws::send_message(bar, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(20, 20));
    ASSERT_TRUE(wait_event("pause"));
    clock->advance(3s);
    ws::pump_pending();
    EXPECT_TRUE(ws::is_window_visible(bar));
}

// ---- the bar on its own

TEST(VideoBarTest, PartsFollowTheWidthRatesAndQuality) {
    BarSnapshot s;
    s.progress_shown = true;
    auto l = bar_layout(400, s);
    EXPECT_EQ(l.progress.right, 400 - 136 - 102);
    EXPECT_EQ(l.rate.left, l.rate.right);
    EXPECT_EQ(l.quality.left, l.quality.right);
    s.rates_available = true;
    s.quality = "HD";
    l = bar_layout(220, s);
    EXPECT_LT(l.progress.right, l.progress.left);  // too narrow: no progress track
    EXPECT_EQ(l.quality.right - l.quality.left, 48);
    EXPECT_EQ(l.rate.left, 220 - 182);
    EXPECT_EQ(l.fullscreen.left, 184);
    s.progress_shown = false;
    EXPECT_EQ(bar_layout(400, s).progress.right, 0);
}

TEST(VideoBarTest, TextsOfTimeAndRates) {
    EXPECT_EQ(bar_time_text(65.9, 125), "1:05 / 2:05");
    EXPECT_EQ(bar_time_text(-3, std::numeric_limits<double>::infinity()), "0:00 / 0:00");
    EXPECT_EQ(bar_time_text(std::nan(""), 3600), "0:00 / 60:00");
    for (auto [rate, label] : {std::pair{2.0, "2x"}, {1.5, "1.5x"}, {1.25, "1.25x"}, {20.0, "20x"}, {1.004, "1x"}})
        EXPECT_EQ(bar_rate_label(rate), label);
    for (auto [rate, label] : {std::pair{0.5, "0.5x"}, {1.0, "1x"}, {1.25, "1.25x"}, {0.1, "0.1x"}})
        EXPECT_EQ(rate_menu_label(rate), label);
}

TEST(VideoBarTest, BackgroundDarkensDownwardAndTheTrackShowsProgress) {
    BarSnapshot s;
    s.progress_shown = true;
    s.position = 5, s.duration = 10;
    const ws::Image img = render_bar(s, 400);
    ASSERT_EQ(img.width, 400);
    EXPECT_EQ(ws::pixel_a(img.at(40, 0)), 3);
    EXPECT_EQ(ws::pixel_a(img.at(40, 47)), 153);
    const auto l = bar_layout(400, s);
    const std::int32_t mid = (l.progress.left + l.progress.right) / 2;
    EXPECT_GT(ws::pixel_r(img.at(l.progress.left + 5, 24)), 200);   // played: white
    EXPECT_LT(ws::pixel_r(img.at(l.progress.right - 5, 24)), 160);  // the rest: grey
    EXPECT_GT(ws::pixel_r(img.at(mid, 24)), 200);                   // the knob
    EXPECT_EQ(render_bar(s, 200).width, 220);
}

}  // namespace video_tests
}  // namespace orvane::windows::components

namespace orvane::windows::components {
namespace video_tests {

class VideoBarInputTest : public ws::testing::WinsysTest {};

TEST_F(VideoBarInputTest, ASeekDragSendsAtMostOneSeekPer150msAndAlwaysTheLast) {
    const ws::Hwnd container = make_window(ws::Rect::from_xywh(0, 0, 400, 300));
    std::vector<std::pair<BarAction::Kind, double>> sent;
    const ws::Hwnd bar = create_bar(container, [&](const BarAction& a) { sent.emplace_back(a.kind, a.value); });
    ASSERT_NE(bar, ws::Hwnd::Null);
    place_bar(bar, 400, 300);
    BarSnapshot s;
    s.progress_shown = true;
    s.duration = 100;
    set_bar_snapshot(bar, s);
    const BarPart track = bar_layout(400, s).progress;
    auto x_at = [&](double f) { return std::int32_t(track.left + f * (track.right - track.left)); };

    ws::send_message(bar, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(x_at(0.1), 20));
    EXPECT_TRUE(sent.empty());  // no seek on the press
    ws::send_message(bar, ws::WM_MOUSEMOVE, 0, ws::make_lparam(x_at(0.2), 20));
    ws::send_message(bar, ws::WM_MOUSEMOVE, 0, ws::make_lparam(x_at(0.3), 20));  // within 150 ms: none
    clock->advance(std::chrono::milliseconds(150));
    ws::send_message(bar, ws::WM_MOUSEMOVE, 0, ws::make_lparam(track.right + 50, 20));  // beyond the end
    ws::send_message(bar, ws::WM_LBUTTONUP, 0, ws::make_lparam(track.right + 50, 20));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NEAR(sent[0].second, 20, 1.0);
    EXPECT_EQ(sent[1].second, 100);
    EXPECT_EQ(sent[2].second, 100);
    for (const auto& [kind, _] : sent) EXPECT_EQ(kind, BarAction::Kind::Seek);

    sent.clear();  // the volume track sends every move
    const BarPart volume = bar_layout(400, s).volume;
    ws::send_message(bar, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(volume.left, 20));
    ws::send_message(bar, ws::WM_MOUSEMOVE, 0, ws::make_lparam((volume.left + volume.right) / 2, 20));
    ws::send_message(bar, ws::WM_CAPTURECHANGED, 0, 0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], std::pair(BarAction::Kind::SetVolume, 0.0));
    EXPECT_EQ(sent[2], std::pair(BarAction::Kind::SetVolume, 0.5));

    s.progress_shown = false;  // no track: a press there seeks nothing
    set_bar_snapshot(bar, s);
    sent.clear();
    ws::send_message(bar, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(x_at(0.5), 20));
    ws::send_message(bar, ws::WM_LBUTTONUP, 0, ws::make_lparam(x_at(0.5), 20));
    EXPECT_TRUE(sent.empty());
}

}  // namespace video_tests
}  // namespace orvane::windows::components
