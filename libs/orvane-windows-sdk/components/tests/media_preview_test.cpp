// The media preview on its own thread: images made with cairo from the app's
// files and a loopback server, paging, automatic advance, refused sources and
// the open and end messages to the requester.
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/messaging/messaging_registry.h>
#include <orvane/windows/chrome/window_host.h>
#include <orvane/windows/components/media_preview.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/compositor.h>

#include "media_test_support.h"
#include "video_test_clip.h"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace orvane::windows::components {
namespace media_preview_tests {

namespace ws = ostrel::winsys;
namespace fs = std::filesystem;
using namespace media_testing;
using namespace std::chrono_literals;

constexpr std::uintptr_t kPreviewTimer = 0x4F565056;

// Another thread's window changes.
using ostrel::testing::eventually;

class MediaPreviewTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        ws::set_monitors({{ws::Rect::from_xywh(0, 0, 500, 300), ws::Rect::from_xywh(0, 0, 500, 300), 96, true, "test"}});
        services = std::make_shared<MediaServices>();
        services->root = fs::path(::testing::TempDir()) / ("preview-" + std::to_string(::getpid()));
        fs::create_directories(services->root);
        std::ofstream(services->root / "red.png", std::ios::binary) << solid_png(50, 30, 0xFF0000);
        std::ofstream(services->root / "blue.png", std::ios::binary) << solid_png(30, 30, 0x0000FF);
        for (auto* id : {&end_id, &open_id}) {
            const std::string tag = id == &end_id ? "end " : "open ";
            *id = messaging::messaging_subscribe_callback([this, tag](messaging::MessagePayload p) {
                std::lock_guard lock(mutex);
                received.push_back(tag + p.json);
            });
        }
    }
    void TearDown() override {
        // Every preview ends before the window system is reset.
        for (const auto w : open_media_previews()) ws::post_message(w, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
        EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));
        stop_media_previews();  // their threads too
        messaging::messaging_unsubscribe(end_id);
        messaging::messaging_unsubscribe(open_id);
        fs::remove_all(services->root);
        WinsysTest::TearDown();
    }
    MediaPreviewRequest request(std::vector<MediaPreviewItem> items, PreviewAdvance advance, std::int32_t start = 0) {
        return {"app", std::move(items), end_id, open_id, 0, start, true, advance};
    }
    // The new preview's window; with `failing`, none is waited for (it may be gone at once).
    ws::Hwnd open(MediaPreviewRequest r, bool failing = false) {
        const auto before = open_media_previews();
        EXPECT_TRUE(open_media_preview(services, std::move(r)).has_value());
        if (failing) return ws::Hwnd::Null;
        ws::Hwnd window = ws::Hwnd::Null;
        eventually([&] {
            for (const auto w : open_media_previews())
                if (std::find(before.begin(), before.end(), w) == before.end()) window = w;
            return window != ws::Hwnd::Null;
        });
        return window;
    }
    std::vector<std::string> messages(std::size_t count) {
        eventually([&] {
            std::lock_guard lock(mutex);
            return received.size() >= count;
        });
        std::lock_guard lock(mutex);
        return received;
    }
    // The preview's 250 ms timer, fired `n` times in order.
    static void tick(ws::Hwnd window, int n) {
        for (int i = 0; i < n; ++i) ws::post_message(window, ws::WM_TIMER, kPreviewTimer, 0);
    }
    // The colour at the middle of the preview once it is `rrggbb`.
    static bool shows(ws::Hwnd window, std::uint32_t rrggbb) {
        return eventually([&] {
            auto frame = ws::compose_window(window);
            if (!frame || frame->empty()) return false;
            const auto p = frame->at(frame->width / 2, frame->height / 2);
            return (std::uint32_t(ws::pixel_r(p)) << 16 | std::uint32_t(ws::pixel_g(p)) << 8 | ws::pixel_b(p)) == rrggbb;
        });
    }
    std::string local(const char* name) { return "file://" + (services->root / name).string(); }

    std::shared_ptr<MediaServices> services;
    messaging::SubscriptionId end_id = 0, open_id = 0;
    std::mutex mutex;
    std::vector<std::string> received;
};

TEST_F(MediaPreviewTest, AutomaticAdvanceShowsEachImageThenCompletes) {
    const std::string red = solid_png(40, 20, 0xFF0000);
    ostrel::testing::LoopbackHttpServer server([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(red.size()) + "\r\nConnection: close\r\n\r\n" + red;
    });
    services->allowed_hosts = {"127.0.0.1"};
    const auto window = open(request({{std::nullopt, server.origin() + "/red.png?token=x", false},
                                      {std::nullopt, "blue.png", false}},
                                     PreviewAdvance::Next));
    ASSERT_NE(window, ws::Hwnd::Null);
    EXPECT_EQ(ws::window_rect(window), ws::Rect::from_xywh(0, 0, 500, 300));  // the whole monitor
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});  // once the first image was painted
    EXPECT_TRUE(shows(window, 0xFF0000));
    tick(window, 11);
    EXPECT_TRUE(shows(window, 0xFF0000));  // 2750 ms: still the first
    tick(window, 1);
    EXPECT_TRUE(shows(window, 0x0000FF));
    tick(window, 12);
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"completed","lastIndex":1})"}));
    EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));
    ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(MediaPreviewTest, AVideoPlaysWithItsBarToItsEndAndTheNextItemFollows) {
    const auto clip = video_testing::make_test_clip(2);
    ASSERT_FALSE(clip.empty()) << "no clip";
    fs::copy_file(clip, services->root / "clip.webm");
    const auto window = open(request({{std::nullopt, "clip.webm", true}, {std::nullopt, "red.png", false}},
                                     PreviewAdvance::Next));
    ASSERT_NE(window, ws::Hwnd::Null);
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});  // when the video started playing
    EXPECT_TRUE(std::ranges::any_of(ws::children(window), [](ws::Hwnd c) { return ws::class_name(c) == "OrvaneVideoControls"; }));
    EXPECT_TRUE(shows(window, 0xFF0000));  // after the video ended
    EXPECT_FALSE(std::ranges::any_of(ws::children(window), [](ws::Hwnd c) { return ws::class_name(c) == "OrvaneVideoControls"; }));
    tick(window, 12);
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"completed","lastIndex":1})"}));
}

TEST_F(MediaPreviewTest, ClicksPageAndCloseAndTheStartIndexIsClamped) {
    const std::vector<MediaPreviewItem> three = {
        {std::nullopt, "red.png", false}, {std::nullopt, "blue.png", false}, {std::nullopt, "red.png", false}};
    // Start index 7 of three: the last item; Escape ends it there.
    auto window = open(request(three, PreviewAdvance::Manual, 7));
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    ws::post_message(window, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(50, 150));  // left fifth: back to the second
    EXPECT_TRUE(shows(window, 0x0000FF));
    ws::post_message(window, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"manual","lastIndex":1})"}));
    EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));

    // One image: a click anywhere closes it.
    {
        std::lock_guard lock(mutex);
        received.clear();
    }
    window = open(request({{std::nullopt, "red.png", false}}, PreviewAdvance::Manual, -2));
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    ws::post_message(window, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(10, 10));
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"manual","lastIndex":0})"}));
}

// The previews are the window host's: one still open when its host goes is
// closed and its thread joined, and the next host has none.
TEST_F(MediaPreviewTest, APreviewOpenWhenItsWindowHostGoesIsClosedWithIt) {
    auto own = std::make_shared<WindowHost>();
    auto previous = install_window_host(own);
    ASSERT_NE(open(request({{std::nullopt, "red.png", false}}, PreviewAdvance::Manual)), ws::Hwnd::Null);
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    (void)install_window_host(std::move(previous));
    own.reset();
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"interrupted","lastIndex":0})"}));
    EXPECT_TRUE(open_media_previews().empty());
}

TEST_F(MediaPreviewTest, RefusedAndFailingSourcesEndWithError) {
    // A file outside the app's locations, before anything was shown: the end
    // message, then the open message it was still owed.
    open(request({{std::nullopt, "file:///etc/hostname", false}}, PreviewAdvance::Manual), true);
    EXPECT_EQ(messages(2), (std::vector<std::string>{R"(end {"reason":"error","lastIndex":0})", "open {}"}));
    EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));
    {
        std::lock_guard lock(mutex);
        received.clear();
    }
    // Under loop, every item tried once.
    open(request({{std::nullopt, "missing.png", false}, {std::nullopt, "http://10.1.2.3/x.png", false}},
                 PreviewAdvance::Loop),
         true);
    EXPECT_EQ(messages(2), (std::vector<std::string>{R"(end {"reason":"error","lastIndex":1})", "open {}"}));
}

// A close asked while a long run of refused items is being skipped is seen
// after the item at hand, not after the whole run.
TEST_F(MediaPreviewTest, ACloseAmidARunOfRefusedItemsInterruptsIt) {
    std::promise<void> first_tried, close_asked;
    auto first = first_tried.get_future();
    auto asked = close_asked.get_future().share();
    std::atomic<int> tried{0};
    services->on_resolve = [&first_tried, asked, &tried] {
        if (tried++ == 0) {
            first_tried.set_value();
            asked.wait();
        }
    };
    open(request(std::vector<MediaPreviewItem>(10'000, {std::nullopt, "file:///etc/hostname", false}),
                 PreviewAdvance::Loop),
         true);
    ASSERT_EQ(first.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    close_media_preview(end_id);
    close_asked.set_value();
    EXPECT_EQ(messages(2), (std::vector<std::string>{R"(end {"reason":"interrupted","lastIndex":1})", "open {}"}));
    EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));
    EXPECT_EQ(tried.load(), 1);
}

TEST_F(MediaPreviewTest, ANewPreviewInterruptsTheOpenOne) {
    open(request({{std::nullopt, "red.png", false}}, PreviewAdvance::Manual));
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    const auto second = open(request({{std::nullopt, "blue.png", false}}, PreviewAdvance::Manual));
    ASSERT_NE(second, ws::Hwnd::Null);
    auto got = messages(3);
    std::sort(got.begin(), got.end());  // the second's open message may come first
    EXPECT_EQ(got, (std::vector<std::string>{R"(end {"reason":"interrupted","lastIndex":0})", "open {}", "open {}"}));
    EXPECT_TRUE(eventually([&] { return open_media_previews() == std::vector<ws::Hwnd>{second}; }));
}

TEST_F(MediaPreviewTest, TheStopClosesTheOpenPreviewAndJoinsItsThreadAndALaterOneOpens) {
    open(request({{std::nullopt, "red.png", false}}, PreviewAdvance::Manual));
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    stop_media_previews();
    // Joined: the window is gone and its end was sent before the stop returned.
    EXPECT_TRUE(open_media_previews().empty());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, (std::vector<std::string>{"open {}", R"(end {"reason":"interrupted","lastIndex":0})"}));
    }
    EXPECT_NE(open(request({{std::nullopt, "blue.png", false}}, PreviewAdvance::Manual)), ws::Hwnd::Null);
}

TEST_F(MediaPreviewTest, TheEntryRefusesEmptyRequestsAndClosesByTheEndSubscription) {
    const auto empty = open_media_preview(services, request({}, PreviewAdvance::Manual));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ComponentError::Kind::NoItems);
    EXPECT_EQ(to_string(empty.error()), "previewMedia: no items");
    const auto unserved = open_media_preview(nullptr, request({{std::nullopt, "red.png", false}}, PreviewAdvance::Manual));
    ASSERT_FALSE(unserved.has_value());
    EXPECT_EQ(unserved.error().kind, ComponentError::Kind::NoServices);
    const auto window = open(request({{std::nullopt, "red.png", false}, {std::nullopt, "blue.png", false}},
                                     PreviewAdvance::Manual, -3));
    ASSERT_NE(window, ws::Hwnd::Null);
    EXPECT_TRUE(shows(window, 0xFF0000));  // -3 starts at the first item
    close_media_preview(end_id + 1000);    // no such preview: nothing happens
    EXPECT_EQ(messages(1), std::vector<std::string>{"open {}"});
    EXPECT_EQ(open_media_previews(), std::vector<ws::Hwnd>{window});
    close_media_preview(end_id);
    EXPECT_EQ(messages(2), (std::vector<std::string>{"open {}", R"(end {"reason":"interrupted","lastIndex":0})"}));
    EXPECT_TRUE(eventually([] { return open_media_previews().empty(); }));
}

}  // namespace media_preview_tests
}  // namespace orvane::windows::components
