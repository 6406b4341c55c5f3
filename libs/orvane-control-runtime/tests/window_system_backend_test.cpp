// The window backend over our window system: mouse actions over a page drawn
// as a content layer of the window reach the page's source, elsewhere the
// window's messages.
#include "orvane/control_runtime/app_platform.h"

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

namespace orvane::control_runtime {
namespace {

namespace ws = ostrel::winsys;

class RecordingPage final : public ws::ContentSource {
public:
    std::shared_ptr<const ws::Image> frame() override { return nullptr; }
    void pointer(const ws::ContentPointerEvent& e) override {
        std::lock_guard lock(mutex);
        seen.push_back(fmt::format("{} button={} at {},{} clicks={} wheel={}", int(e.kind), int(e.button), e.x, e.y,
                                   e.click_count, e.wheel_delta_y));
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

class WindowSystemBackendTest : public ws::testing::WinsysTest {};

TEST_F(WindowSystemBackendTest, MouseActionsOverAContentLayerReachThePageAndElsewhereTheWindow) {
    std::vector<std::string> messages;
    const ws::Hwnd window = make_window(ws::Rect::from_xywh(100, 100, 400, 300), ws::WS_POPUP | ws::WS_VISIBLE,
                                        ws::Hwnd::Null, 0,
                                        [&](ws::Hwnd, std::uint32_t msg, ws::WParam, ws::LParam l) -> std::optional<ws::LResult> {
                                            if (msg == ws::WM_LBUTTONDOWN)
                                                messages.push_back(fmt::format("down at {},{}", ws::lparam_x(l), ws::lparam_y(l)));
                                            return std::nullopt;
                                        });
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(ws::set_content_layer(window, 1, ws::ContentLayer{ws::Rect::from_xywh(0, 40, 400, 260), {}, true, page}));
    auto backend = window_system_backend();
    const std::string id = std::to_string(static_cast<std::uintptr_t>(window));
    const auto pause = [](std::chrono::milliseconds) {};

    AppMouseAction click{.kind = AppMouseAction::Kind::Click, .x = 50, .y = 70};
    ASSERT_TRUE(send_mouse_action(*backend, id, click, pause));
    AppMouseAction wheel{.kind = AppMouseAction::Kind::Scroll, .x = 60, .y = 80, .dy = 1};
    ASSERT_TRUE(send_mouse_action(*backend, id, wheel, pause));
    AppMouseAction chrome{.kind = AppMouseAction::Kind::Click, .x = 50, .y = 10};
    ASSERT_TRUE(send_mouse_action(*backend, id, chrome, pause));
    ws::pump_pending();

    std::vector<std::string> seen;
    {
        std::lock_guard lock(page->mutex);
        seen = page->seen;
    }
    // The page's own pixels: the layer starts 40 below the client's top.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 3], "1 button=1 at 50,30 clicks=1 wheel=0");
    EXPECT_EQ(seen[seen.size() - 2], "2 button=1 at 50,30 clicks=1 wheel=0");
    EXPECT_EQ(seen.back(), "3 button=0 at 60,40 clicks=0 wheel=-100");
    EXPECT_EQ(messages, std::vector<std::string>{"down at 50,10"});
}

}  // namespace
}  // namespace orvane::control_runtime
