// The window host's side of the chrome panel operations: the two forms of a
// hit answer, the frame built from a layout snapshot, and clicks and wheel
// steps on a real window reaching the shell runtime's handler as events.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "chrome_popup_fixture.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/panels.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// The two lists describe the same answers in the two forms and are matched by position, so a new
// kind of answer needs an entry at the same index in both. Converting in each direction shows that
// nothing is lost on the way.
TEST(ChromePanelHooks, EveryHitAnswerMapsBothWays) {
    const auto click = chrome::panel_event("aside-panel.collapse", "p");
    const auto menu = chrome::aside_tab_event("aside-panel.tab.menu", "p", "s");
    const std::vector<chrome::FrameHit> frame_hits = {
        chrome::HitEvent{click},
        chrome::HitEventWithMenu{click, menu},
        chrome::HitInert{},
        chrome::HitCaption{},
        chrome::HitCaptionButton{2},
        chrome::native_pane_hit(chrome::ChromePanel{"native-1"}),
    };
    const std::vector<ChromeHit> window_hits = {
        Click{click},
        ClickWithMenu{click, menu},
        Inert{},
        DragArea{},
        CaptionButton{2},
        NativePane{"native-1", chrome::panel_event("native-panel.right-click", "native-1"),
                   chrome::panel_event("native-panel.pane-focus", "native-1")},
    };
    for (std::size_t i = 0; i < frame_hits.size(); ++i) {
        EXPECT_EQ(to_window_hit(frame_hits[i]), window_hits[i]) << i;
        EXPECT_EQ(to_frame_hit(window_hits[i]), frame_hits[i]) << i;
    }
    // A miss has no window form of its own. It becomes an empty optional, and an empty optional
    // turns back into a miss.
    EXPECT_EQ(to_window_hit(chrome::HitMiss{}), std::nullopt);
    EXPECT_EQ(to_frame_hit(std::nullopt), chrome::FrameHit{chrome::HitMiss{}});
}

// Fills a snapshot by hand and checks where each value ends up in the frame, with one web pane and
// one native pane to cover the optional parts.
TEST(ChromePanelHooks, TheFrameCarriesTheSnapshot) {
    ChromeLayoutSnapshot s;
    PaneEntry web;
    web.surface_id = "web-1";
    web.webtag = "app.orvane.browser:t1";
    web.title = "Docs";
    web.rect = {0, 40, 400, 800};
    web.header = ws::Rect{0, 40, 400, 80};
    PaneEntry native;
    native.surface_id = "native-1";
    native.rect = {400, 40, 800, 800};
    // This value is what makes the second panel come out as maximised.
    native.state = 1;
    native.native_panel = NativePanelModel{{NativePanelTab{"Shell", 7, true}}, true, true};
    s.panes = std::vector<PaneEntry>{web, native};
    s.frame_rect = {400, 40, 780, 800};
    s.client = {0, 0, 1200, 800};
    s.pointer.hover = PointerHover{10, 20, std::nullopt};
    s.pointer.hover_button = kCaptionClose;
    const auto f = chrome_frame_of(s);
    ASSERT_TRUE(f.panels);
    ASSERT_EQ(f.panels->size(), 2u);
    const auto& p0 = (*f.panels)[0];
    EXPECT_EQ(p0.id, "web-1");
    EXPECT_EQ(p0.webtag_key, "app.orvane.browser:t1");
    EXPECT_EQ(p0.title, "Docs");
    EXPECT_EQ(p0.header, web.header);
    // A pane without a native model must yield a panel without one, since its presence is what
    // tells the two kinds apart.
    EXPECT_FALSE(p0.native);
    const auto& p1 = (*f.panels)[1];
    EXPECT_TRUE(p1.maximized);
    ASSERT_TRUE(p1.native);
    EXPECT_TRUE(p1.native->maximized);
    // The numeric tab id 7 becomes the text "7" and moves ahead of the title.
    EXPECT_EQ(p1.native->tabs, (std::vector<chrome::NativePanelTab>{{"7", "Shell", true}}));
    EXPECT_EQ(f.dock, s.frame_rect);
    EXPECT_EQ(f.hover, (ws::Point{10, 20}));
    EXPECT_EQ(f.caption_hover, kCaptionClose);
    // The snapshot never set a pressed button, so the frame reports none even though the close
    // button is hovered.
    EXPECT_EQ(f.caption_pressed, kCaptionNone);
}

// A host window with the operations and the pointer hooks installed.
using ChromePanelHooksWindow = ChromePopupWindowTest;

// Runs a click through the real input path, from the pointer hooks to the handler the fixture
// registered under its owner key.
TEST_F(ChromePanelHooksWindow, AClickOnTheChromeReachesTheHandler) {
    use_model(chrome::ChromeModel{});
    // The app-menu cell of the compact toolbar: 6 .. 42 in the caption strip.
    ASSERT_TRUE(on_left_button_down(message_for(window), 20, 10));
    ASSERT_TRUE(on_left_button_up(message_for(window), 20, 10));
    // The event is delivered by a queued task, so the handler has seen nothing until the queue is
    // pumped. Press and release together produce one event.
    ws::pump_pending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "app-menu.click");
    // The payload gives the click in screen coordinates: the window is at (100, 50), so client
    // (20, 10) becomes (120, 60).
    const nlohmann::ordered_json expected{{"screen_x", 120}, {"screen_y", 60},
                                          {"source_window", static_cast<std::uint64_t>(window)}};
    EXPECT_EQ(events[0].payload, expected);

    // The caption strip elsewhere drags the window; a close button is the chrome's own.
    EXPECT_EQ(chrome_hit_at(window, 400, 10), (std::optional<ChromeHit>{DragArea{}}));
    EXPECT_EQ(chrome_hit_at(window, 790, 10), (std::optional<ChromeHit>{CaptionButton{kCaptionClose}}));
    // At y = 300 the point is below the caption strip and over no chrome, so there is no answer at
    // all.
    EXPECT_EQ(chrome_hit_at(window, 400, 300), std::nullopt);
}

TEST_F(ChromePanelHooksWindow, AWheelStepOverTheSidebarScrollsIt) {
    chrome::ChromeModel m;
    m.full_chrome = true;
    chrome::SidebarModel s;
    s.enabled = true;
    s.edge = 1;
    s.group_id = "g1";
    s.main_tab_id = "ovapp:main";
    s.extent = 240;
    // Enough rows are needed for the list to overflow, otherwise a wheel step would have nothing
    // to scroll.
    for (int i = 0; i < 60; ++i) s.rows.push_back(chrome::SidebarRow{"tab-" + std::to_string(i)});
    m.sidebar = s;
    // The fixture registers a copy of the model, so this call has to follow the last change to it.
    use_model(m);
    // A delta of -120 is one wheel notch downwards. From the start of the list it asks for offset
    // 40, and the new offset reaches the handler as an event.
    EXPECT_TRUE(on_chrome_wheel(host_window_of(window), 100, 300, -120));
    ws::pump_pending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "sidebar.scroll");
    EXPECT_EQ(events[0].payload, (nlohmann::ordered_json{{"group", "g1"}, {"offset", 40}}));
    // Returning false leaves the wheel step to whatever lies under the pointer outside the
    // 240-pixel sidebar.
    EXPECT_FALSE(on_chrome_wheel(host_window_of(window), 500, 300, -120));  // the page, not chrome
}

}  // namespace
}  // namespace orvane::windows
