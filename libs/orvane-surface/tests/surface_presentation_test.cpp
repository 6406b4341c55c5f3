/*
 * Builds surface graphs, mostly through the placing, hiding and resizing calls, and checks what
 * build_surface_presentation derives from them: the main layout, the aside lanes, the floats and
 * the mode numbers. The presentation is built again after the graph changes. The size class
 * decides much of the result: medium splits the main area between panes, while compact turns it
 * into tabs and draws the lanes over it.
 */
#include "orvane/surface/surface_presentation.h"

#include <gtest/gtest.h>

#include "graph_nodes.h"

namespace orvane::surface {
namespace {

using test::main_node;
using test::native;
using test::node_of;
using test::panel;

MainLayout single(std::string id) {
    MainLayout l;
    l.id = std::move(id);
    return l;
}
// A Tabs layout carries its current tab in id, and the ids of its tabs in order in tabs.
MainLayout tabs(std::string current, std::vector<std::string> ids) {
    MainLayout l;
    l.kind = MainLayout::Kind::Tabs;
    l.id = std::move(current);
    l.tabs = std::move(ids);
    return l;
}

TEST(SurfacePresentation, WithoutMainListsAsidesAndFloats) {
    SurfaceGraph g;
    // Nodes go straight into the list, so the result rests on their own fields and not on anything
    // place_surface would have recorded.
    g.nodes.push_back(panel("a"));
    auto f = node_of("f", SurfaceRole::Float, SurfaceContent::ovapp("x"));
    f.float_spec = FloatSpec{"top", true, true, false};
    g.nodes.push_back(f);
    auto hidden = node_of("h", SurfaceRole::Float, SurfaceContent::ovapp("x"));
    // A hidden float stays in the graph but not in the presentation, so f alone is expected in
    // floats.
    hidden.hidden = true;
    g.nodes.push_back(hidden);
    const auto p = build_surface_presentation(g);
    EXPECT_EQ(p.main_layout, std::nullopt);
    EXPECT_EQ(p.current_main, std::nullopt);
    EXPECT_TRUE(p.snapshot.entries.empty());
    ASSERT_EQ(p.asides.size(), 1u);
    EXPECT_EQ(p.asides[0].id, "a");
    EXPECT_EQ(p.floats, (std::vector<FloatEntry>{{"f", "top", true, true, false}}));
    EXPECT_EQ(p.aside_mode, 2);
    EXPECT_EQ(p.main_switcher, 0);
}

TEST(SurfacePresentation, MediumSplitsEveryVisibleAsideWhileLanesSayWhatDocks) {
    SurfaceGraph g;
    place_surface(g, main_node("m"));
    place_surface(g, panel("p"));
    place_surface(g, native("n"));
    auto hidden = panel("h");
    place_surface(g, hidden);
    hide_surface(g, "h");
    const auto p = build_surface_presentation(g);
    ASSERT_TRUE(p.main_layout);
    EXPECT_EQ(p.main_layout->kind, MainLayout::Kind::Split);
    // Being docked is no condition for a pane: n gets one although its lane is not shown. Hidden h
    // gets none, which leaves three panes of 1/3 each.
    EXPECT_EQ(p.main_layout->panes, (std::vector<MainLayout>{single("m"), single("p"), single("n")}));
    EXPECT_EQ(p.main_layout->weights, (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_EQ(p.main_layout->direction, 0);
    ASSERT_EQ(p.lanes.size(), 2u);
    // h was focused last in the panel layer, so that lane leads; hidden, p is its active aside.
    EXPECT_EQ(p.lanes[0].layer, AsideLayer::Panel);
    // Hiding takes h out of the panes and the asides, but its id keeps its place in the lane.
    EXPECT_EQ(p.lanes[0].ids, (std::vector<std::string>{"p", "h"}));
    EXPECT_EQ(p.lanes[0].active, "p");
    EXPECT_TRUE(p.lanes[0].shown);
    EXPECT_FALSE(p.lanes[0].overlay);
    EXPECT_FALSE(p.lanes[1].shown);
    EXPECT_EQ(p.asides.size(), 2u);
    EXPECT_EQ(p.aside_mode, 2);
}

TEST(SurfacePresentation, CompactTabsAndOverlayLanes) {
    SurfaceGraph g;
    resize_surface_graph(g, 500, 0);
    place_surface(g, main_node("m"));
    place_surface(g, main_node("m2"));
    place_surface(g, panel("p"));
    const auto p = build_surface_presentation(g);
    // The aside p is a tab and also sits in the overlay lane; m stays current although m2 and p
    // were placed later.
    EXPECT_EQ(p.main_layout, tabs("m", {"m", "m2", "p"}));
    ASSERT_EQ(p.lanes.size(), 1u);
    EXPECT_TRUE(p.lanes[0].shown);
    EXPECT_TRUE(p.lanes[0].overlay);
    EXPECT_EQ(p.main_switcher, 0);
    EXPECT_EQ(p.aside_mode, 3);
}

TEST(SurfacePresentation, ModesFollowTheSizeClassAcrossTheHysteresis) {
    struct Case {
        double width;
        WindowSizeClass size_class;
        std::uint8_t switcher;
        std::uint8_t aside_mode;
        bool docked;
    };
    // From an expanded window narrowing step by step.
    const Case cases[] = {
        {900, WindowSizeClass::Expanded, 1, 1, true},  {830, WindowSizeClass::Expanded, 1, 1, true},
        {816, WindowSizeClass::Medium, 2, 2, true},    {590, WindowSizeClass::Medium, 2, 2, false},
        {576, WindowSizeClass::Compact, 0, 3, false},  {620, WindowSizeClass::Compact, 0, 3, false},
        {624, WindowSizeClass::Medium, 2, 2, true},
    };
    SurfaceGraph g;
    place_surface(g, main_node("m"));
    place_surface(g, main_node("m2"));
    place_surface(g, panel("p"));
    // The cases share one graph and must run in this order, because the class depends on the
    // previous one as well as the width: 590 is still Medium coming from 816, yet 620 is still
    // Compact coming from 576.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        resize_surface_graph(g, c.width, 0);
        const auto p = build_surface_presentation(g);
        EXPECT_EQ(p.size_class, c.size_class);
        EXPECT_EQ(p.main_switcher, c.switcher);
        EXPECT_EQ(p.aside_mode, c.aside_mode);
        ASSERT_EQ(p.lanes.size(), 1u);
        EXPECT_EQ(!surface_is_undocked(g, "p"), c.docked);
        // Compact draws the lane over the main; elsewhere a lane that does not fit is not shown.
        EXPECT_EQ(p.lanes[0].shown, c.docked || c.size_class == WindowSizeClass::Compact);
        EXPECT_EQ(p.lanes[0].overlay, c.size_class == WindowSizeClass::Compact);
    }
}

TEST(SurfacePresentation, OverlayAndMaximisedMarks) {
    SurfaceGraph g;
    place_surface(g, main_node("m"));
    // With this width reserved p cannot dock, so placing it reports an overlay.
    set_reserved_width(g, 120);
    const auto placed = place_surface(g, panel("p"));
    EXPECT_TRUE(placed.overlay);
    auto p = build_surface_presentation(g);
    ASSERT_EQ(p.lanes.size(), 1u);
    EXPECT_TRUE(p.lanes[0].shown && p.lanes[0].overlay);
    EXPECT_FALSE(set_aside_layer_maximized(g, AsideLayer::Panel, true));  // already an overlay

    // Pushed directly, so that the collapsed list is the one thing that differs from the previous
    // build.
    g.collapsed_layers.push_back(AsideLayer::Panel);  // the overlay aside of a collapsed lane is not shown
    p = build_surface_presentation(g);
    EXPECT_FALSE(p.lanes[0].shown);

    // Maximising was refused while p was an overlay, so the lane is opened, the width freed and p
    // shown again before the second attempt.
    set_layer_collapsed(g, AsideLayer::Panel, false);
    set_reserved_width(g, 0);
    show_surface(g, "p");
    EXPECT_EQ(g.overlay_aside, std::nullopt);
    ASSERT_TRUE(set_aside_layer_maximized(g, AsideLayer::Panel, true));
    p = build_surface_presentation(g);
    EXPECT_TRUE(p.lanes[0].maximized && p.lanes[0].overlay);
}

}  // namespace
}  // namespace orvane::surface
