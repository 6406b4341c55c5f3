// The window backend over our window system: mouse actions over a page drawn
// as a content layer of the window reach the page's source, elsewhere the
// window's messages; a window that is part of its owner is not listed.
#include "orvane/control_runtime/app_platform.h"

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_parts.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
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

TEST_F(WindowSystemBackendTest, AWindowThatIsPartOfItsOwnerIsNotListed) {
    const ws::Hwnd main = make_window(ws::Rect::from_xywh(100, 100, 400, 300));
    ASSERT_TRUE(ws::set_window_text(main, "Main"));
    const ws::Hwnd dialog = make_window(ws::Rect::from_xywh(150, 150, 200, 100), ws::WS_POPUP | ws::WS_VISIBLE, main);
    ASSERT_TRUE(ws::register_class({"TestMenuBar", ws::CS_PARTOFOWNER, &ws::def_window_proc, std::nullopt,
                                    ws::CursorId::Arrow}));
    const auto made = ws::create_window({.class_name = "TestMenuBar", .title = "", .style = ws::WS_POPUP | ws::WS_VISIBLE,
                                         .ex_style = 0, .x = 100, .y = 100, .width = 90, .height = 30,
                                         .parent = ws::Hwnd::Null, .owner = main, .create_param = 0});
    ASSERT_TRUE(made);
    EXPECT_TRUE(ws::is_part_of_owner(*made));
    EXPECT_FALSE(ws::is_part_of_owner(main));

    std::vector<std::string> listed;
    for (const auto& w : window_system_backend()->windows()) listed.push_back(w.id);
    const auto id = [](ws::Hwnd h) { return std::to_string(static_cast<std::uintptr_t>(h)); };
    std::vector<std::string> expected{id(main), id(dialog)};
    std::ranges::sort(listed);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace orvane::control_runtime
