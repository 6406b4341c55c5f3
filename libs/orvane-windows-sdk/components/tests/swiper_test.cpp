// The media swiper on the window system: placement of slides and dots, paging
// by commands and autoplay with its events, updates, taps, and image loading
// from the app's files and a loopback server, with refused and oversized
// sources.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <orvane/windows/components/host.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/winsys/compositor.h>

#include "media_test_support.h"
#include "swiper.h"
#include "video_test_clip.h"

#include <fstream>
#include <future>
#include <set>

namespace orvane::windows::components {
namespace swiper_tests {

namespace ws = ostrel::winsys;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace media_testing;

const NativeComponentPage kPage{"app:pages/s#1", "app", "pages/s", "3"};

// The id "a" gives the source "a.png". Ids other than those `SetUp` writes files for would add
// load errors to the events a test compares.
json image_items(std::initializer_list<const char*> ids) {
    json items = json::array();
    for (const char* id : ids) items.push_back({{"id", id}, {"type", "image"}, {"src", std::string(id) + ".png"}});
    return items;
}

// The test's thread is the window thread, so posted work and timers run only while a test pumps.
// Messages go in through `send`; results are read from the host's state and from the events that
// `services` records.
class SwiperTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        window = make_window(ws::Rect::from_xywh(0, 0, 800, 600));
        services = std::make_shared<MediaServices>();
        // The page begins 40 below the window's top, so a component mounted at y 0 has its top at
        // 40 in the expected rectangles.
        services->geometry = PageGeometry{window, 1.0, {0, 40, 800, 600}};
        // The process id keeps test processes running side by side out of each other's folder.
        services->root = fs::path(::testing::TempDir()) / ("swiper-" + std::to_string(::getpid()));
        fs::create_directories(services->root);
        // The paging tests' items, so that their loads raise no errors.
        for (const char* id : {"a", "b", "c"}) write_file(std::string(id) + ".png", solid_png(8, 8, 0x336699));
        host = make_native_component_host(services);
        state = host_state_of(*host);
    }
    void TearDown() override {
        // The host is released while the window system and the image folder still exist; both are
        // taken away below.
        host.reset();
        state.reset();
        fs::remove_all(services->root);
        WinsysTest::TearDown();
    }
    void send(const json& message) {
        host->handle_component_message(kPage, message.dump());
        // Runs what the message posted to this thread. Image loads finish on other threads, so
        // tests wait for those with `pump_until` or `events`.
        ws::pump_pending();
    }
    // Every swiper gets the same 400 × 200 rectangle, on which the positions expected in the tests
    // are based.
    void mount(json props, const std::string& id = "sw") {
        send({{"action", "component.mount"}, {"id", id}, {"type", "media-swiper.native"},
              {"rect", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 200}}}, {"props", std::move(props)}});
        send({{"action", "component.ready"}, {"id", id}});
    }
    void command(const std::string& name, json params = nullptr) {
        json m = {{"action", "component.command"}, {"id", "sw"}, {"name", name}};
        // A null `params` leaves the key out of the message altogether.
        if (!params.is_null()) m["params"] = std::move(params);
        send(m);
    }
    void advance(std::chrono::milliseconds by) {
        // In frame-sized steps, so each due timer fires in turn.
        for (auto left = by; left > 0ms; left -= 16ms) {
            // The last step is shorter when needed: 1000 ms is 62 steps of 16 and one of 8, so the
            // clock stops exactly at the asked time.
            clock->advance(std::min(left, 16ms));
            ws::pump_pending();
        }
    }
    // Returns a copy taken under the lock, so it does not follow later changes and must be fetched
    // again. An unknown id gives an empty state, without slides to index.
    SwiperState swiper(const std::string& id = "sw") {
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(component_key(kPage.webtag, id));
        return it == state->components.value.end() || !it->second.swiper ? SwiperState{} : *it->second.swiper;
    }
    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(services->root / name, std::ios::binary) << bytes;
    }
    // Pumps the window thread until `count` events arrived.
    std::vector<std::string> events(std::size_t count) {
        // Waiting in `wait_events` alone would block the window thread that some events depend on.
        // The count covers everything since the test began, and after a timeout the shorter list
        // makes the caller's comparison fail.
        ws::pump_until([&] {
            std::lock_guard lock(services->mutex);
            return services->posted.size() >= count;
        }, ostrel::testing::kWaitLimit);
        return services->wait_events(count);
    }

    ws::Hwnd window = ws::Hwnd::Null;
    std::shared_ptr<MediaServices> services;
    std::shared_ptr<NativeComponentHost> host;
    StatePtr state;
};

TEST_F(SwiperTest, SlidesPeekAndDotsAreLaidOutAtTheClampedIndex) {
    mount({{"items", image_items({"a", "b", "c"})}, {"index", 5}, {"peek", 20}, {"dots", true}});
    const auto s = swiper();
    ASSERT_EQ(s.slides.size(), 3u);
    EXPECT_EQ(s.current, 2u);  // index 5 of three items
    // Each slide 360 wide; the current one starts 20 in, its neighbour shows 20 on the left.
    EXPECT_EQ(ws::window_rect(s.slides[2].window), ws::Rect::from_xywh(20, 40, 360, 200));
    // One slide width before the current one: 20 - 360 = -340, so its right edge lies at 20.
    EXPECT_EQ(ws::window_rect(s.slides[1].window), ws::Rect::from_xywh(-340, 40, 360, 200));
    // Dots 6 wide and 8 apart, their bottom edge 12 above the container's; the current one white.
    ASSERT_EQ(s.dots.size(), 3u);
    // Three dots and two gaps take 3 × 6 + 2 × 8 = 34, so the row starts at (400 - 34) / 2 = 183.
    // The top is 40 + 200 - 12 - 6 = 222.
    EXPECT_EQ(ws::window_rect(s.dots[0]), ws::Rect::from_xywh(183, 222, 6, 6));
    EXPECT_EQ(ws::window_rect(s.dots[2]), ws::Rect::from_xywh(211, 222, 6, 6));
    EXPECT_TRUE(ws::is_window_visible(s.dots[0]));
    // A dot window keeps its colour in its user data; 0x666666 is the default grey.
    EXPECT_EQ(ws::user_data(s.dots[0]), 0x666666u);
    EXPECT_EQ(ws::user_data(s.dots[2]), 0xFFFFFFu);

    // One item: no dots even when asked for.
    mount({{"items", image_items({"a"})}, {"dots", true}}, "one");
    const auto one = swiper("one");
    ASSERT_EQ(one.dots.size(), 1u);
    // The dot's window is made all the same and only stays hidden.
    EXPECT_FALSE(ws::is_window_visible(one.dots[0]));
}

TEST_F(SwiperTest, AtHalfScaleAVerticalSwiperStacksSlidesAndShrinksItsDots) {
    // Set before the mount, which lays out with the scale it finds. The page's offset of 40 is not
    // scaled.
    services->geometry->scale = 0.5;
    mount({{"items", image_items({"a", "b", "c"})}, {"direction", "vertical"}, {"dots", true}});
    const auto s = swiper();  // a container of 200 × 100 device pixels
    EXPECT_EQ(ws::window_rect(s.slides[0].window), ws::Rect::from_xywh(0, 40, 200, 100));
    EXPECT_EQ(ws::window_rect(s.slides[1].window), ws::Rect::from_xywh(0, 140, 200, 100));
    // Dots 4 wide (6 × 0.5 is below 5), 4 apart, in a column 6 from the right edge.
    EXPECT_EQ(ws::window_rect(s.dots[0]), ws::Rect::from_xywh(190, 80, 4, 4));
    // The column is 3 × 4 + 2 × 4 = 20 high and starts at 40 + (100 - 20) / 2 = 80; each dot
    // follows 8 below the last. The left edge is 200 - 6 - 4 = 190.
    EXPECT_EQ(ws::window_rect(s.dots[1]), ws::Rect::from_xywh(190, 88, 4, 4));
}

TEST_F(SwiperTest, CommandsPageWithChangeAndTransitionEndInOrder) {
    mount({{"items", image_items({"a", "b", "c"})}});
    command("next");
    // Shorter than the slide's move, so the next command meets it halfway.
    advance(48ms);
    command("next");  // interrupts the first move, which ends now
    advance(400ms);
    command("next");  // at the last item without loop
    command("goToIndex", {{"index", 2}});  // the current index: nothing
    command("goToIndex", {{"index", 3}});  // out of range: nothing
    command("goToIndex", {{"index", 0}});
    advance(400ms);
    // The interrupting command reports its own change before the first move's end, and that end
    // still carries the first move's indexes, 1<0.
    EXPECT_EQ(events(7), (std::vector<std::string>{"change 1<0 api", "change 2<1 api", "transitionend 1<0 api",
                                                   "transitionend 2<1 api", "endreached 2 api", "change 0<2 api",
                                                   "transitionend 0<2 api"}));
    // The item record travels with the event.
    EXPECT_EQ(services->event(0)["detail"]["item"].dump(), R"({"id":"b","type":"image","src":"b.png"})");
    EXPECT_EQ(ws::window_rect(swiper().slides[0].window).left, 0);
}

TEST_F(SwiperTest, WithoutAnimationMovesEndAtOnceAndLoopWraps) {
    mount({{"items", image_items({"a", "b", "c"})}, {"loop", true}, {"animation", "none"}});
    // From index 0 this wraps back to the last item, and the next command wraps forward to 0
    // again.
    command("previous");
    command("next");
    EXPECT_EQ(events(4), (std::vector<std::string>{"change 2<0 api", "transitionend 2<0 api", "change 0<2 api",
                                                   "transitionend 0<2 api"}));
    EXPECT_EQ(swiper().display, 0.0);
    EXPECT_FALSE(swiper().animation);
}

TEST_F(SwiperTest, AutoplayStepsToTheEndThenStops) {
    mount({{"items", image_items({"a", "b", "c"})}, {"autoplay", true}, {"interval", 1000}});
    advance(1000ms);
    advance(400ms);
    advance(1000ms);
    // Long enough for three more intervals.
    advance(3000ms);  // no further firing
    // Marks the end of the silence: as the sixth event is this command's, autoplay sent nothing in
    // between. The clock is not moved afterwards, so no "transitionend" follows.
    command("previous");
    EXPECT_EQ(events(6), (std::vector<std::string>{"change 1<0 autoplay", "transitionend 1<0 autoplay",
                                                   "change 2<1 autoplay", "endreached 2 autoplay",
                                                   "transitionend 2<1 autoplay", "change 1<2 api"}));
}

TEST_F(SwiperTest, UpdatesFollowTheCurrentItemAndTheLastDeclaredIndexWithoutEvents) {
    const auto update = [&](json props) { send({{"action", "component.update"}, {"id", "sw"}, {"props", props}}); };
    // Without animation each command gives exactly two events, with no need to move the clock.
    mount({{"items", image_items({"a", "b", "c"})}, {"animation", "none"}});
    command("next");  // at b
    // The current item is found again by its identity, not by its position.
    update({{"items", image_items({"c", "a", "b"})}});
    EXPECT_EQ(swiper().current, 2u);  // b, at its new place
    update({{"index", 0}});
    EXPECT_EQ(swiper().current, 0u);
    command("next");
    update({{"interval", 2000}});  // the declared index 0 holds again
    EXPECT_EQ(swiper().current, 0u);
    // Null withdraws the declared index, so the later interval update leaves the swiper where the
    // command put it.
    update({{"index", nullptr}});
    command("next");
    update({{"interval", 3000}});
    EXPECT_EQ(swiper().current, 1u);
    // Three commands account for all six events; the updates moved the swiper without adding one.
    EXPECT_EQ(events(6), (std::vector<std::string>{"change 1<0 api", "transitionend 1<0 api", "change 1<0 api",
                                                   "transitionend 1<0 api", "change 1<0 api",
                                                   "transitionend 1<0 api"}));
}

TEST_F(SwiperTest, AClickOnADotReachesTheSlideBeneath) {
    mount({{"items", image_items({"a", "b", "c"})}, {"dots", true}});
    // The middle of the first dot: 183 + 3 and 222 + 3.
    ws::inject_pointer({ws::PointerInput::Kind::Down, ws::PointerButton::Left, {186, 225}});
    ws::inject_pointer({ws::PointerInput::Kind::Up, ws::PointerButton::Left, {186, 225}});
    ws::pump_pending();
    EXPECT_EQ(events(1), std::vector<std::string>{"tap 0"});
    EXPECT_EQ(services->event(0)["detail"]["item"]["id"], "a");
}

TEST_F(SwiperTest, LocalImagesLoadAndRefusedMissingOrOversizedOnesReportErrors) {
    write_file("red.png", solid_png(40, 20, 0xFF0000));
    // Wider than the decoder's cap: refused from its header, before any pixel is allocated.
    const std::string wide = solid_png(8193, 1, 0x00FF00);
    write_file("wide.png", wide);
    // The event only says that decoding failed, so the reason is pinned here by calling the
    // decoder directly.
    const auto header_only = ws::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size()));
    ASSERT_FALSE(header_only);
    EXPECT_EQ(header_only.error(), ws::Error::ImageTooLarge);

    json items = json::array();
    for (const char* src : {"red.png", "missing.png", "file:///etc/hostname", "wide.png", "HTTP://127.0.0.1/x.png"})
        items.push_back({{"type", "image"}, {"src", src}});
    // The same file as item 0, this time by its full URL, which is accepted because it lies under
    // the root.
    items.push_back({{"type", "image"}, {"src", "file://" + (services->root / "red.png").string()}});
    mount({{"items", items}});
    auto lines = events(4);
    // Loads can finish in any order, so the lines are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"error 1 decode: image decode failed",
                                               "error 2 not_found: image source not found",
                                               "error 3 decode: image decode failed",
                                               "error 4 decode: image decode failed"}));
    // Successful loads send no event, so the two good images are waited for in the state.
    ASSERT_TRUE(ws::pump_until([&] { return swiper().slides[0].image && swiper().slides[5].image; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(swiper().slides[0].image->width, 40);

    // Cover fills the 400 × 200 slide with the red image.
    ws::pump_pending();
    auto frame = ws::compose_window(window);
    ASSERT_TRUE(frame);
    // The middle of the slide: 200 across and 40 + 100 down. The image has the slide's 2:1 shape,
    // so covering crops nothing.
    const auto pixel = frame->at(200, 140);
    EXPECT_EQ(ws::pixel_r(pixel), 255);
    EXPECT_EQ(ws::pixel_g(pixel), 0);
}

TEST_F(SwiperTest, RemoteImagesComeThroughTheNetworkPolicyWithoutRedirects) {
    const std::string red = solid_png(10, 10, 0xFF0000);
    ostrel::testing::LoopbackHttpServer server([&](const std::string& head) -> std::string {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/red.png")
            return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(red.size()) +
                   "\r\nConnection: close\r\n\r\n" + red;
        if (target == "/moved.png")
            return "HTTP/1.1 302 Found\r\nLocation: /red.png\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    });
    services->allowed_hosts = {"127.0.0.1"};
    const std::string origin = server.origin();
    // The server's own port on a host that is not in the allowed set.
    const std::string refused = "http://user:pw@127.0.0.2:" + std::to_string(server.port()) + "/red.png?token=1";
    json items = json::array();
    for (const std::string& src : {origin + "/red.png", origin + "/gone.png", origin + "/moved.png", refused})
        items.push_back({{"type", "image"}, {"src", src}});
    mount({{"items", items}});
    auto lines = events(3);
    std::sort(lines.begin(), lines.end());
    // A 404, a redirect and a refused host all reach the page as the same error.
    EXPECT_EQ(lines, (std::vector<std::string>{"error 1 network: image source not found",
                                               "error 2 network: image source not found",
                                               "error 3 network: image source not found"}));
    ASSERT_TRUE(ws::pump_until([&] { return swiper().slides[0].image != nullptr; }, ostrel::testing::kWaitLimit));
    // The refused host was never asked; the redirect was not followed.
    std::multiset<std::string> asked;
    for (const auto& r : server.requests()) asked.insert(r.head.target);
    // A multiset keeps duplicates, so a followed redirect would show up as a second "/red.png".
    EXPECT_EQ(asked, (std::multiset<std::string>{"/red.png", "/gone.png", "/moved.png"}));
}

TEST_F(SwiperTest, ALoadOvertakenByNewItemsIsDroppedWithoutEvents) {
    // The two sizes differ so that the width tells which image arrived.
    const std::string red = solid_png(10, 10, 0xFF0000), blue = solid_png(6, 6, 0x0000FF);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    ostrel::testing::LoopbackHttpServer server([&](const std::string& head) {
        const bool slow = ostrel::testing::parse_request_head(head).target == "/slow.png";
        // The wait is bounded, so the server can still finish if the test stops before opening the
        // gate.
        if (slow) opened.wait_for(ostrel::testing::kWaitLimit);
        const std::string& body = slow ? red : blue;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    });
    services->allowed_hosts = {"127.0.0.1"};
    mount({{"items", json::array({{{"type", "image"}, {"src", server.origin() + "/slow.png"}}})}});
    // The old load must have reached the server before the update; otherwise it might be dropped
    // without ever being under way.
    ASSERT_TRUE(ws::pump_until([&] { return !server.requests().empty(); }, ostrel::testing::kWaitLimit));
    // The server answers one request at a time: the new item's load waits behind the old one.
    send({{"action", "component.update"}, {"id", "sw"},
          {"props", {{"items", json::array({{{"type", "image"}, {"src", server.origin() + "/b.png"}}})}}}});
    gate.set_value();
    // `at` throws on an empty slide list, where plain indexing would be undefined.
    ASSERT_TRUE(ws::pump_until([&] { return swiper().slides.at(0).image != nullptr; }, ostrel::testing::kWaitLimit));
    EXPECT_EQ(swiper().slides[0].image->width, 6);
    // Sent last as a marker: were the dropped load to report anything, it would stand ahead of
    // this event.
    command("next");  // one item: "endreached" is the first event the page gets
    EXPECT_EQ(events(1), std::vector<std::string>{"endreached 0 api"});
}

// Threads of this process whose name starts with `prefix` (Linux keeps 15 characters).
std::size_t threads_named(std::string_view prefix) {
    std::size_t n = 0;
    // Linux lists each thread of the process as a folder here, with its name in `comm`.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        // A thread that ends between the listing and this read leaves the name empty and is not
        // counted.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.starts_with(prefix)) ++n;
    }
    return n;
}

TEST_F(SwiperTest, TwentyImagesLoadOnTwoLoaderThreads) {
    const std::string blue = solid_png(6, 6, 0x0000FF);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    ostrel::testing::LoopbackHttpServer server([&](const std::string&) {
        // No answer leaves before the gate opens, so all the loads are still outstanding while the
        // threads are counted.
        opened.wait_for(ostrel::testing::kWaitLimit);
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(blue.size()) + "\r\nConnection: close\r\n\r\n" + blue;
    });
    services->allowed_hosts = {"127.0.0.1"};
    json items = json::array();
    for (int i = 0; i < 20; ++i) items.push_back({{"type", "image"}, {"src", server.origin() + "/" + std::to_string(i) + ".png"}});
    mount({{"items", items}});
    ASSERT_TRUE(ws::pump_until([&] { return !server.requests().empty(); }, ostrel::testing::kWaitLimit));
    // Twenty loads queued, at most two loaders.
    const auto loaders = threads_named("orvane-swiper-i");
    // The prefix is exactly 15 characters, as much of a name as the system keeps. One request has
    // already arrived, so at least one loader must exist.
    EXPECT_GE(loaders, 1u);
    EXPECT_LE(loaders, kImageLoaders);
    gate.set_value();
    ASSERT_TRUE(ws::pump_until([&] {
        const auto s = swiper();
        return std::ranges::all_of(s.slides, [](const SwiperSlide& slide) { return slide.image != nullptr; });
    }, ostrel::testing::kWaitLimit));
    // Each image was fetched once, with no repeats between the loaders.
    EXPECT_EQ(server.requests().size(), 20u);
}

TEST_F(SwiperTest, TheCurrentVideoPlaysToItsEndAndARefusedOneReportsAnError) {
    const auto clip = video_testing::make_test_clip(2);
    ASSERT_FALSE(clip.empty()) << "no clip";
    fs::copy_file(clip, services->root / "clip.webm");
    json items = image_items({"a"});
    items.push_back({{"id", "v"}, {"type", "video"}, {"src", "clip.webm"}, {"muted", false}});
    items.push_back({{"id", "out"}, {"type", "video"}, {"src", "file:///etc/hostname"}});
    mount({{"items", items}, {"animation", "none"}});
    // The refused video is reported at the mount, although its slide is not the current one.
    EXPECT_EQ(events(1), std::vector<std::string>{"error 2 unknown: video source refused"});
    ASSERT_TRUE(swiper().slides[1].player);
    command("goToIndex", {{"index", 1}});
    // The list still begins with the mount's error, as events are never cleared here; waiting for
    // the fourth lasts until the video has ended.
    EXPECT_EQ(events(4), (std::vector<std::string>{"error 2 unknown: video source refused", "change 1<0 api",
                                                   "transitionend 1<0 api", "videoended 1"}));
    // The player and its picture remain after the end.
    EXPECT_TRUE(swiper().slides[1].player->has_frame());
}

TEST(MediaSources, LogLinesKeepSchemeHostAndPathOnly) {
    // The user part, query and fragment may carry credentials, so they are cut; the port stays.
    EXPECT_EQ(url_for_log("https://user:pw@cdn.example.com:8443/a/b.png?token=s3cret#frag"),
              "https://cdn.example.com:8443/a/b.png");
    // The query is cut even when no path comes before it.
    EXPECT_EQ(url_for_log("http://host?x=1"), "http://host");
    // The host comes without user or port, so the allowed set holds bare hosts.
    EXPECT_EQ(media_url_host("http://user@127.0.0.1:80/x"), "127.0.0.1");
    EXPECT_FALSE(media_url_host("not a url"));
    EXPECT_TRUE(is_network_source("HTTPS://x", true));
    // With false, a scheme in capitals does not make a network source.
    EXPECT_FALSE(is_network_source("HTTPS://x", false));
}

}  // namespace swiper_tests
}  // namespace orvane::windows::components
