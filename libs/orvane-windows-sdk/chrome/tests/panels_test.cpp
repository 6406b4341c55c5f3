// Aside, browser and native panels: the tab strip and tab item geometry, the
// operation table's hit order over a composed frame (every event these
// panels emit, point -> event and payload), the wheel, and pixel probes of
// painted panels.
#include "orvane/windows/chrome/panels.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include <orvane/windows/contract_registries.h>

#include "at_dpi.h"
#include "frame_hit_text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/sidebar_input.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/surface_layout.h"
#include "orvane/windows/chrome/window_layout.h"
#include "painted_frame.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;
using test_support::hit_text;
using test_support::opaque;

constexpr std::string_view kPnAside = kAsidePanelId;

// The header is a strip at the top of the panel, 40 high unless told otherwise, and the tab and
// button positions in these tests are measured from it.
ChromePanel pn_aside_panel(Rect rect, std::int32_t header_height = 40) {
    ChromePanel p;
    p.id = std::string(kPnAside);
    p.webtag_key = "ov.aside";
    p.rect = rect;
    p.header = Rect{rect.left, rect.top, rect.right, rect.top + header_height};
    return p;
}

ChromePanel pn_browser_panel(Rect rect) {
    ChromePanel p;
    p.id = "web-1";
    p.webtag_key = "app.orvane.browser:t1";
    p.rect = rect;
    p.header = Rect{rect.left, rect.top, rect.right, rect.top + 40};
    return p;
}

// Filling in `native` is what marks the panel as native; the other two helpers leave it empty.
ChromePanel pn_native_panel(Rect rect, bool maximized = false) {
    ChromePanel p;
    p.id = "native-1";
    p.rect = rect;
    p.header = Rect{rect.left, rect.top, rect.right, rect.top + 36};
    p.native = NativePanelState{maximized, "", {}};
    return p;
}

// Tabs are numbered from 1 in ids and titles, while `active` counts from 0. Only the active tab
// gets flags. `browser_active` marks it as a web tab, which puts back, forward and reload into the
// header and moves the strip's start from 8 to 108.
std::vector<PanelEntry> pn_tabs(int n, int active = 0, bool browser_active = true) {
    std::vector<PanelEntry> out;
    for (int i = 0; i < n; ++i) {
        std::uint16_t flags = 0;
        if (i == active) flags = kAsideTabActive | (browser_active ? kAsideTabBrowser : 0);
        out.push_back({"s" + std::to_string(i + 1), "T" + std::to_string(i + 1), flags});
    }
    return out;
}

// The model is taken by value and wrapped in the frame's state object, so changing the caller's
// model later does not reach the frame; tests build a new frame after each change. The default
// dock fills the space between a left panel ending at 400 and an aside panel starting at 780.
ChromeFrame pn_frame(ChromeModel model, std::vector<ChromePanel> panels, Rect dock = Rect{400, 40, 780, 800}) {
    ChromeFrame f;
    f.panels = std::move(panels);
    f.dock = dock;
    f.client = Rect{0, 0, 1200, 800};
    f.model = SurfaceStateObject::of(std::make_shared<ChromeModel>(std::move(model)));
    return f;
}

// Adds the two fields that the panel headers and the title pill use, each in a colour of its own
// so that a probe can tell which field was painted.
ChromePalette pn_palette() {
    auto p = test_support::probe_palette();
    p.active_background = 0xD0D0E0;
    p.control_background_alt = 0xC0E0C0;
    return p;
}

// An expanded left column of group "g1" with `rows` rows "tab-0" ….
SidebarModel pn_sidebar(int rows) {
    SidebarModel s;
    s.enabled = true;
    s.edge = 1;
    s.group_id = "g1";
    s.main_tab_id = "ovapp:main";
    s.extent = 240;
    for (int i = 0; i < rows; ++i) s.rows.push_back(SidebarRow{"tab-" + std::to_string(i)});
    return s;
}

// Tab entries, edges, hooks, page headers and anchors are kept outside the panel objects. They are
// cleared before and after each test, so neither leftovers nor this test's settings can change
// another result.
class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        set_aside_panel_entries({});
        set_aside_panel_edge(kNoEdge);
        set_aside_panel_present(false);
        set_aside_navigation_state({});
        install_native_panel_hit_test({});
        install_native_panel_layout({});
        set_inline_rename_editor(::ostrel::winsys::Hwnd::Null, std::nullopt);
        remove_sidebar_anchors(::ostrel::winsys::Hwnd::Null);
        remove_panel_header(kAsidePanelSurfaceId);
        remove_panel_tabs(kAsidePanelSurfaceId);
    }
    // Windows counts 96 DPI as 100 %, so the pixel numbers in these tests are unscaled.
    AtDpi dpi_{96};
    PanelOps ops_;
};

struct PnRow {
    std::int32_t x, y;
    std::string expected;
};

// Looks up each point and compares the answer in text form. A mismatch does not stop the loop, so
// one run shows all the wrong rows of a table.
void pn_check(const char* what, const ChromeFrame& frame, const PanelOps& ops, const std::vector<PnRow>& rows) {
    for (const auto& row : rows) {
        const auto got = hit_text(ops.hit_test(frame, row.x, row.y));
        std::cout << what << " (" << row.x << ", " << row.y << ") -> " << got << "\n";
        EXPECT_EQ(got, row.expected) << what << " at " << row.x << "," << row.y;
    }
}

TEST_F(PanelsTest, TabStripFitsOverflowsAndKeepsTheActiveTab) {
    // Header 384 wide: collapse at 348, maximize at 316, so the strip runs 8 .. 308: 300 available.
    set_aside_panel_entries(pn_tabs(5, 0, false));
    auto p = pn_aside_panel(Rect{0, 0, 384, 400});
    auto tabs = panel_tabs(p);
    auto strip = layout_tab_strip(p, tabs);
    EXPECT_TRUE(strip.hidden.empty());
    EXPECT_FALSE(strip.overflow);
    // The four gaps of 4 take 16, and (300 - 16) / 5 rounds down to 56. The tabs then start 60
    // apart, which puts the fifth at 8 + 4 × 60 = 248.
    EXPECT_EQ(strip.slots[0], (Rect{8, 6, 64, 34}));   // (300 − 16) / 5 = 56 wide
    EXPECT_EQ(strip.slots[4], (Rect{248, 6, 304, 34}));

    // 150 available: 26 < 36 overflows, k = 3 tabs 36 wide, two behind the button.
    p = pn_aside_panel(Rect{0, 0, 234, 400});
    strip = layout_tab_strip(p, tabs);
    EXPECT_EQ(strip.hidden, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(strip.slots[2], (Rect{88, 6, 124, 34}));
    // Three tabs of 36 with a gap of 4 after each take 120, so the button starts at 8 + 120 = 128.
    // Its width of 30 uses up the 150 exactly.
    EXPECT_EQ(strip.overflow, (Rect{128, 8, 158, 32}));

    // k = 2 with tab 4 active: tabs 0 and 4 show, 1, 2, 3 hide.
    set_aside_panel_entries(pn_tabs(5, 4, false));
    p = pn_aside_panel(Rect{0, 0, 194, 400});
    strip = layout_tab_strip(p, panel_tabs(p));
    EXPECT_EQ(strip.hidden, (std::vector<std::size_t>{1, 2, 3}));
    // The active tab takes the last visible place, so it stays reachable even though it comes last
    // in the list.
    EXPECT_TRUE(strip.slots[0] && strip.slots[4]);

    // Maximized and outside the panel-id set: no toggle, the strip reaches 8 before collapse.
    p = pn_aside_panel(Rect{0, 0, 384, 400});
    p.maximized = true;
    EXPECT_FALSE(panel_maximize_button_rect(p));
    strip = layout_tab_strip(p, panel_tabs(p));
    EXPECT_EQ(strip.slots[4]->right, 339);  // 332 available: 63 wide from 276, the limit 340
    set_aside_panel_present(true);
    // Once the aside panel is marked present, the toggle is back at its usual place although the
    // panel is still maximized.
    EXPECT_EQ(panel_maximize_button_rect(p), (Rect{316, 6, 344, 34}));
    EXPECT_TRUE(layout_tab_strip(p, {}).slots.empty());
}

TEST_F(PanelsTest, TabItemsShowCloseAndMenuByWidth) {
    struct Case {
        std::int32_t width;
        bool active, only, hovered;
        bool close, menu, title;
    };
    // The cases sit on both sides of the limits. The menu needs 110, and the title 64. An active
    // or only tab keeps its close button down to 52, while hovering brings it at 109 but not at
    // 52.
    const Case cases[] = {
        {110, false, false, false, true, true, true},   {109, false, false, false, false, false, true},
        {109, false, false, true, true, false, true},   {64, true, false, false, true, false, true},
        {63, false, true, false, true, false, false},   {52, false, true, false, true, false, false},
        {51, false, true, false, false, false, false},  {52, false, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        const auto item = layout_tab_item(Rect{0, 0, c.width, 28}, c.active, c.only, c.hovered);
        EXPECT_EQ(item.close.has_value(), c.close) << c.width;
        EXPECT_EQ(item.menu.has_value(), c.menu) << c.width;
        EXPECT_EQ(item.title.has_value(), c.title) << c.width;
        // Close and menu are 16 square and 2 apart, counted from the right edge: close ends 6
        // before it and menu ends 24 before it.
        if (item.close) { EXPECT_EQ(*item.close, (Rect{c.width - 22, 6, c.width - 6, 22})) << c.width; }
        if (item.menu) { EXPECT_EQ(*item.menu, (Rect{c.width - 40, 6, c.width - 24, 22})); }
        // An icon with no title or close button beside it is centred: at width 51 it starts at (51
        // - 16) / 2 = 17. Otherwise it stays at 10.
        EXPECT_EQ(item.icon.left, (c.close || c.width >= 64) ? 10 : (c.width - 16) / 2) << c.width;
    }
}

// The must-show hit table: a browser panel on the left, a native panel in
// the middle, the aside panel (showing a web tab) on the right and a restore
// chip on the browser header's edge.
TEST_F(PanelsTest, HitTableOfAComposedFrame) {
    // Two tabs with the first a web tab: the strip runs from 888 to 1124, and (236 - 4) / 2 gives
    // tabs 116 wide, at 888 .. 1004 and 1008 .. 1124. Both are wide enough for menu and close
    // buttons.
    set_aside_panel_entries(pn_tabs(2));
    set_aside_panel_edge(0);  // a collapsed left panel: its chip at 396 .. 400, 48 .. 96
    ChromeModel m;
    m.full_chrome = true;
    auto frame = pn_frame(m, {pn_browser_panel(Rect{0, 40, 400, 800}), pn_native_panel(Rect{400, 400, 780, 800}),
                              pn_aside_panel(Rect{780, 40, 1200, 800})});
    const std::string aside = R"({"panel_id":"ov.aside-panel"})";
    // Builds the expected text of a tab event, whose payload carries the panel and the surface id.
    // Menu events also carry the pointer flag.
    const auto tab = [](const char* name, const char* sid, bool at_pointer = false) {
        return std::string(name) + R"( {"panel_id":"ov.aside-panel","surface_id":")" + sid + "\"}" +
               (at_pointer ? " at_pointer" : "");
    };
    // The order of the checks is tested where things overlap: the chip lies over the browser
    // header, and a tab's menu and close buttons lie over the tab. The tab body answers with two
    // events, one for the click and one for the menu.
    pn_check("composed", frame, ops_,
             {
                 {20, 60, R"(browser-panel.nav.back {"webtag_key":"app.orvane.browser:t1"})"},
                 {50, 60, R"(browser-panel.nav.forward {"webtag_key":"app.orvane.browser:t1"})"},
                 {80, 60, R"(browser-panel.nav.reload {"webtag_key":"app.orvane.browser:t1"})"},
                 {370, 60, R"(browser-panel.close {"panel_id":"web-1"})"},
                 {200, 60, "inert"},  // the title pill
                 {398, 60, "aside-panel.restore " + aside},  // the chip wins over the header under it
                 {800, 60, "aside-panel.nav.back " + aside},
                 {830, 60, "aside-panel.nav.forward " + aside},
                 {860, 60, "aside-panel.nav.reload " + aside},
                 {1178, 60, "aside-panel.collapse " + aside},
                 {1146, 60, "aside-panel.maximize " + aside},
                 {900, 60, tab("aside-panel.tab.click", "s1") + " | " + tab("aside-panel.tab.menu", "s1", true)},
                 {1090, 63, tab("aside-panel.tab.menu", "s2", true)},
                 {1110, 63, tab("aside-panel.tab.close", "s2")},
                 {1006, 60, "inert"},  // the gap between the tabs
                 {500, 600,
                  R"(pane:native-1 native-panel.right-click {"panel_id":"native-1"} at_pointer / )"
                  R"(native-panel.pane-focus {"panel_id":"native-1"} at_pointer)"},
                 {600, 200, "miss"},
                 {600, 10, "caption"},
                 {1190, 10, "caption"},  // full chrome: the window host's caption buttons
             });

    // The native panel's own answer comes first where it claims the point.
    install_native_panel_hit_test([](const ChromePanel& p, std::int32_t, std::int32_t y) -> FrameHit {
        if (y < p.rect.top + 36) return HitEvent{plain_event("native-panel.new-tab")};
        return HitMiss{};
    });
    pn_check("native own", frame, ops_, {{500, 410, "native-panel.new-tab {}"}});

    // The hover rectangles of the same controls.
    EXPECT_EQ(ops_.hover_rect(frame, 1178, 60), (Rect{1164, 46, 1192, 74}));
    // The second tab ends at 1124, so its close button is 1102 .. 1118. The tab is 34 high here,
    // from 46 to 80, and centring 16 in it gives a top of 46 + 9 = 55.
    EXPECT_EQ(ops_.hover_rect(frame, 1110, 63), (Rect{1102, 55, 1118, 71}));
    EXPECT_EQ(ops_.hover_rect(frame, 900, 60), (Rect{888, 46, 1004, 80}));
    EXPECT_EQ(ops_.hover_rect(frame, 398, 60), (Rect{396, 48, 400, 96}));
    // A point that hits nothing has no hover rectangle either.
    EXPECT_EQ(ops_.hover_rect(frame, 600, 200), std::nullopt);
    EXPECT_EQ(hit_text(ops_.hit_test(frame, 500, 600)).substr(0, 13), "pane:native-1");

    // Without full chrome the corner is the chrome's own close button.
    m.full_chrome = false;
    auto own = pn_frame(m, {});
    // The buttons are 46 wide and counted from the left: 0 at 1062, 1 at 1108 and 2 at 1154, up to
    // the right edge at 1200.
    pn_check("own caption", own, ops_, {{1190, 10, "button:2"}, {1120, 10, "button:1"}, {1100, 10, "button:0"}});
}

TEST_F(PanelsTest, OverflowCarriesTheHiddenTabsInOrder) {
    // (216 - 20) / 6 is 32, below the minimum of 36. Five tabs of 36 and the button would need
    // 230, so four are shown, with (216 - 30 - 16) / 4 = 42 each.
    set_aside_panel_entries(pn_tabs(6));
    // 216 available: six overflow, four show 42 wide, the button at 1092.
    auto frame = pn_frame(ChromeModel{}, {pn_aside_panel(Rect{800, 40, 1200, 800})});
    pn_check("overflow", frame, ops_,
             {{1100, 60,
               R"(aside-panel.tab.overflow {"panel_id":"ov.aside-panel","surface_ids":["s5","s6"],)"
               R"("titles":["T5","T6"]} at_pointer)"}});
    // 190 available: five overflow, four show, the button at 1094.
    set_aside_panel_entries(pn_tabs(5));
    frame = pn_frame(ChromeModel{}, {pn_aside_panel(Rect{826, 40, 1200, 800})});
    pn_check("one hidden", frame, ops_,
             {{1100, 60,
               R"(aside-panel.tab.overflow {"panel_id":"ov.aside-panel","surface_ids":["s5"],"titles":["T5"]})"
               " at_pointer"}});
}

// A mini-app page in the aside panel: its tab bar under H, then its page header.
TEST_F(PanelsTest, PageHeaderAndTabBarOfAPanel) {
    set_aside_panel_entries(pn_tabs(1, 0, false));
    // The middle flag is off, so there is no back button and refresh follows home directly; the
    // hit at x = 850 below relies on that.
    set_panel_header(kAsidePanelSurfaceId, PanelHeader{"Page", {1, 0, 1}, 0x336699, 0xFFFFFF});  // home, back, refresh
    set_panel_tabs(kAsidePanelSurfaceId, PanelTabs{{{0, "Home"}, {1, "Me"}}, {0, 0, 1, 0xFF0000, 1}});
    const auto panel = pn_aside_panel(Rect{780, 40, 1200, 800});
    const auto bar = panel_page_tabbar(panel);
    const auto header = panel_page_header(panel);
    ASSERT_TRUE(bar && header);
    EXPECT_EQ(bar->rect, (Rect{780, 80, 1200, 118}));
    // The two strips stack under the 40-high panel header: the tab bar takes 38 pixels from 80,
    // and the page header takes 28 from where the bar ends.
    EXPECT_EQ(header->rect, (Rect{780, 118, 1200, 146}));
    const auto items = panel_tabbar_items(bar->rect, bar->items);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].left, 784);
    // Item widths may depend on the measured text, so the second item's point is taken from its
    // rectangle rather than written as a number.
    const auto mid = [](const Rect& r) { return Point{r.left + r.width() / 2, r.top + r.height() / 2}; };
    const Point me = mid((*items)[1]);
    auto frame = pn_frame(ChromeModel{}, {panel});
    pn_check("page chrome", frame, ops_,
             {
                 {800, 120, R"(aside-panel.nav.home {"panel_id":"ov.aside-panel"})"},
                 {850, 120, R"(aside-panel.nav.refresh {"panel_id":"ov.aside-panel"})"},
                 {1000, 120, "inert"},
                 {me.x, me.y, R"(aside-panel.tabbar.click {"panel_id":"ov.aside-panel","index":1})"},
                 {1150, 95, "inert"},
             });
    // Too narrow for the items: the bar is one menu button.
    frame = pn_frame(ChromeModel{}, {pn_aside_panel(Rect{780, 40, 1000, 800})});
    pn_check("narrow tab bar", frame, ops_, {{800, 95, R"(aside-panel.tabbar.menu {"panel_id":"ov.aside-panel"} at_pointer)"}});

    const auto pal = pn_palette();
    test_support::Frame out;
    // Back to the panel 420 wide, because `me` was measured on that one.
    frame = pn_frame(ChromeModel{}, {panel});
    paint_panels(out.canvas, frame, ChromeModel{}, pal);
    EXPECT_EQ(out.image.at(me.x, 114), opaque(0xFF0000)) << "the selected item's underline";
    // Bottom edges are exclusive: the bar ends at 118, so its line is row 117.
    EXPECT_EQ(out.image.at(1150, 117), opaque(pal.separator)) << "the bar's bottom line";
    EXPECT_EQ(out.image.at(1150, 95), opaque(pal.surface_background));
    EXPECT_EQ(out.image.at(1180, 127), opaque(0x336699)) << "the page header, off its centred title";
}

TEST_F(PanelsTest, OtherModelsMeanNoChrome) {
    ChromeFrame f;
    f.client = Rect{0, 0, 1200, 800};
    // An int stands in for a model of a foreign type. The operations have to notice the type and
    // do nothing instead of reading it as a ChromeModel.
    f.model = SurfaceStateObject::of(std::make_shared<int>(7));
    EXPECT_EQ(hit_text(ops_.hit_test(f, 600, 10)), "miss");
    EXPECT_FALSE(ops_.wheel(f, 100, 100, -120));
    EXPECT_EQ(ops_.adjust_content_rect(Rect{0, 0, 50, 60}, f.model), (Rect{0, 0, 50, 60}));
    EXPECT_FALSE(ops_.layout_surfaces(Rect{0, 0, 50, 60}, f.model, {}));
    // The caption buttons depend on the client width alone, 1200 - 46 = 1154, so they have a place
    // even without a usable model. Only the indices 0 to 2 exist.
    EXPECT_EQ(ops_.caption_button_rect(f, 2), (Rect{1154, 0, 1200, 32}));
    EXPECT_FALSE(ops_.caption_button_rect(f, 3));

    ChromeModel m;
    const auto model = SurfaceStateObject::of(std::make_shared<ChromeModel>(m));
    // With a real model the content starts below the 32-high caption band; the foreign model above
    // left the rectangle unchanged.
    EXPECT_EQ(ops_.adjust_content_rect(Rect{0, 0, 1200, 800}, model), (Rect{0, 32, 1200, 800}));
    ASSERT_TRUE(ops_.layout_surfaces(Rect{0, 0, 1200, 800}, model, {}));
}

TEST_F(PanelsTest, WheelOverTheSidebarScrolls) {
    ChromeModel m;
    m.full_chrome = true;
    SidebarModel s = pn_sidebar(60);
    m.sidebar = s;
    auto frame = pn_frame(m, {});
    const auto down = ops_.wheel(frame, 100, 300, -120);
    ASSERT_TRUE(down);
    std::cout << "wheel (100, 300) -120 -> " << test_support::event_text(*down) << "\n";
    // One notch down, a delta of -120, asks for an offset of 40. The operation only returns the
    // event; the new offset takes effect once a model carries it.
    EXPECT_EQ(test_support::event_text(*down), R"(sidebar.scroll {"group":"g1","offset":40})");
    EXPECT_FALSE(ops_.wheel(frame, 100, 300, 0));
    EXPECT_FALSE(ops_.wheel(frame, 900, 300, -120));  // outside the sidebar

    // Over the footer actions of a collapsed column with more than five: the next first row.
    s.collapsed = true;
    m.sidebar = s;
    for (int i = 0; i < 8; ++i) {
        SidebarFooterAction a;
        a.id = a.label = "f" + std::to_string(i);
        m.footer_actions.push_back(a);
    }
    // The earlier frame still holds its own copy of the old model, so the collapsed column and the
    // footer actions need a new one.
    frame = pn_frame(m, {});
    const auto layout = frame_chrome_layout(frame, m);
    // The slots come from the same layout functions that the chrome uses, so the point stays over
    // a footer action if the column's measurements change.
    const auto slots = footer_slots(sidebar_input(layout, m).footer_area, &s, m.footer_actions);
    ASSERT_FALSE(slots.empty());
    const Rect f = slots.front().rect;
    const auto footer = ops_.wheel(frame, f.left + f.width() / 2, f.top + f.height() / 2, -120);
    ASSERT_TRUE(footer);
    std::cout << "wheel over the footer -> " << test_support::event_text(*footer) << "\n";
    EXPECT_EQ(test_support::event_text(*footer), R"(sidebar-footer-action.scroll {"group":"g1","row":1})");
}

// ---- painting ----------------------------------------------------------------

TEST_F(PanelsTest, PaintedPanelsAtTheirColours) {
    set_aside_panel_entries(pn_tabs(2));
    const auto pal = pn_palette();
    ChromeModel m;  // elevated: own caption buttons, no top band
    auto browser = pn_browser_panel(Rect{0, 40, 400, 800});
    browser.backdrop = Rect{0, 700, 40, 800};
    auto frame = pn_frame(m, {browser, pn_native_panel(Rect{400, 400, 780, 800}), pn_aside_panel(Rect{780, 40, 1200, 800})});
    // The collapse button is 1164 .. 1192 by 46 .. 74, so this is 3 pixels in from its corner.
    frame.hover = Point{1167, 49};  // on the collapse button, off its glyph
    test_support::Frame out;
    paint_panels(out.canvas, frame, m, pal);
    const auto& img = out.image;
    const auto probe = [&](const char* what, std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        std::cout << what << " (" << x << ", " << y << ") = " << std::hex << img.at(x, y) << std::dec << "\n";
        EXPECT_EQ(img.at(x, y), opaque(rgb)) << what;
    };
    probe("browser header line", 200, 79, pal.separator);
    probe("browser title pill", 112, 60, pal.control_background_alt);
    probe("browser body", 200, 400, pal.surface_background);
    probe("backdrop", 20, 750, pal.window_background);
    // x = 884 lies between the navigation buttons and the first tab at 888, where only the
    // header's own colour shows.
    probe("aside header (two-part card)", 884, 60, pal.active_background);
    probe("aside body", 1000, 400, pal.surface_background);
    // This is one pixel inside the tab's lower left corner. With a rounded corner the header
    // colour would show; the body colour means that the tab joins the page below.
    probe("active tab's square bottom", 889, 79, pal.surface_background);
    const auto hovered = img.at(1167, 49), want = opaque(blend_over(hover_fill_argb(), pal.active_background));
    std::cout << "collapse hover (1167, 49) = " << std::hex << hovered << " want " << want << std::dec << "\n";
    // The loop covers blue, green and red and leaves out the alpha. Each may be off by 2, which
    // allows for rounding when the translucent fill is blended.
    for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(int((hovered >> shift) & 0xFF), int((want >> shift) & 0xFF), 2) << "collapse hover";
    // The same offset of 3 pixels inside the neighbouring button at 1132: only the button under
    // the pointer gets the hover fill.
    probe("maximize without hover", 1135, 49, pal.active_background);
    probe("native header", 600, 420, 0x252526);
    // The native header is 36 high and starts at 400, so its line is row 435, the last before the
    // body.
    probe("native header line", 600, 435, 0x333333);
    probe("native body", 600, 600, 0x1E1E1E);
}

TEST_F(PanelsTest, NativePanelTabsAtTheHostsLayout) {
    install_native_panel_layout([](const ChromePanel& p) -> std::optional<NativePanelLayout> {
        NativePanelLayout l;
        // The host puts the header's bottom at 434, although the panel itself says 436. The line
        // found at row 433 below shows that the host's value is used.
        l.header_bottom = p.rect.top + 34;
        // Each entry holds an id, the whole tab, its clickable body, the close button if there is
        // one, and whether the tab is active. The ids match those of the panel's own tabs, which
        // supply the titles.
        l.tabs = {{"1", Rect{408, 405, 560, 434}, Rect{422, 405, 540, 434}, Rect{540, 405, 560, 434}, true},
                  {"2", Rect{564, 405, 716, 434}, Rect{578, 405, 696, 434}, std::nullopt, false}};
        l.new_tab = Rect{720, 411, 742, 433};
        return l;
    });
    auto panel = pn_native_panel(Rect{400, 400, 780, 800});
    panel.native->tabs = {{"1", "One", true}, {"2", "Two", false}};
    test_support::Frame out;
    paint_native_panel(out.canvas, panel);
    EXPECT_EQ(out.image.at(412, 430), opaque(0x1E1E1E)) << "the active tab";
    EXPECT_EQ(out.image.at(570, 430), opaque(0x252526)) << "an inactive tab";
    EXPECT_EQ(out.image.at(600, 433), opaque(0x333333)) << "the header line";
    EXPECT_EQ(out.image.at(600, 600), opaque(0x1E1E1E));
    // The inactive tab's separator: 2 right of it, a third to two thirds down, 8 % of the text colour.
    EXPECT_EQ(out.image.at(718, 420), opaque(0x323233));
}

TEST_F(PanelsTest, ADirtyRectangleInsideANativePanelRepaintsOnlyThatPanel) {
    ChromeModel m;
    auto frame = pn_frame(m, {pn_native_panel(Rect{400, 400, 780, 800})});
    test_support::Frame out;
    // Green occurs nowhere in the expected result, so a pixel that is still green was not painted.
    out.canvas.clear(::ostrel::winsys::Color::rgb(0x00FF00));
    ops_.paint_chrome_region(out.canvas, frame, Rect{500, 500, 600, 600});
    // The rectangle's right and bottom edges are exclusive, so (600, 600) is just outside it. That
    // it is painted shows that the whole panel is redrawn, not merely the dirty part.
    EXPECT_EQ(out.image.at(600, 600), opaque(0x1E1E1E));
    EXPECT_EQ(out.image.at(100, 100), opaque(0x00FF00)) << "nothing outside the panel";
    // Starting at 300, the rectangle leaves the panel, and then the whole frame is painted, down
    // to the far corner at (100, 100).
    ops_.paint_chrome_region(out.canvas, frame, Rect{300, 500, 600, 600});  // spans the panel and more
    // This call is given no palette, so the expected colour comes from the current chrome palette
    // and not from the test's own.
    EXPECT_EQ(out.image.at(100, 100), opaque(chrome_palette().window_background));
}

TEST_F(PanelsTest, PaintingKeepsTheRenameEditorAndStoresTheRowAnchors) {
    ChromeModel m;
    m.full_chrome = true;
    SidebarModel s = pn_sidebar(0);
    // One pinned and one ordinary row replace the generated ones, since the two are treated
    // differently when anchors are stored.
    s.rows = {SidebarRow{"pin:ovapp:a"}, SidebarRow{"tab-1"}};
    s.rows[0].pinned = true;
    m.sidebar = s;
    auto frame = pn_frame(m, {});
    test_support::Frame out;
    out.canvas.clear(::ostrel::winsys::Color::rgb(0x00FF00));
    // The rectangle is stored under the frame's window and has to be set before painting, which
    // leaves those pixels alone. The probes to the right of it and above it show that the rest is
    // painted.
    set_inline_rename_editor(frame.window, Rect{600, 300, 700, 330});
    ops_.paint_chrome(out.canvas, frame);
    EXPECT_EQ(out.image.at(650, 315), opaque(0x00FF00)) << "the editor's pixels stay";
    EXPECT_NE(out.image.at(750, 315), opaque(0x00FF00));
    EXPECT_NE(out.image.at(650, 290), opaque(0x00FF00));

    const auto anchors = sidebar_anchors(frame.window);
    ASSERT_TRUE(anchors);
    // The group's main tab gets an anchor although it is not among the rows.
    EXPECT_TRUE(anchors->contains("ovapp:main"));
    EXPECT_TRUE(anchors->contains("tab-1"));
    EXPECT_FALSE(anchors->contains("pin:ovapp:a")) << "pinned rows are not anchors";

    s.collapsed = true;
    m.sidebar = s;
    // The new frame has the same window as the first because pn_frame sets none, so this paint
    // affects the anchors stored earlier.
    ops_.paint_chrome(out.canvas, pn_frame(m, {}));
    EXPECT_FALSE(sidebar_anchors(frame.window)) << "a collapsed column removes the entry";
}

}  // namespace
}  // namespace orvane::windows::chrome
