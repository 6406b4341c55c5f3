// The window host's media preview host: the script API's request as the
// preview window takes it, and a preview opened and closed by its completion
// subscription id.
#include "pages/media_preview_entry.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/messaging/messaging_registry.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

platform::MediaPreviewItem mpe_item(std::string target, std::optional<std::uint64_t> duration_ms = std::nullopt) {
    platform::MediaPreviewItem item;
    item.target = std::move(target);
    item.duration_ms = duration_ms;
    return item;
}

TEST(MediaPreviewEntry, TheScriptRequestBecomesTheWindowsRequest) {
    platform::MediaPreviewRequest request;
    request.app_id = "app.gallery";
    request.items = {mpe_item("/data/app.gallery/100%/a b.png"),
                     {std::uint64_t(1) << 40, "https://img.example/v.mp4", std::uint16_t(90),
                      platform::MediaPreviewKind::Video, std::string("cover")},
                     mpe_item("http://img.example/b.png", 1500)};
    request.completion_subscription = 11;
    request.presented_subscription = 12;
    request.change_subscription = 13;
    request.start_index = -3;
    request.index_indicator = true;
    request.advance = platform::MediaPreviewAdvance::Loop;
    const auto window = window_preview_request(request);
    EXPECT_EQ(window.app_id, "app.gallery");
    ASSERT_EQ(window.sources.size(), 3u);
    // A path is a file URL, its '%' escaped, so the window's app-location check applies to it.
    EXPECT_EQ(window.sources[0].path, "file:///data/app.gallery/100%25/a b.png");
    EXPECT_FALSE(window.sources[0].duration_ms);
    EXPECT_FALSE(window.sources[0].video);
    EXPECT_EQ(window.sources[1].path, "https://img.example/v.mp4");
    EXPECT_EQ(window.sources[1].duration_ms, UINT32_MAX);
    EXPECT_TRUE(window.sources[1].video);
    EXPECT_EQ(window.sources[2].duration_ms, 1500u);
    EXPECT_EQ(window.end_subscription, 11u);
    EXPECT_EQ(window.open_subscription, 12u);
    EXPECT_EQ(window.start_index, -3);
    EXPECT_TRUE(window.show_index_indicator);
    EXPECT_EQ(window.advance, components::PreviewAdvance::Loop);
}

// The app's files live under `root`; file URLs only there.
class MpeServices final : public components::ComponentServices {
public:
    explicit MpeServices(std::filesystem::path root) : root_(std::move(root)) {}
    std::optional<components::PageGeometry> page_geometry(std::string_view) override { return std::nullopt; }
    bool page_is_current(const components::NativeComponentPage&) override { return false; }
    std::expected<components::PostOutcome, components::ComponentError> post_to_page(const components::NativeComponentPage&,
                                                                      std::string) override {
        return components::PostOutcome::PageGone;
    }
    std::expected<std::filesystem::path, components::ComponentError> resolve_media_file(std::string_view,
                                                                        std::string_view source) override {
        const std::string text(source);
        if (!text.starts_with("file://" + root_.string() + "/")) return std::unexpected(components::ComponentError{components::ComponentError::Kind::Refused, "outside"});
        return std::filesystem::path(text.substr(7));
    }

private:
    std::filesystem::path root_;
};

class MediaPreviewHostTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        ws::set_monitors({{ws::Rect::from_xywh(0, 0, 400, 300), ws::Rect::from_xywh(0, 0, 400, 300), 96, true, "test"}});
        end_id = messaging::messaging_subscribe_callback([this](messaging::MessagePayload p) {
            std::lock_guard lock(mutex);
            ends.push_back(p.json);
        });
    }
    void TearDown() override {
        for (const auto w : components::open_media_previews()) ws::post_message(w, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
        EXPECT_TRUE(wait_for([] { return components::open_media_previews().empty(); }));
        components::stop_media_previews();  // joins their threads
        messaging::messaging_unsubscribe(end_id);
        WinsysTest::TearDown();
    }
    static bool wait_for(const std::function<bool()>& done) { return ostrel::testing::eventually(done); }
    std::vector<std::string> ended() {
        std::lock_guard lock(mutex);
        return ends;
    }

    ostrel::testing::TempDir dir;
    messaging::SubscriptionId end_id = 0;
    std::mutex mutex;
    std::vector<std::string> ends;
};

TEST_F(MediaPreviewHostTest, OpensThePreviewAndClosesItByItsCompletionId) {
    ws::Image image = ws::Image::blank(40, 30);
    {
        ws::Canvas canvas(image);
        canvas.clear(ws::Color::rgb(0x00FF00));
    }
    const auto png = ws::encode_png(image);
    ASSERT_TRUE(png);
    std::ofstream(dir.path() / "green.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                                     std::streamsize(png->size()));
    const auto host = make_media_preview_host(std::make_shared<MpeServices>(dir.path()));

    platform::MediaPreviewRequest empty;
    empty.completion_subscription = end_id;
    EXPECT_EQ(host->preview_media(empty).error(),
              (platform::MediaPreviewError{platform::MediaPreviewError::Kind::Refused, "previewMedia: no items"}));

    platform::MediaPreviewRequest request;
    request.app_id = "app.gallery";
    request.items = {mpe_item((dir.path() / "green.png").string())};
    request.completion_subscription = end_id;
    request.start_index = 9;  // past the end: the last (only) item
    ASSERT_TRUE(host->preview_media(request).has_value());
    ASSERT_TRUE(wait_for([] { return components::open_media_previews().size() == 1; }));
    const auto window = components::open_media_previews()[0];
    EXPECT_EQ(ws::window_rect(window), ws::Rect::from_xywh(0, 0, 400, 300));
    EXPECT_TRUE(wait_for([&] {
        auto frame = ws::compose_window(window);
        return frame && !frame->empty() && ws::pixel_g(frame->at(200, 150)) == 0xFF && ws::pixel_r(frame->at(200, 150)) == 0;
    }));

    host->close_media_preview(end_id + 500);  // no such preview: nothing
    EXPECT_TRUE(ended().empty());
    host->close_media_preview(end_id);
    EXPECT_TRUE(wait_for([&] { return ended().size() == 1; }));
    EXPECT_EQ(ended(), std::vector<std::string>{R"({"reason":"interrupted","lastIndex":0})"});
    EXPECT_TRUE(wait_for([] { return components::open_media_previews().empty(); }));
}

}  // namespace
}  // namespace orvane::windows
