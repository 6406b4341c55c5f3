// The sidebar-width drag, pane-edge resizes and the sidebar peek timer of the
// chrome's pointer handling, on a window of the window system.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include "chrome_ui/chrome_gestures.h"
#include "chrome_ui/chrome_input.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/support.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::string_view kGestureOwner = "app.gesture:pages/index#1";

class ChromeGestures : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        dpi_ = chrome::enter_dpi(96);
        window = make_window(ws::Rect::from_xywh(100, 50, 800, 600));
        register_window_owner_key(to_handle(window), std::string(kGestureOwner));
    }
    void TearDown() override {
        install_chrome_input_hooks({});
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }
    // A sidebar whose inner edge is x = `edge` (± 4 px), `width` wide.
    void sidebar_at(std::int32_t edge, std::int32_t width, bool on_left) {
        hooks.sidebar_edge_at = [=](const ChromeLayoutSnapshot&, std::int32_t x, std::int32_t) -> std::optional<SidebarEdge> {
            if (std::abs(x - edge) > 4) return std::nullopt;
            return SidebarEdge{edge, width, on_left};
        };
        hooks.set_sidebar_width = [this](std::int32_t w, bool persist) { widths.emplace_back(w, persist); };
        hooks.reset_sidebar_offset = [this](ws::Hwnd) { ++offset_resets; };
        install_chrome_input_hooks(hooks);
    }

    ws::Hwnd window{};
    ChromeInputHooks hooks;
    std::vector<std::pair<std::int32_t, bool>> widths;
    int offset_resets = 0;

private:
    OwnWindowHost own_windows_;
    chrome::DpiOverride dpi_;
};

TEST_F(ChromeGestures, SidebarPressMovedThreePixelsChangesNothingAndFiftyPersistsOnce) {
    sidebar_at(200, 200, true);
    ASSERT_TRUE(on_left_button_down(message_for(window), 200, 300));
    EXPECT_EQ(ws::capture(), window);
    EXPECT_EQ(ws::cursor(), ws::CursorId::SizeWE);
    EXPECT_TRUE(on_pointer_move(message_for(window), 203, 300, true));
    EXPECT_EQ(sidebar_resize_state().phase, SidebarResizePhase::Pressed);
    EXPECT_TRUE(on_left_button_up(message_for(window), 203, 300));
    EXPECT_TRUE(widths.empty()) << "3 px: nothing set, nothing persisted";
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);

    ASSERT_TRUE(on_left_button_down(message_for(window), 200, 300));
    on_pointer_move(message_for(window), 260, 300, true);
    on_pointer_move(message_for(window), 250, 310, true);
    EXPECT_EQ(sidebar_resize_state().phase, SidebarResizePhase::Dragging);
    on_left_button_up(message_for(window), 250, 310);
    const std::vector<std::pair<std::int32_t, bool>> expected{{260, false}, {250, false}, {250, true}};
    EXPECT_EQ(widths, expected) << "persisted once, on release";
    EXPECT_EQ(sidebar_resize_state().phase, SidebarResizePhase::Idle);
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
    EXPECT_EQ(offset_resets, 0);
}

TEST_F(ChromeGestures, RightSidebarNarrowsToTheRightAndACancelPutsThePressWidthBack) {
    sidebar_at(600, 200, false);
    ASSERT_TRUE(on_left_button_down(message_for(window), 600, 300));
    on_pointer_move(message_for(window), 650, 300, true);
    EXPECT_EQ(widths.back(), (std::pair{150, false}));
    on_pointer_move(message_for(window), 900, 300, true);
    EXPECT_EQ(widths.back(), (std::pair{0, false})) << "never below 0";
    (void)chrome_pointer_message(host_window_of(window), ws::WM_CAPTURECHANGED, 0, 0);
    EXPECT_EQ(widths.back(), (std::pair{200, false})) << "the width of the press, not persisted";
    EXPECT_EQ(offset_resets, 1);
    EXPECT_EQ(sidebar_resize_state().phase, SidebarResizePhase::Idle);

    widths.clear();
    (void)on_left_button_down(message_for(window), 600, 300);  // a press that never moved
    (void)chrome_pointer_message(host_window_of(window), ws::WM_CANCELMODE, 0, 0);
    EXPECT_TRUE(widths.empty());
    EXPECT_EQ(offset_resets, 1);
}

TEST_F(ChromeGestures, PaneEdgesTakeTheirCursorAndTheReleaseFinishesTheResize) {
    std::optional<PaneEdge> begun;
    std::vector<ws::Point> moves;
    bool active = false;
    int cleared = 0;
    hooks.pane_edge_at = [](const ChromeLayoutSnapshot&, std::int32_t, std::int32_t y) -> std::optional<PaneEdge> {
        if (y != 400) return std::nullopt;
        return PaneEdge{"term-1", 2, 180};
    };
    hooks.begin_pane_resize = [&](const PaneEdge& e) {
        begun = e;
        active = true;
    };
    hooks.continue_pane_resize = [&](const MessageWindow&, std::int32_t x, std::int32_t y) {
        if (active) moves.push_back({x, y});
        return active;
    };
    hooks.clear_pane_resize = [&] {
        active = false;
        ++cleared;
    };
    hooks.pane_resize_orientation = [&]() -> std::uint8_t { return active ? 0 : 2; };
    install_chrome_input_hooks(hooks);

    EXPECT_TRUE(on_pointer_move(message_for(window), 300, 400, true)) << "over the edge";
    EXPECT_EQ(ws::cursor(), ws::CursorId::SizeNS);
    ASSERT_TRUE(on_left_button_down(message_for(window), 300, 400));
    EXPECT_EQ(begun, (PaneEdge{"term-1", 2, 180}));
    EXPECT_EQ(ws::capture(), window);
    ws::set_cursor(ws::CursorId::Arrow);
    EXPECT_TRUE(on_pointer_move(message_for(window), 300, 430, true));
    EXPECT_EQ(ws::cursor(), ws::CursorId::SizeNS);
    EXPECT_TRUE(on_left_button_up(message_for(window), 300, 440));
    EXPECT_EQ(moves, (std::vector<ws::Point>{{300, 430}, {300, 440}})) << "the release point once more";
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
}

TEST_F(ChromeGestures, PeekTimerArmsInTheZoneAndShowsThePeekAfter300Ms) {
    int peeks = 0;
    hooks.in_peek_zone = [](ws::Hwnd, std::int32_t x, std::int32_t) { return x < 40; };
    hooks.peek_shown = [&](ws::Hwnd) { return peeks > 0; };
    hooks.show_sidebar_peek = [&](ws::Hwnd) { ++peeks; };
    install_chrome_input_hooks(hooks);

    on_pointer_move(message_for(window), 20, 300, true);
    EXPECT_TRUE(peek_timer_armed(window));
    on_pointer_move(message_for(window), 60, 300, true);
    EXPECT_FALSE(peek_timer_armed(window)) << "left the zone";
    clock->advance(400ms);
    ws::pump_pending();
    EXPECT_EQ(peeks, 0);

    ws::set_cursor_pos({100 + 20, 50 + 300});
    on_pointer_move(message_for(window), 20, 300, true);
    clock->advance(299ms);
    ws::pump_pending();
    EXPECT_EQ(peeks, 0);
    clock->advance(1ms);
    ws::pump_pending();
    EXPECT_EQ(peeks, 1) << "300 ms in the zone";
    EXPECT_FALSE(peek_timer_armed(window)) << "the timer stops itself";
    on_pointer_move(message_for(window), 20, 300, true);
    EXPECT_FALSE(peek_timer_armed(window)) << "not armed while the peek is shown";

    peeks = 0;
    on_pointer_move(message_for(window), 20, 300, true);
    ASSERT_TRUE(peek_timer_armed(window));
    (void)chrome_pointer_message(host_window_of(window), ws::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(peek_timer_armed(window)) << "leaving stops it";
    on_pointer_move(message_for(window), 20, 300, true);
    ws::inject_pointer({ws::PointerInput::Kind::Down, ws::PointerButton::Left, {120, 350}});
    clock->advance(300ms);
    ws::pump_pending();
    EXPECT_EQ(peeks, 0) << "no peek while a button is held";
}

TEST(ChromeTooltips, BesideTheElementCentredAndKeptInsideTheClientArea) {
    const ws::Rect client{0, 0, 800, 600};
    const ws::Size size{120, 30};
    struct Case {
        ws::Rect element;
        TooltipSide side;
        std::optional<ws::Rect> expected;
    };
    const Case cases[] = {
        {{10, 100, 58, 148}, TooltipSide::Right, ws::Rect{64, 109, 184, 139}},
        {{700, 100, 748, 148}, TooltipSide::Left, ws::Rect{574, 109, 694, 139}},
        {{700, 100, 748, 148}, TooltipSide::Right, ws::Rect{680, 109, 800, 139}},  // clamped at the right
        {{10, 0, 58, 10}, TooltipSide::Right, ws::Rect{64, 0, 184, 30}},           // clamped at the top
        {{10, 590, 58, 600}, TooltipSide::Right, ws::Rect{64, 570, 184, 600}},     // and at the bottom
        {{10, 100, 58, 148}, TooltipSide::None, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(place_tooltip(c.element, size, c.side, client), c.expected);
}

TEST_F(ChromeGestures, HoverShowsTheElementsTooltipAtScreenPointsAndHidesItOverNothing) {
    std::vector<std::pair<ws::Rect, std::string>> shown;
    std::vector<ws::Point> popups;
    int hidden = 0;
    hooks.tooltip_at = [](const ChromeLayoutSnapshot&, std::int32_t x, std::int32_t) -> std::optional<ChromeTooltip> {
        if (x < 48) return ChromeTooltip{{0, 100, 48, 148}, "Mail"};
        if (x < 96) return ChromeTooltip{{48, 100, 96, 148}, std::nullopt};
        return std::nullopt;
    };
    hooks.tooltip_side = [](ws::Hwnd) { return TooltipSide::Right; };
    hooks.tooltip_size = [](std::string_view) { return ws::Size{60, 24}; };
    hooks.show_tooltip = [&](ws::Hwnd, const ws::Rect& r, const std::string& text) { shown.emplace_back(r, text); };
    hooks.hide_tooltip = [&](ws::Hwnd) { ++hidden; };
    hooks.show_sidebar_popup = [&](ws::Hwnd, ws::Point p) { popups.push_back(p); };
    install_chrome_input_hooks(hooks);
    on_pointer_move(message_for(window), 20, 120, true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "Mail");
    EXPECT_EQ(shown[0].first, ws::Rect::from_xywh(100 + 54, 50 + 112, 60, 24)) << "6 px right, centred, on screen";
    on_pointer_move(message_for(window), 60, 120, true);
    EXPECT_EQ(popups, (std::vector<ws::Point>{{100 + 102, 50 + 124}}));
    on_pointer_move(message_for(window), 300, 120, true);
    EXPECT_EQ(hidden, 1);
}

}  // namespace
}  // namespace orvane::windows
