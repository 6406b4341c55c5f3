// Drop targets of chrome drags and the drag ghost, driven by scripted pointer
// moves: the ghost follows the pointer, the sidebar lights up under a dragged
// aside tab, and the drop lands where the chrome's tests say.
#include "chrome_popup_fixture.h"
#include "chrome_ui/drag_ghost.h"

#include <nlohmann/json.hpp>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

class DropTargetsWindow : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        use_model(sidebar_chrome(1, 240));
    }
    void TearDown() override {
        end_drag_ghost();
        ChromePopupWindowTest::TearDown();
    }
    // Pointer hooks whose hit test answers `event` right of the sidebar, with
    // the drops recorded.
    void press_answers(ChromeEvent event) {
        ChromeInputHooks h = *chrome_input_hooks();
        const std::int32_t sidebar_right = sidebar_rect().right;
        h.hit_test = [event, sidebar_right](const ChromeLayoutSnapshot&, std::int32_t x, std::int32_t) -> std::optional<ChromeHit> {
            if (x < sidebar_right) return std::nullopt;
            return Click{event};
        };
        h.is_browser_tab = [](std::string_view id) { return id == "tab-1"; };
        h.app_display_name = [](std::string_view) -> std::optional<std::string> { return "Demo App"; };
        h.move_to_side_panel = [this](const std::string& key) { drops.push_back("side:" + key); };
        h.promote_aside_surface = [this](const std::string& p, const std::string& s) { drops.push_back("main:" + p + "/" + s); };
        install_chrome_input_hooks(std::move(h));
    }
    std::vector<std::string> drops;
};

TEST_F(DropTargetsWindow, TheSidebarAndTheStripEdgeAreTheTargets) {
    const ws::Rect s = sidebar_rect();
    ASSERT_GT(s.width(), 0);
    EXPECT_TRUE(sidebar_drop_target_at(window, s.left, s.top));
    EXPECT_TRUE(sidebar_drop_target_at(window, s.right - 1, s.bottom - 1));
    EXPECT_FALSE(sidebar_drop_target_at(window, s.right, s.top + 10));
    // The strip edge: the last 72 pixels of the frame (the client area here).
    EXPECT_FALSE(strip_drop_target_at(window, 727, 300));
    EXPECT_TRUE(strip_drop_target_at(window, 728, 300));
    EXPECT_TRUE(strip_drop_target_at(window, 799, 0));
    EXPECT_FALSE(strip_drop_target_at(window, 800, 300));
    EXPECT_FALSE(strip_drop_target_at(window, 750, 600));

    auto bottom = model;
    bottom.sidebar->edge = 0;
    bottom.sidebar->extent = 56;
    use_model(bottom);
    EXPECT_FALSE(sidebar_drop_target_at(window, 100, 580)) << "a bottom bar never takes the drop";
    EXPECT_FALSE(sidebar_drop_target_at(window, 10, 300));
    auto off = model;
    off.sidebar->edge = 1;
    off.sidebar->enabled = false;
    use_model(off);
    EXPECT_FALSE(sidebar_drop_target_at(window, 10, 300));
}

TEST_F(DropTargetsWindow, TheHighlightChangesOnlyOnANewValue) {
    EXPECT_TRUE(set_drop_highlight(window, true));
    EXPECT_TRUE(drop_highlight());
    EXPECT_TRUE(chrome::sidebar_drag_over()) << "the sidebar draws its outline from the same flag";
    EXPECT_FALSE(set_drop_highlight(window, true));
    EXPECT_TRUE(set_drop_highlight(window, false));
    EXPECT_FALSE(set_drop_highlight(window, false));
    EXPECT_FALSE(drop_highlight());
}

TEST_F(DropTargetsWindow, AStripDragShowsAFollowingGhostAndDropsAtTheRightEdge) {
    press_answers(chrome_event_with_payload(ChromeEvent{"browser.tab.click"}, {{"tab_id", "ovapp:com.demo"}}));
    ASSERT_TRUE(on_left_button_down(message_for(window), 400, 20));
    on_pointer_move(message_for(window), 404, 20, true);
    ASSERT_TRUE(drag_ghost_shown());
    const ws::Hwnd ghost = drag_ghost_window();
    const std::vector<ws::Point> path{{404, 20}, {520, 120}, {650, 300}, {780, 310}};
    for (const ws::Point p : path) {
        on_pointer_move(message_for(window), p.x, p.y, true);
        EXPECT_EQ(drag_ghost_window(), ghost) << "one ghost for the drag";
        const ws::Rect at = ws::window_rect(ghost);
        EXPECT_EQ((ws::Point{at.left, at.top}), screen(p.x + 12, p.y + 14));
        EXPECT_FALSE(drop_highlight()) << "a strip drag lights nothing";
    }
    ASSERT_TRUE(on_left_button_up(message_for(window), 780, 310));
    EXPECT_EQ(drops, std::vector<std::string>{"side:com.demo"});
    EXPECT_FALSE(drag_ghost_shown());
    EXPECT_FALSE(ws::is_window(ghost));

    // Released short of the edge: no drop, no click.
    drops.clear();
    ASSERT_TRUE(on_left_button_down(message_for(window), 400, 20));
    on_pointer_move(message_for(window), 500, 20, true);
    on_left_button_up(message_for(window), 700, 20);
    ws::pump_pending();
    EXPECT_TRUE(drops.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(DropTargetsWindow, AnAsideTabDragLightsTheSidebarAndDropsThere) {
    press_answers(chrome_event_with_payload(ChromeEvent{"aside-panel.tab.click"},
                                            {{"panel_id", kAsidePanelSurfaceId}, {"surface_id", "tab-1"}}));
    const ws::Rect s = sidebar_rect();
    ASSERT_TRUE(on_left_button_down(message_for(window), 600, 300));
    on_pointer_move(message_for(window), 500, 300, true);
    EXPECT_FALSE(drop_highlight());
    on_pointer_move(message_for(window), s.left + 20, 300, true);
    EXPECT_TRUE(drop_highlight()) << "over the sidebar";
    on_pointer_move(message_for(window), s.right + 20, 300, true);
    EXPECT_FALSE(drop_highlight());
    on_pointer_move(message_for(window), s.left + 30, 320, true);
    EXPECT_TRUE(drop_highlight());
    ASSERT_TRUE(on_left_button_up(message_for(window), s.left + 30, 320));
    EXPECT_EQ(drops, std::vector<std::string>{"main:ov.aside-panel/tab-1"});
    EXPECT_FALSE(drop_highlight()) << "the drag's end clears it";

    // Dropped beside the sidebar: nothing moves.
    drops.clear();
    ASSERT_TRUE(on_left_button_down(message_for(window), 600, 300));
    on_pointer_move(message_for(window), 500, 300, true);
    on_left_button_up(message_for(window), 500, 300);
    EXPECT_TRUE(drops.empty());
}

TEST_F(DropTargetsWindow, EndingTheGhostTwiceDestroysItOnce) {
    move_drag_ghost(10, 10);  // no ghost: nothing happens
    EXPECT_FALSE(drag_ghost_shown());
    ASSERT_TRUE(show_drag_ghost(window, "Demo", drag_ghost_colors(), 200, 200));
    const ws::Hwnd ghost = drag_ghost_window();
    ASSERT_TRUE(ws::is_window(ghost));
    int destroys = 0;
    (void)ws::set_window_proc(ghost, [&destroys](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
        if (msg == ws::WM_DESTROY) ++destroys;
        return ws::def_window_proc(h, msg, w, l);
    });
    end_drag_ghost();
    end_drag_ghost();
    EXPECT_EQ(destroys, 1);
    EXPECT_FALSE(ws::is_window(ghost));
    EXPECT_FALSE(drag_ghost_shown());
}

}  // namespace
}  // namespace orvane::windows
