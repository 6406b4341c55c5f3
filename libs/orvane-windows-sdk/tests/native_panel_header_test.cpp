// The native panel header strip: tab geometry at its limits, and the hits and
// events of the strip and the pane.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chrome_test_dpi.h"
#include "chrome_ui/native_panel_header.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

NativePanelModel native_three_tabs(bool maximize) {
    return {{{"one", 1, false}, {"two", 2, true}, {"three", 3, false}}, true, maximize};
}

TEST(NativePanelStrip, NarrowPaneClipsTabsToTheTabArea) {
    ChromeTestDpi dpi(96);
    const auto strip = layout_tab_strip({0, 0, 60, 400}, native_three_tabs(false));
    EXPECT_EQ(strip.strip, (ws::Rect{0, 0, 60, 34}));
    ASSERT_EQ(strip.tabs.size(), 3u);
    EXPECT_EQ(strip.tabs[0].rect, (ws::Rect{8, 5, 32, 34})) << "width 3 raised to 24";
    EXPECT_EQ(strip.tabs[1].rect, (ws::Rect{36, 5, 52, 34})) << "clipped to the tab area's end";
    EXPECT_EQ(strip.tabs[2].rect, (ws::Rect{56, 5, 56, 34})) << "empty, never left of its start";
    EXPECT_FALSE(strip.new_tab);
    EXPECT_FALSE(strip.maximize);
    EXPECT_FALSE(strip.tabs[0].close) << "narrower than 60 px";
    EXPECT_EQ(strip.tabs[0].label, (ws::Rect{22, 5, 26, 34})) << "to the right edge - 6";
    EXPECT_EQ(strip.tabs[2].label, (ws::Rect{70, 5, 70, 34})) << "never left of x + 14";
}

TEST(NativePanelStrip, WideStripWithAndWithoutMaximise) {
    ChromeTestDpi dpi(96);
    const auto with = layout_tab_strip({100, 50, 900, 650}, native_three_tabs(true));
    EXPECT_EQ(with.maximize, (ws::Rect{870, 56, 892, 78}));
    // Tab area 108 … 866: (866 - 108 - 8 - 4 - 22) / 3 = 241, capped at 190.
    EXPECT_EQ(with.tabs[0].rect, (ws::Rect{108, 55, 298, 84}));
    EXPECT_EQ(with.tabs[0].close, (ws::Rect{278, 55, 298, 84}));
    EXPECT_EQ(with.tabs[0].label, (ws::Rect{122, 55, 278, 84}));
    EXPECT_EQ(with.tabs[2].rect.right, 686);
    EXPECT_EQ(with.new_tab, (ws::Rect{690, 56, 712, 78}));

    const auto without = layout_tab_strip({100, 50, 900, 650}, {{{"a", 9, true}}, true, false});
    EXPECT_FALSE(without.maximize);
    EXPECT_EQ(without.tabs[0].rect.right, 298);
    EXPECT_EQ(layout_tab_strip({100, 50, 260, 650}, {{{"a", 9, true}}, true, false}).new_tab,
              (ws::Rect{230, 56, 252, 78}))
        << "the tab area ends 8 px before the strip's right edge";

    ChromeTestDpi twice(192);
    EXPECT_EQ(layout_tab_strip({0, 0, 1000, 400}, native_three_tabs(true)).strip, (ws::Rect{0, 0, 1000, 68}));
}

ChromeLayoutSnapshot native_snapshot_with(std::optional<NativePanelModel> model) {
    PaneEntry pane;
    pane.surface_id = "term-1";
    pane.rect = {100, 50, 900, 650};
    pane.native_panel = std::move(model);
    ChromeLayoutSnapshot s;
    s.panes = std::vector<PaneEntry>{pane};
    return s;
}

struct NativeExpected {
    std::string name;
    std::optional<std::uint64_t> tab{};
    bool target = false;
    std::optional<std::string> double_click{};
};

TEST(NativePanelHits, EachElementGivesItsEvent) {
    ChromeTestDpi dpi(96);
    const auto snapshot = native_snapshot_with(native_three_tabs(true));
    struct Case {
        ws::Point p;
        std::optional<NativeExpected> click;
    };
    const Case cases[] = {
        {{880, 60}, NativeExpected{"native-panel.maximize"}},
        {{700, 60}, NativeExpected{"native-panel.new-tab"}},
        {{290, 60}, NativeExpected{"native-panel.tab.close", 1}},
        {{200, 60}, NativeExpected{"native-panel.tab.click", 1, true}},
        {{400, 60}, NativeExpected{"native-panel.tab.click", 2, true, "native-panel.tab.rename"}},  // the active tab
        {{300, 60}, std::nullopt},  // the 4 px gap between two tabs
        {{104, 80}, std::nullopt},  // in the strip, on nothing
    };
    for (const auto& c : cases) {
        const auto hit = native_panel_hit(snapshot, c.p.x, c.p.y);
        ASSERT_TRUE(hit) << c.p.x;
        if (!c.click) {
            EXPECT_TRUE(std::holds_alternative<NativePane>(*hit)) << c.p.x << ": the strip falls through to the pane";
            EXPECT_FALSE(native_panel_header_hit(snapshot.panes->front(), c.p.x, c.p.y)) << c.p.x;
            continue;
        }
        const auto* click = std::get_if<Click>(&*hit);
        ASSERT_TRUE(click) << c.p.x;
        EXPECT_EQ(click->event.name, c.click->name);
        EXPECT_EQ(click->event.payload->at("panel_id"), "term-1");
        if (c.click->tab) EXPECT_EQ(click->event.payload->at("tab_id").get<std::uint64_t>(), *c.click->tab);
        else EXPECT_FALSE(click->event.payload->contains("tab_id"));
        EXPECT_EQ(click->event.text, c.click->target ? std::optional<std::string>("term-1") : std::nullopt);
        ASSERT_EQ(bool(click->event.next), bool(c.click->double_click)) << c.p.x;
        if (c.click->double_click) {
            EXPECT_EQ(click->event.next->name, *c.click->double_click);
            EXPECT_EQ(click->event.next->payload, click->event.payload);
            EXPECT_EQ(click->event.next->text, "term-1");
        }
    }
}

TEST(NativePanelHits, ThePaneBelowTheStripAndPanesWithoutAStrip) {
    ChromeTestDpi dpi(96);
    const auto hit = native_panel_hit(native_snapshot_with(native_three_tabs(false)), 500, 400);
    ASSERT_TRUE(hit);
    const auto& pane = std::get<NativePane>(*hit);
    EXPECT_EQ(pane.pane_key, "term-1");
    EXPECT_EQ(pane.press->name, "native-panel.pane-focus");
    EXPECT_EQ(pane.right_click->name, "native-panel.right-click");
    EXPECT_TRUE(pane.press->at_pointer);
    EXPECT_TRUE(pane.right_click->at_pointer);
    EXPECT_EQ(*pane.press->payload, nlohmann::ordered_json({{"panel_id", "term-1"}}));

    auto no_strip = native_three_tabs(false);
    no_strip.strip = false;
    EXPECT_FALSE(native_panel_hit(native_snapshot_with(no_strip), 200, 60)) << "never a native-panel hit without the strip";
    EXPECT_FALSE(native_panel_hit(native_snapshot_with(std::nullopt), 200, 60));
    EXPECT_FALSE(native_panel_hit(native_snapshot_with(native_three_tabs(false)), 50, 60)) << "outside every pane";
}

}  // namespace
}  // namespace orvane::windows
