// Edge resizing of frameless host windows down to their minimum size, snapping
// at the end of a move, and the About item and box.
#include <gtest/gtest.h>
#include <ostrel/winsys/menu.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include "host/about_box.h"
#include "host/edge_resize.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

TEST(EdgeResize, EdgesMoveWithTheCursorAndStopAtTheMinimum) {
    EXPECT_EQ(minimum_window_extent(144), 720);
    EXPECT_EQ(minimum_window_extent(72), 480);
    const ws::Rect start{100, 100, 1100, 900};
    struct Case {
        ResizeEdge edge;
        ws::Point cursor;  // pressed at (100, 100)
        ws::Rect expected;
    };
    const Case cases[] = {
        {ResizeEdge::Left, {150, 130}, {150, 100, 1100, 900}},
        {ResizeEdge::Left, {600, 100}, {380, 100, 1100, 900}},  // width 720 pinned, the right edge kept
        {ResizeEdge::Right, {-300, 100}, {100, 100, 820, 900}},
        {ResizeEdge::Top, {100, 400}, {100, 180, 1100, 900}},
        {ResizeEdge::Bottom, {100, 130}, {100, 100, 1100, 930}},
        {ResizeEdge::TopLeft, {-50, -20}, {-50, -20, 1100, 900}},
        {ResizeEdge::BottomRight, {-400, -400}, {100, 100, 820, 820}},
        {ResizeEdge::TopRight, {120, 90}, {100, 90, 1120, 900}},
        {ResizeEdge::BottomLeft, {90, 120}, {90, 100, 1100, 920}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resized_rect({{100, 100}, start, c.edge}, c.cursor, 720), c.expected) << int(c.edge);
    for (std::intptr_t hit = ws::HTLEFT; hit <= ws::HTBOTTOMRIGHT; ++hit) EXPECT_TRUE(resize_edge_for_hit(hit));
    EXPECT_EQ(resize_edge_for_hit(ws::HTTOPLEFT), ResizeEdge::TopLeft);
    EXPECT_EQ(resize_edge_for_hit(ws::HTBOTTOM), ResizeEdge::Bottom);
    EXPECT_FALSE(resize_edge_for_hit(ws::HTCAPTION));
}

TEST(EdgeResize, SnapTargetsWithinTwoPixelsOfAWorkAreaEdge) {
    const ws::Rect work{0, 0, 1920, 1040};
    EXPECT_TRUE(std::holds_alternative<SnapMaximize>(snap_target({900, 2}, work)));
    EXPECT_TRUE(std::holds_alternative<SnapMaximize>(snap_target({0, 0}, work))) << "the top wins";
    EXPECT_EQ(std::get<ws::Rect>(snap_target({2, 500}, work)), (ws::Rect{0, 0, 960, 1040}));
    EXPECT_EQ(std::get<ws::Rect>(snap_target({1918, 500}, work)), (ws::Rect{960, 0, 1920, 1040}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(snap_target({3, 3}, work)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(snap_target({1917, 500}, work)));
}

class EdgeResizeWindow : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        ws::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144, true, "hidpi"}});
        install_window_frame_persistence([this](ws::Hwnd w) {
            EXPECT_EQ(w, window);
            ++persisted;
        });
        window = make_window(ws::Rect{100, 100, 1100, 900}, ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                             [](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
                                 return edge_resize_message(host_window_of(h), msg, w, l, true);
                             });
    }
    void TearDown() override {
        install_window_frame_persistence({});
        ws::set_monitors({});
        WinsysTest::TearDown();
    }
    void move_cursor(ws::Point p) {
        const ws::Point client = ws::screen_to_client(window, p);
        ws::send_message(window, ws::WM_MOUSEMOVE, 0, ws::make_lparam(client.x, client.y));
    }
    ws::Hwnd window{};
    int persisted = 0;
    OwnWindowHost own_windows;
};

TEST_F(EdgeResizeWindow, LeftEdgeDragAt144DpiPinsTheWidthAt720) {
    EXPECT_EQ(ws::send_message(window, ws::WM_NCHITTEST, 0, ws::make_lparam(103, 500)), ws::HTLEFT);
    EXPECT_EQ(ws::send_message(window, ws::WM_NCLBUTTONDOWN, ws::HTLEFT, ws::make_lparam(102, 500)), 0);
    EXPECT_EQ(ws::capture(), window);
    move_cursor({202, 480});
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{200, 100, 1100, 900}));
    move_cursor({602, 480});
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{380, 100, 1100, 900})) << "720 pixels, the right edge kept";
    EXPECT_EQ(ws::send_message(window, ws::WM_LBUTTONUP, 0, 0), 0);
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
    EXPECT_EQ(persisted, 1);
    move_cursor({0, 480});
    EXPECT_EQ(ws::window_rect(window), (ws::Rect{380, 100, 1100, 900})) << "the drag has ended";
}

TEST_F(EdgeResizeWindow, CaptureChangedEndsTheDragWithoutReleasingAndMaximisedWindowsStartNone) {
    ws::send_message(window, ws::WM_NCLBUTTONDOWN, ws::HTBOTTOMRIGHT, ws::make_lparam(1098, 898));
    ws::send_message(window, ws::WM_CAPTURECHANGED, 0, 0);
    EXPECT_EQ(ws::capture(), window) << "not released by the drag's end";
    EXPECT_EQ(persisted, 1);
    EXPECT_FALSE(end_resize_drag(host_window_of(window), true)) << "already ended";
    ws::release_capture();

    ws::show_window(window, ws::SW_SHOWMAXIMIZED);
    EXPECT_FALSE(start_resize_drag(host_window_of(window), ws::HTLEFT, {3, 500}));
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
    EXPECT_NE(ws::send_message(window, ws::WM_NCHITTEST, 0, ws::make_lparam(3, 500)), ws::HTLEFT)
        << "no borders while maximised";
}

TEST_F(EdgeResizeWindow, EndOfAMoveSnapsAndPersists) {
    struct Case {
        ws::Point cursor;
        bool maximised;
        ws::Rect rect;
    };
    const Case cases[] = {
        {{900, 1}, true, {}},
        {{1, 500}, false, {0, 0, 960, 1040}},
        {{1919, 500}, false, {960, 0, 1920, 1040}},
        {{900, 500}, false, {100, 100, 1100, 900}},
    };
    int expected_persisted = 0;
    for (const auto& c : cases) {
        ws::show_window(window, ws::SW_RESTORE);
        (void)ws::move_window(window, 100, 100, 1000, 800);
        ws::set_cursor_pos(c.cursor);
        ws::send_message(window, ws::WM_EXITSIZEMOVE, 0, 0);
        EXPECT_EQ(ws::is_zoomed(window), c.maximised) << c.cursor.x;
        if (!c.maximised) {
            EXPECT_EQ(ws::window_rect(window), c.rect) << c.cursor.x;
        }
        EXPECT_EQ(persisted, ++expected_persisted);
    }
    ws::show_window(window, ws::SW_HIDE);
    ws::send_message(window, ws::WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(persisted, expected_persisted) << "an invisible window's frame is not persisted";
}

// ---- About

TEST(AboutBox, Texts) {
    const auto both = about_content("Demo", "1.2.3");
    EXPECT_EQ(both.title, "About");
    EXPECT_EQ(both.instruction, "Demo");
    EXPECT_EQ(both.content, "Demo\nVersion 1.2.3");
    EXPECT_EQ(about_content("Demo", std::nullopt).content, "Demo");
    EXPECT_EQ(about_content("", "2").instruction, "Orvane");
    EXPECT_EQ(about_content(std::nullopt, std::nullopt).content, "Orvane");
}

using AboutWindow = ws::testing::WinsysTest;

TEST_F(AboutWindow, ItemFirstInTheSystemMenuAndAModalBoxUntilOk) {
    const ws::Hwnd owner = make_window(ws::Rect{0, 0, 800, 600}, ws::WS_POPUP | ws::WS_SYSMENU | ws::WS_VISIBLE);
    add_about_item(owner);
    const auto items = ws::system_menu(owner);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->at(0), (ws::MenuItem{kAboutCommand, "About"}));
    EXPECT_TRUE(items->at(1).separator);
    const ws::Hwnd plain = make_window(ws::Rect{0, 0, 10, 10});
    add_about_item(plain);
    EXPECT_FALSE(ws::system_menu(plain)) << "no system menu, no item";

    std::optional<AboutContent> seen;
    bool owner_disabled = false;
    ws::Hwnd box{};
    ASSERT_TRUE(ws::post_thread_task(ws::current_thread_id(), [&] {
        for (const auto w : ws::top_level_windows())
            if (ws::class_name(w) == kAboutBoxClass) box = w;
        seen = about_box_content(box);
        owner_disabled = !ws::is_window_enabled(owner);
        EXPECT_EQ(ws::get_window(box, ws::GW_OWNER), owner);
        ws::send_message(box, ws::WM_KEYDOWN, ws::VK_RETURN, 0);
    }));
    EXPECT_TRUE(show_about_box(owner, about_content("Demo", "1.2.3")));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->instruction, "Demo");
    EXPECT_EQ(seen->content, "Demo\nVersion 1.2.3");
    EXPECT_TRUE(owner_disabled) << "modal over its owner";
    EXPECT_TRUE(ws::is_window_enabled(owner));
    EXPECT_FALSE(ws::is_window(box));
}

}  // namespace
}  // namespace orvane::windows
